// Writes placed stamps into a copy of a PDF with pdf-lib: each page gets the stamps placed on it
// (or on all pages), optionally inside the optional-content group "Stempel" so that PDF programs
// with layers can hide them.
import {
  appendBezierCurve,
  beginText,
  closePath,
  concatTransformationMatrix,
  drawObject,
  endMarkedContent,
  endText,
  lineTo,
  moveTo,
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFOperator,
  PDFOperatorNames,
  PDFRef,
  PDFString,
  popGraphicsState,
  pushGraphicsState,
  setFillingRgbColor,
  setFontAndSize,
  setLineWidth,
  setStrokingRgbColor,
  setTextMatrix,
  showText,
  StandardFonts,
  stroke,
  type PDFFont,
  type PDFImage,
  type PDFPage,
} from "pdf-lib";

import { layoutStamp, placementMatrix, STAMP_COLORS, strokePath, type StampColor, type StampContent, type StampLayout } from "./layout";
import { StampCancelled, StampError, type FileStamp, type Picture } from "./stamps";
import { metaLine, unencodableCharacters, MAX_SHOWN_CHARACTERS } from "./text";

export const LAYER_NAME = "Stempel";
export const PROPERTY_NAME = "TsStamps";

export interface Artwork {
  content: Omit<StampContent, "picture">;
  color: StampColor;
  picture: { name: string; format: "png" | "jpeg"; bytes: Uint8Array } | null;
}

export interface ArtworkPlacement {
  artwork: number;
  page: number | "all";
  x: number;
  y: number;
  scale: number;
  rotation: number;
}

export interface Placement {
  key: number;
  stampId: string;
  page: number;
  allPages: boolean;
  x: number;
  y: number;
  scale: number;
  rotation: number;
}

// The artworks of the placed stamps in order of first use (stamps no longer known are left out),
// with their meta line for the given time and name.
export function buildArtworks(
  placements: readonly Placement[],
  stamps: readonly FileStamp[],
  pictures: ReadonlyMap<string, Picture>,
  time: Date,
  name: string,
): { artworks: Artwork[]; placements: ArtworkPlacement[] } {
  const artworks: Artwork[] = [];
  const indexOf = new Map<string, number>();
  const placed: ArtworkPlacement[] = [];
  for (const placement of placements) {
    let index = indexOf.get(placement.stampId);
    if (index === undefined) {
      const stamp = stamps.find((entry) => entry.id === placement.stampId);
      if (stamp === undefined) continue;
      const picture = pictures.get(stamp.id);
      index = artworks.length;
      indexOf.set(stamp.id, index);
      artworks.push({
        content: { title: stamp.title, subtitle: stamp.subtitle, meta: metaLine(stamp, time, name), shape: stamp.shape, border: stamp.border },
        color: stamp.color,
        picture: picture === undefined ? null : { name: stamp.name, format: picture.format, bytes: picture.bytes },
      });
    }
    placed.push({
      artwork: index,
      page: placement.allPages ? "all" : placement.page,
      x: placement.x,
      y: placement.y,
      scale: placement.scale,
      rotation: placement.rotation,
    });
  }
  return { artworks, placements: placed };
}

export interface WriteOptions {
  fileName: string;
  layer: boolean;
  signal?: AbortSignal;
  onProgress?: (page: number, pageCount: number) => void;
}

function decodedName(value: unknown): string | null {
  if (value instanceof PDFString || value instanceof PDFHexString) return value.decodeText();
  if (value instanceof PDFName) return value.decodeText();
  return null;
}

// The group "Stempel" of the document, created with everything it needs when there is none.
function stampLayer(document: PDFDocument): PDFRef {
  const context = document.context;
  const catalog = document.catalog;
  let properties = catalog.lookupMaybe(PDFName.of("OCProperties"), PDFDict);
  if (properties === undefined) {
    properties = context.obj({});
    catalog.set(PDFName.of("OCProperties"), properties);
  }
  let groups = properties.lookupMaybe(PDFName.of("OCGs"), PDFArray);
  if (groups === undefined) {
    groups = context.obj([]);
    properties.set(PDFName.of("OCGs"), groups);
  }
  for (let index = 0; index < groups.size(); index++) {
    const entry = groups.get(index);
    if (!(entry instanceof PDFRef)) continue;
    const group = context.lookupMaybe(entry, PDFDict);
    if (group !== undefined && decodedName(group.lookup(PDFName.of("Name"))) === LAYER_NAME) return entry;
  }
  const ref = context.register(context.obj({ Type: "OCG", Name: PDFString.of(LAYER_NAME) }));
  groups.push(ref);
  let defaults = properties.lookupMaybe(PDFName.of("D"), PDFDict);
  if (defaults === undefined) {
    defaults = context.obj({});
    properties.set(PDFName.of("D"), defaults);
  }
  for (const list of ["Order", "ON"]) {
    let array = defaults.lookupMaybe(PDFName.of(list), PDFArray);
    if (array === undefined) {
      array = context.obj([]);
      defaults.set(PDFName.of(list), array);
    }
    array.push(ref);
  }
  return ref;
}

// The page's property name for the group: one that refers to it already, else "TsStamps" or the
// first free "TsStamps1", "TsStamps2", …
function layerPropertyName(page: PDFPage, group: PDFRef): PDFName {
  const { Resources } = page.node.normalizedEntries();
  let properties = Resources.lookupMaybe(PDFName.of("Properties"), PDFDict);
  if (properties === undefined) {
    properties = page.doc.context.obj({});
    Resources.set(PDFName.of("Properties"), properties);
  }
  for (const [key, value] of properties.entries()) if (value instanceof PDFRef && value === group) return key;
  for (let counter = 0; ; counter++) {
    const name = PDFName.of(counter === 0 ? PROPERTY_NAME : `${PROPERTY_NAME}${counter}`);
    if (properties.get(name) === undefined) {
      properties.set(name, group);
      return name;
    }
  }
}

interface Prepared {
  layout: StampLayout;
  color: StampColor;
  image: PDFImage | null;
}

function drawStamp(
  page: PDFPage,
  prepared: Prepared,
  fonts: { regular: PDFName; bold: PDFName },
  embedded: { regular: PDFFont; bold: PDFFont },
  images: Map<PDFImage, PDFName>,
) {
  const [r, g, b] = STAMP_COLORS[prepared.color];
  const { layout } = prepared;
  const ops: PDFOperator[] = [setStrokingRgbColor(r, g, b), setFillingRgbColor(r, g, b)];
  for (const line of layout.strokes) {
    ops.push(setLineWidth(line.width));
    for (const step of strokePath(layout, line)) {
      if (step.op === "move") ops.push(moveTo(step.x, step.y));
      else if (step.op === "line") ops.push(lineTo(step.x, step.y));
      else if (step.op === "curve") ops.push(appendBezierCurve(step.x1, step.y1, step.x2, step.y2, step.x, step.y));
      else ops.push(closePath());
    }
    ops.push(stroke());
  }
  if (prepared.image !== null && layout.picture !== null) {
    let key = images.get(prepared.image);
    if (key === undefined) {
      key = page.node.newXObject("TsImage", prepared.image.ref);
      images.set(prepared.image, key);
    }
    const box = layout.picture;
    ops.push(pushGraphicsState(), concatTransformationMatrix(box.width, 0, 0, box.height, box.x, box.y), drawObject(key), popGraphicsState());
  }
  for (const line of layout.lines) {
    const font = line.bold ? embedded.bold : embedded.regular;
    ops.push(
      beginText(),
      setFontAndSize(line.bold ? fonts.bold : fonts.regular, line.size),
      setTextMatrix(1, 0, 0, 1, line.x, line.baseline),
      showText(font.encodeText(line.text)),
      endText(),
    );
  }
  page.pushOperators(...ops);
}

const validPlacement = (placement: ArtworkPlacement, artworkCount: number, pageCount: number) =>
  [placement.x, placement.y, placement.scale, placement.rotation].every(Number.isFinite) &&
  Number.isInteger(placement.artwork) &&
  placement.artwork >= 0 &&
  placement.artwork < artworkCount &&
  placement.x >= 0 &&
  placement.x <= 1 &&
  placement.y >= 0 &&
  placement.y <= 1 &&
  placement.scale >= 0.3 &&
  placement.scale <= 5 &&
  (placement.page === "all" || (Number.isInteger(placement.page) && placement.page >= 0 && placement.page < pageCount));

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export async function writeStampedPdf(
  source: Uint8Array,
  artworks: readonly Artwork[],
  placements: readonly ArtworkPlacement[],
  options: WriteOptions,
): Promise<Uint8Array> {
  const characters = unencodableCharacters(artworks.flatMap((artwork) => [artwork.content.title, artwork.content.subtitle, artwork.content.meta]));
  if (characters.length > 0) throw new StampError("textNotEncodable", { characters: characters.slice(0, MAX_SHOWN_CHARACTERS) });

  let document: PDFDocument;
  try {
    document = await PDFDocument.load(source);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    console.warn("The PDF could not be loaded for stamping:", message);
    throw new StampError(/encrypted/iu.test(message) ? "pdfEncrypted" : "pdfUnreadable", { name: options.fileName });
  }
  const pages = document.getPages();
  if (pages.length === 0) throw new StampError("pdfNoPages", { name: options.fileName });
  const kept = placements.filter((placement) => validPlacement(placement, artworks.length, pages.length));
  if (kept.length === 0) throw new StampError("noInput");

  const embedded = {
    regular: await document.embedFont(StandardFonts.Helvetica),
    bold: await document.embedFont(StandardFonts.HelveticaBold),
  };
  const prepared = new Map<number, Prepared>();
  for (const index of new Set(kept.map((placement) => placement.artwork))) {
    const artwork = artworks[index]!;
    let image: PDFImage | null = null;
    if (artwork.picture !== null) {
      try {
        image = artwork.picture.format === "jpeg" ? await document.embedJpg(artwork.picture.bytes) : await document.embedPng(artwork.picture.bytes);
      } catch (error) {
        console.warn("A stamp picture could not be embedded:", error);
        throw new StampError("imageUnreadable", { name: artwork.picture.name });
      }
    }
    const picture = image === null ? null : { width: image.width, height: image.height };
    prepared.set(index, { layout: layoutStamp({ ...artwork.content, picture }), color: artwork.color, image });
  }

  const group = options.layer ? stampLayer(document) : null;
  for (const [index, page] of pages.entries()) {
    if (options.signal?.aborted === true) throw new StampCancelled();
    const here = kept.filter((placement) => placement.page === "all" || placement.page === index);
    if (here.length > 0) {
      page.node.normalizedEntries();
      const fonts = {
        regular: page.node.newFontDictionary("TsHelv", embedded.regular.ref),
        bold: page.node.newFontDictionary("TsHelvBold", embedded.bold.ref),
      };
      const images = new Map<PDFImage, PDFName>();
      if (group !== null)
        page.pushOperators(PDFOperator.of(PDFOperatorNames.BeginMarkedContentSequence, [PDFName.of("OC"), layerPropertyName(page, group)]));
      const crop = page.getCropBox();
      const frame = { ...crop, rotation: page.getRotation().angle };
      for (const placement of here) {
        const stamp = prepared.get(placement.artwork)!;
        page.pushOperators(pushGraphicsState(), concatTransformationMatrix(...placementMatrix(frame, stamp.layout, placement)));
        drawStamp(page, stamp, fonts, embedded, images);
        page.pushOperators(popGraphicsState());
      }
      if (group !== null) page.pushOperators(endMarkedContent());
    }
    options.onProgress?.(index + 1, pages.length);
    await nextTurn();
  }
  if (options.signal?.aborted === true) throw new StampCancelled();
  return document.save({ useObjectStreams: true });
}
