// The geometry of a stamp: its size, strokes, picture and text lines from its content, and the
// matrix that puts a placed stamp onto a PDF page. Coordinates are PDF points from the stamp's
// bottom-left corner, y upwards.
import { textWidth } from "./metrics";

export type StampColor = "red" | "blue" | "green" | "black" | "purple" | "orange";
export type StampShape = "rectangle" | "rounded" | "oval";
export type StampBorder = "none" | "single" | "double";

export const STAMP_COLORS: Record<StampColor, readonly [number, number, number]> = {
  red: [0.78, 0.12, 0.12],
  blue: [0.11, 0.31, 0.74],
  green: [0.08, 0.5, 0.24],
  black: [0.13, 0.13, 0.13],
  purple: [0.43, 0.16, 0.85],
  orange: [0.85, 0.37, 0.01],
};

// The colour as the screen draws it.
export function cssColor(color: StampColor): string {
  const [r, g, b] = STAMP_COLORS[color].map((fraction) => Math.round(fraction * 255));
  return `rgb(${r}, ${g}, ${b})`;
}

export const TITLE_SIZE = 18;
export const SUBTITLE_SIZE = 9;
export const META_SIZE = 8;
export const BASELINE_RATIO = 0.718;
export const LINE_HEIGHT_RATIO = 0.9249999999999999;
export const ITEM_GAP = 3.5;
export const PADDING_X = 12;
export const PADDING_Y = 8;
export const PICTURE_HEIGHT_WITH_TEXT = 28;
export const PICTURE_HEIGHT_ALONE = 56;
export const PICTURE_MAX_WIDTH = 150;
export const MIN_WIDTH = 56;
export const MIN_HEIGHT = 24;
export const MIN_OVAL_HEIGHT = 33.6;
export const CORNER_RADIUS = 7;

export interface Stroke {
  inset: number;
  width: number;
  radius: number;
}

const BORDER_STROKES: Record<StampBorder, readonly { inset: number; width: number }[]> = {
  none: [],
  single: [{ inset: 1.1, width: 2.2 }],
  double: [
    { inset: 1.1, width: 2.2 },
    { inset: 4.6, width: 0.8 },
  ],
};

export interface StampContent {
  title: string;
  subtitle: string;
  meta: string;
  shape: StampShape;
  border: StampBorder;
  // The picture's pixel size, or null for none.
  picture: { width: number; height: number } | null;
}

export interface TextLine {
  text: string;
  size: number;
  bold: boolean;
  width: number;
  x: number;
  baseline: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface StampLayout {
  width: number;
  height: number;
  shape: StampShape;
  strokes: Stroke[];
  picture: Rect | null;
  lines: TextLine[];
}

type Item =
  { kind: "picture"; width: number; height: number } | { kind: "text"; text: string; size: number; bold: boolean; width: number; height: number };

export function layoutStamp(content: StampContent): StampLayout {
  const items: Item[] = [];
  const hasText = content.title !== "" || content.subtitle !== "" || content.meta !== "";
  const picture = content.picture;
  if (picture !== null && picture.width > 0 && picture.height > 0) {
    let height = hasText ? PICTURE_HEIGHT_WITH_TEXT : PICTURE_HEIGHT_ALONE;
    let width = (picture.width / picture.height) * height;
    if (width > PICTURE_MAX_WIDTH) {
      height *= PICTURE_MAX_WIDTH / width;
      width = PICTURE_MAX_WIDTH;
    }
    items.push({ kind: "picture", width, height });
  }
  const texts: [string, number, boolean][] = [
    [content.title, TITLE_SIZE, true],
    [content.subtitle, SUBTITLE_SIZE, false],
    [content.meta, META_SIZE, false],
  ];
  for (const [text, size, bold] of texts) {
    if (text === "") continue;
    items.push({ kind: "text", text, size, bold, width: textWidth(text, size, bold), height: LINE_HEIGHT_RATIO * size });
  }

  const contentWidth = items.reduce((widest, item) => Math.max(widest, item.width), 0);
  const contentHeight = items.reduce((sum, item) => sum + item.height, 0) + ITEM_GAP * Math.max(0, items.length - 1);
  const borders = BORDER_STROKES[content.border];
  const last = borders[borders.length - 1];
  const extent = last === undefined ? 0 : last.inset + last.width / 2;
  let width = contentWidth + 2 * (PADDING_X + extent);
  let height = contentHeight + 2 * (PADDING_Y + extent);
  if (content.shape === "oval") {
    width *= Math.SQRT2;
    height *= Math.SQRT2;
  }
  width = Math.max(MIN_WIDTH, width);
  height = Math.max(content.shape === "oval" ? MIN_OVAL_HEIGHT : MIN_HEIGHT, height);

  let cursor = (height + contentHeight) / 2;
  let pictureRect: Rect | null = null;
  const lines: TextLine[] = [];
  for (const item of items) {
    if (item.kind === "picture") {
      pictureRect = { x: (width - item.width) / 2, y: cursor - item.height, width: item.width, height: item.height };
    } else {
      lines.push({
        text: item.text,
        size: item.size,
        bold: item.bold,
        width: item.width,
        x: (width - item.width) / 2,
        baseline: cursor - BASELINE_RATIO * item.size,
      });
    }
    cursor -= item.height + ITEM_GAP;
  }

  const firstInset = borders[0]?.inset ?? 0;
  const strokes = borders.map((stroke) => ({
    inset: stroke.inset,
    width: stroke.width,
    radius: content.shape === "rounded" ? Math.max(1, CORNER_RADIUS - stroke.inset + firstInset) : 0,
  }));
  return { width, height, shape: content.shape, strokes, picture: pictureRect, lines };
}

// One path segment of a stroke outline, in stamp coordinates.
export type PathStep =
  | { op: "move"; x: number; y: number }
  | { op: "line"; x: number; y: number }
  | { op: "curve"; x1: number; y1: number; x2: number; y2: number; x: number; y: number }
  | { op: "close" };

// The cubic approximation of a quarter circle.
const KAPPA = 0.5522847498307936;

// The outline of one stroke: an ellipse for ovals, a rounded rectangle (four lines and four
// quarter arcs) for rounded stamps, else a rectangle.
export function strokePath(layout: StampLayout, stroke: Stroke): PathStep[] {
  const x0 = stroke.inset;
  const y0 = stroke.inset;
  const w = layout.width - 2 * stroke.inset;
  const h = layout.height - 2 * stroke.inset;
  if (layout.shape === "oval") {
    const cx = layout.width / 2;
    const cy = layout.height / 2;
    const rx = w / 2;
    const ry = h / 2;
    const kx = rx * KAPPA;
    const ky = ry * KAPPA;
    return [
      { op: "move", x: cx + rx, y: cy },
      { op: "curve", x1: cx + rx, y1: cy + ky, x2: cx + kx, y2: cy + ry, x: cx, y: cy + ry },
      { op: "curve", x1: cx - kx, y1: cy + ry, x2: cx - rx, y2: cy + ky, x: cx - rx, y: cy },
      { op: "curve", x1: cx - rx, y1: cy - ky, x2: cx - kx, y2: cy - ry, x: cx, y: cy - ry },
      { op: "curve", x1: cx + kx, y1: cy - ry, x2: cx + rx, y2: cy - ky, x: cx + rx, y: cy },
      { op: "close" },
    ];
  }
  const r = layout.shape === "rounded" ? Math.max(0, Math.min(stroke.radius, w / 2, h / 2)) : 0;
  if (r === 0) {
    return [
      { op: "move", x: x0, y: y0 },
      { op: "line", x: x0 + w, y: y0 },
      { op: "line", x: x0 + w, y: y0 + h },
      { op: "line", x: x0, y: y0 + h },
      { op: "close" },
    ];
  }
  const k = r * KAPPA;
  const x1 = x0 + w;
  const y1 = y0 + h;
  return [
    { op: "move", x: x0 + r, y: y0 },
    { op: "line", x: x1 - r, y: y0 },
    { op: "curve", x1: x1 - r + k, y1: y0, x2: x1, y2: y0 + r - k, x: x1, y: y0 + r },
    { op: "line", x: x1, y: y1 - r },
    { op: "curve", x1: x1, y1: y1 - r + k, x2: x1 - r + k, y2: y1, x: x1 - r, y: y1 },
    { op: "line", x: x0 + r, y: y1 },
    { op: "curve", x1: x0 + r - k, y1: y1, x2: x0, y2: y1 - r + k, x: x0, y: y1 - r },
    { op: "line", x: x0, y: y0 + r },
    { op: "curve", x1: x0, y1: y0 + r - k, x2: x0 + r - k, y2: y0, x: x0 + r, y: y0 },
    { op: "close" },
  ];
}

// An affine matrix [a b c d e f] as PDF writes it: x' = a·x + c·y + e, y' = b·x + d·y + f.
export type Matrix = readonly [number, number, number, number, number, number];

// The matrix that applies `second` first and then `first` (first × second).
export function multiply(first: Matrix, second: Matrix): Matrix {
  const [a1, b1, c1, d1, e1, f1] = first;
  const [a2, b2, c2, d2, e2, f2] = second;
  return [a1 * a2 + c1 * b2, b1 * a2 + d1 * b2, a1 * c2 + c1 * d2, b1 * c2 + d1 * d2, a1 * e2 + c1 * f2 + e1, b1 * e2 + d1 * f2 + f1];
}

export function applyMatrix(matrix: Matrix, x: number, y: number): [number, number] {
  const [a, b, c, d, e, f] = matrix;
  return [a * x + c * y + e, b * x + d * y + f];
}

const translate = (x: number, y: number): Matrix => [1, 0, 0, 1, x, y];
const scaleBy = (factor: number): Matrix => [factor, 0, 0, factor, 0, 0];
// Counter-clockwise for positive degrees.
function rotate(degrees: number): Matrix {
  const radians = (degrees * Math.PI) / 180;
  const cos = Math.cos(radians);
  const sin = Math.sin(radians);
  return [cos, sin, -sin, cos, 0, 0];
}

export function normalizedRotation(rotation: number): 0 | 90 | 180 | 270 {
  const quarter = Math.round((Number.isFinite(rotation) ? rotation : 0) / 90);
  return ((((quarter % 4) + 4) % 4) * 90) as 0 | 90 | 180 | 270;
}

export interface PageFrame {
  // The crop box.
  x: number;
  y: number;
  width: number;
  height: number;
  // The page's own rotation in degrees (any multiple of 90).
  rotation: number;
}

export interface PlacedStamp {
  x: number;
  y: number;
  scale: number;
  // Degrees clockwise.
  rotation: number;
}

// The matrix that draws a stamp of the given size centred on its placement, which is given as
// fractions of the page as it is seen (after the page's own rotation), from the top-left.
export function placementMatrix(page: PageFrame, stamp: { width: number; height: number }, placed: PlacedStamp): Matrix {
  const turn = normalizedRotation(page.rotation);
  const sideways = turn === 90 || turn === 270;
  const visibleWidth = sideways ? page.height : page.width;
  const visibleHeight = sideways ? page.width : page.height;
  const { x: x0, y: y0, width: w, height: h } = page;
  const undo: Record<typeof turn, Matrix> = {
    0: [1, 0, 0, 1, x0, y0],
    90: [0, 1, -1, 0, x0 + w, y0],
    180: [-1, 0, 0, -1, x0 + w, y0 + h],
    270: [0, -1, 1, 0, x0, y0 + h],
  };
  return [
    translate(placed.x * visibleWidth, (1 - placed.y) * visibleHeight),
    rotate(-placed.rotation),
    scaleBy(placed.scale),
    translate(-stamp.width / 2, -stamp.height / 2),
  ].reduce(multiply, undo[turn]);
}
