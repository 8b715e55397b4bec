// @vitest-environment node
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFRef, PDFString, StandardFonts } from "pdf-lib";
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";
import { describe, expect, it } from "vitest";

import { layoutStamp } from "./layout";
import { StampCancelled, StampError, type FileStamp, type Picture } from "./stamps";
import { buildArtworks, writeStampedPdf, type Artwork, type ArtworkPlacement, type Placement } from "./writer";

const geprueft: Artwork = {
  content: { title: "GEPRÜFT", subtitle: "Buchhaltung", meta: "16.12.2026", shape: "rounded", border: "double" },
  color: "red",
  picture: null,
};

// Two portrait pages with a line of text; the second one turned by 90°.
async function fixture(): Promise<Uint8Array> {
  const document = await PDFDocument.create();
  const font = await document.embedFont(StandardFonts.Helvetica);
  for (const rotation of [0, 90]) {
    const page = document.addPage([600, 800]);
    page.setRotation({ type: "degrees" as never, angle: rotation } as never);
    page.drawText(`Rechnung Seite ${rotation === 0 ? 1 : 2}`, { x: 50, y: 700, size: 14, font });
  }
  return document.save();
}

// pdf.js under node reads its font data from a folder path.
const fonts = decodeURIComponent(new URL("../../../node_modules/pdfjs-dist/standard_fonts/", import.meta.url).pathname);
const open = (bytes: Uint8Array) =>
  pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false, disableFontFace: true, standardFontDataUrl: fonts }).promise;

async function groupNames(document: Awaited<ReturnType<typeof open>>): Promise<Map<string, string>> {
  const config = await document.getOptionalContentConfig();
  const names = new Map<string, string>();
  for (const [id, group] of Object.entries(config.getGroups() ?? {})) names.set(id, (group as { name?: string }).name ?? "");
  return names;
}

interface Seen {
  text: string;
  inGroup: string | null;
  x: number;
  y: number;
}

// The texts of a page with the optional-content group each one is drawn inside (by its name).
async function pageTexts(document: Awaited<ReturnType<typeof open>>, pageNumber: number): Promise<Seen[]> {
  const names = await groupNames(document);
  const page = await document.getPage(pageNumber);
  const list = await page.getOperatorList();
  // Operator list: which marked-content group is open at each showText.
  const groups: (string | null)[] = [];
  const opened: (string | null)[] = [];
  list.fnArray.forEach((fn, index) => {
    if (fn === pdfjs.OPS.beginMarkedContentProps) {
      const props = list.argsArray[index]![1] as { type?: string; id?: string } | null;
      opened.push(props !== null && props.type === "OCG" && props.id !== undefined ? (names.get(props.id) ?? "?") : null);
    } else if (fn === pdfjs.OPS.beginMarkedContent) opened.push(null);
    else if (fn === pdfjs.OPS.endMarkedContent) opened.pop();
    else if (fn === pdfjs.OPS.showText) groups.push(opened.filter((entry) => entry !== null).pop() ?? null);
  });
  const content = await page.getTextContent();
  const items = content.items.filter((item): item is typeof item & { str: string; transform: number[] } => "str" in item && item.str !== "");
  return items.map((item, index) => ({ text: item.str, inGroup: groups[index] ?? null, x: item.transform[4]!, y: item.transform[5]! }));
}

// pdf.js parses and renders in-process here; a loaded machine needs more than the default deadline.
describe("writing stamps into a PDF", { timeout: 60_000 }, () => {
  it('draws the stamp inside the layer "Stempel" where it was placed, and leaves the page\'s own text outside', async () => {
    const progress: [number, number][] = [];
    const out = await writeStampedPdf(await fixture(), [geprueft], [{ artwork: 0, page: 0, x: 0.5, y: 0.25, scale: 1, rotation: 0 }], {
      fileName: "Rechnung.pdf",
      layer: true,
      onProgress: (page, count) => progress.push([page, count]),
    });
    expect(progress).toEqual([
      [1, 2],
      [2, 2],
    ]);
    const document = await open(out);
    const names = await groupNames(document);
    expect([...names.values()]).toEqual(["Stempel"]);
    const config = await document.getOptionalContentConfig();
    expect(config.isVisible({ type: "OCG", id: [...names.keys()][0]! } as never)).toBe(true);

    const seen = await pageTexts(document, 1);
    expect(seen.find((item) => item.text === "Rechnung Seite 1")?.inGroup).toBeNull();
    const title = seen.find((item) => item.text === "GEPRÜFT");
    expect(title?.inGroup).toBe("Stempel");
    expect(seen.filter((item) => item.inGroup === "Stempel").map((item) => item.text)).toEqual(["GEPRÜFT", "Buchhaltung", "16.12.2026"]);
    // The title line starts where the layout puts it, around the point a quarter down the page.
    const layout = layoutStamp({ ...geprueft.content, picture: null });
    const line = layout.lines[0]!;
    expect(title!.x).toBeCloseTo(300 - layout.width / 2 + line.x, 3);
    expect(title!.y).toBeCloseTo(600 - layout.height / 2 + line.baseline, 3);
    expect((await pageTexts(document, 2)).map((item) => item.text)).toEqual(["Rechnung Seite 2"]);
    await document.destroy();
  });

  it('puts the stamp fixed into the page without the layer option, and on every page with page "all"', async () => {
    const out = await writeStampedPdf(await fixture(), [geprueft], [{ artwork: 0, page: "all", x: 0.5, y: 0.5, scale: 1, rotation: 0 }], {
      fileName: "Rechnung.pdf",
      layer: false,
    });
    const document = await open(out);
    expect((await groupNames(document)).size).toBe(0);
    for (const pageNumber of [1, 2]) {
      const seen = await pageTexts(document, pageNumber);
      const title = seen.find((item) => item.text === "GEPRÜFT");
      expect(title?.inGroup).toBeNull();
      // The centre of the seen page is the centre of the page box, turned or not.
      const layout = layoutStamp({ ...geprueft.content, picture: null });
      if (pageNumber === 1) expect(title!.y).toBeCloseTo(400 - layout.height / 2 + layout.lines[0]!.baseline, 3);
    }
    await document.destroy();
  });

  it("reuses the group and the page's property name when a stamped copy is stamped again", async () => {
    const placement: ArtworkPlacement = { artwork: 0, page: 0, x: 0.3, y: 0.3, scale: 1, rotation: 15 };
    const once = await writeStampedPdf(await fixture(), [geprueft], [placement], { fileName: "a.pdf", layer: true });
    const twice = await writeStampedPdf(once, [geprueft], [{ ...placement, x: 0.7 }], { fileName: "a.pdf", layer: true });
    const document = await PDFDocument.load(twice);
    const groups = document.catalog.lookup(PDFName.of("OCProperties"), PDFDict).lookup(PDFName.of("OCGs"), PDFArray);
    expect(groups.size()).toBe(1);
    const properties = document.getPage(0).node.Resources()!.lookup(PDFName.of("Properties"), PDFDict);
    expect(properties.keys().map((key) => key.decodeText())).toEqual(["TsStamps"]);
    expect(properties.get(PDFName.of("TsStamps"))).toBe(groups.get(0));
    const seen = await pageTexts(await open(twice), 1);
    expect(seen.filter((item) => item.text === "GEPRÜFT").map((item) => item.inGroup)).toEqual(["Stempel", "Stempel"]);
  });

  it('finds an existing group "Stempel" among others and takes TsStamps1 when TsStamps names another object', async () => {
    const source = await PDFDocument.load(await fixture());
    const context = source.context;
    const other = context.register(context.obj({ Type: "OCG", Name: PDFString.of("Wasserzeichen") }));
    const ours = context.register(context.obj({ Type: "OCG", Name: PDFString.of("Stempel") }));
    source.catalog.set(PDFName.of("OCProperties"), context.obj({ OCGs: [other, ours], D: { Order: [other, ours], ON: [other, ours] } }));
    const page = source.getPage(0);
    page.node.normalizedEntries();
    page.node.Resources()!.set(PDFName.of("Properties"), context.obj({ TsStamps: other }));
    const out = await writeStampedPdf(await source.save(), [geprueft], [{ artwork: 0, page: 0, x: 0.5, y: 0.5, scale: 1, rotation: 0 }], {
      fileName: "a.pdf",
      layer: true,
    });
    const document = await PDFDocument.load(out);
    const properties = document.getPage(0).node.Resources()!.lookup(PDFName.of("Properties"), PDFDict);
    expect(properties.keys().map((key) => key.decodeText())).toEqual(["TsStamps", "TsStamps1"]);
    const ocgs = document.catalog.lookup(PDFName.of("OCProperties"), PDFDict).lookup(PDFName.of("OCGs"), PDFArray);
    expect(ocgs.size()).toBe(2);
    expect((properties.get(PDFName.of("TsStamps1")) as PDFRef).toString()).toBe((ocgs.get(1) as PDFRef).toString());
    const seen = await pageTexts(await open(out), 1);
    expect(seen.find((item) => item.text === "GEPRÜFT")?.inGroup).toBe("Stempel");
  });

  it("creates the group's lists in a document that has optional content without a default configuration", async () => {
    const source = await PDFDocument.load(await fixture());
    source.catalog.set(PDFName.of("OCProperties"), source.context.obj({}));
    const out = await writeStampedPdf(await source.save(), [geprueft], [{ artwork: 0, page: 1, x: 0.5, y: 0.5, scale: 1, rotation: 0 }], {
      fileName: "a.pdf",
      layer: true,
    });
    const document = await PDFDocument.load(out);
    const defaults = document.catalog.lookup(PDFName.of("OCProperties"), PDFDict).lookup(PDFName.of("D"), PDFDict);
    expect(defaults.lookup(PDFName.of("Order"), PDFArray).size()).toBe(1);
    expect(defaults.lookup(PDFName.of("ON"), PDFArray).size()).toBe(1);
    expect((await pageTexts(await open(out), 2)).find((item) => item.text === "GEPRÜFT")?.inGroup).toBe("Stempel");
  });

  it("embeds the picture of a stamp", async () => {
    // A 2 × 1 pixel PNG.
    const bytes = Uint8Array.from(atob("iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAEElEQVR4nGP4z8DAwMDAAAAM/gH/N4z9RgAAAABJRU5ErkJggg=="), (c) =>
      c.charCodeAt(0),
    );
    const withPicture: Artwork = { ...geprueft, picture: { name: "Logo", format: "png", bytes } };
    const out = await writeStampedPdf(await fixture(), [withPicture], [{ artwork: 0, page: 0, x: 0.5, y: 0.5, scale: 1, rotation: 0 }], {
      fileName: "a.pdf",
      layer: true,
    });
    const page = await (await open(out)).getPage(1);
    const list = await page.getOperatorList();
    expect(list.fnArray.filter((fn) => fn === pdfjs.OPS.paintImageXObject || fn === pdfjs.OPS.paintInlineImageXObject)).toHaveLength(1);
  });

  const noPages = async () => (await PDFDocument.create()).save({ addDefaultPage: false });
  const encrypted = async () => {
    const document = await PDFDocument.create();
    document.addPage();
    document.context.trailerInfo.Encrypt = document.context.obj({ Filter: "Standard" });
    return document.save({ useObjectStreams: false });
  };
  it.each([
    ["not a PDF", async () => new TextEncoder().encode("kein PDF"), [geprueft], undefined, "pdfUnreadable", { name: "Akte.pdf" }],
    ["an encrypted PDF", encrypted, [geprueft], undefined, "pdfEncrypted", { name: "Akte.pdf" }],
    ["a PDF without pages", noPages, [geprueft], undefined, "pdfNoPages", { name: "Akte.pdf" }],
    [
      "a title the font cannot show",
      fixture,
      [{ ...geprueft, content: { ...geprueft.content, title: "OK ✓ ✓ Ж" } }],
      undefined,
      "textNotEncodable",
      { characters: ["✓", "Ж"] },
    ],
    [
      "a broken picture",
      fixture,
      [{ ...geprueft, picture: { name: "Firmenlogo", format: "png" as const, bytes: Uint8Array.of(1, 2, 3) } }],
      undefined,
      "imageUnreadable",
      { name: "Firmenlogo" },
    ],
    [
      "only invalid placements",
      fixture,
      [geprueft],
      [
        { artwork: 0, page: 2, x: 0.5, y: 0.5, scale: 1, rotation: 0 },
        { artwork: 1, page: 0, x: 0.5, y: 0.5, scale: 1, rotation: 0 },
        { artwork: 0, page: 0, x: 1.2, y: 0.5, scale: 1, rotation: 0 },
        { artwork: 0, page: 0, x: 0.5, y: 0.5, scale: 0.2, rotation: 0 },
        { artwork: 0, page: 0, x: 0.5, y: 0.5, scale: 1, rotation: Number.NaN },
      ],
      "noInput",
      {},
    ],
  ] as const)("fails on %s", async (_label, source, artworks, placements, code, params) => {
    const written = writeStampedPdf(
      await source(),
      artworks as unknown as Artwork[],
      (placements ?? [{ artwork: 0, page: 0, x: 0.5, y: 0.5, scale: 1, rotation: 0 }]) as unknown as ArtworkPlacement[],
      {
        fileName: "Akte.pdf",
        layer: true,
      },
    );
    const failure = await written.then(
      () => null,
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(StampError);
    expect({ code: (failure as StampError).code, params: (failure as StampError).params }).toEqual({ code, params });
  });

  it("stops when cancelled", async () => {
    const controller = new AbortController();
    const written = writeStampedPdf(await fixture(), [geprueft], [{ artwork: 0, page: 1, x: 0.5, y: 0.5, scale: 1, rotation: 0 }], {
      fileName: "a.pdf",
      layer: true,
      signal: controller.signal,
      onProgress: () => controller.abort(),
    });
    await expect(written).rejects.toBeInstanceOf(StampCancelled);
  });
});

describe("artworks of the placed stamps", () => {
  const stamp = (id: string, change: Partial<FileStamp> = {}): FileStamp => ({
    id,
    name: `Name ${id}`,
    title: `T${id}`,
    subtitle: "",
    color: "blue",
    shape: "oval",
    border: "single",
    dateMode: "none",
    showName: false,
    imageMode: "none",
    hasImage: false,
    updatedAt: "",
    ...change,
  });
  const at = (key: number, stampId: string, change: Partial<Placement> = {}): Placement => ({
    key,
    stampId,
    page: 0,
    allPages: false,
    x: 0.5,
    y: 0.5,
    scale: 1,
    rotation: 0,
    ...change,
  });

  it("lists each stamp once in order of first use, leaves out unknown stamps and refers to them by index", () => {
    const picture: Picture = { src: "data:", width: 4, height: 2, format: "jpeg", bytes: Uint8Array.of(1) };
    const { artworks, placements } = buildArtworks(
      [at(1, "b", { page: 2 }), at(2, "gone"), at(3, "a", { allPages: true, page: 1, scale: 2 }), at(4, "b", { rotation: 10 })],
      [stamp("a", { dateMode: "datetime", showName: true }), stamp("b", { imageMode: "custom", hasImage: true })],
      new Map([["b", picture]]),
      new Date(2026, 11, 16, 8, 5),
      "Łukasz",
    );
    expect(
      artworks.map((artwork) => [artwork.content.title, artwork.content.meta, artwork.picture?.name ?? null, artwork.picture?.format ?? null]),
    ).toEqual([
      ["Tb", "", "Name b", "jpeg"],
      ["Ta", "16.12.2026, 08:05 · Lukasz", null, null],
    ]);
    expect(placements).toEqual([
      { artwork: 0, page: 2, x: 0.5, y: 0.5, scale: 1, rotation: 0 },
      { artwork: 1, page: "all", x: 0.5, y: 0.5, scale: 2, rotation: 0 },
      { artwork: 0, page: 0, x: 0.5, y: 0.5, scale: 1, rotation: 10 },
    ]);
  });
});
