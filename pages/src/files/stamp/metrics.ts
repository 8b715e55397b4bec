// Advance widths of the two standard fonts the stamps are written in, for the characters of the
// WinAnsi encoding, keyed by code point. The table is read once from the font programs' metrics
// that come with pdf-lib, so that what is measured here is what the written PDF shows.
import { StandardFontEmbedder, StandardFonts } from "pdf-lib";

interface Widths {
  regular: Map<number, number>;
  bold: Map<number, number>;
}

let table: Widths | null = null;

// The two enums name the same fonts with the same texts; pdf-lib types them apart.
type FontName = Parameters<typeof StandardFontEmbedder.for>[0];

function widths(): Widths {
  if (table !== null) return table;
  const regular = StandardFontEmbedder.for(StandardFonts.Helvetica as string as FontName);
  const bold = StandardFontEmbedder.for(StandardFonts.HelveticaBold as string as FontName);
  const built: Widths = { regular: new Map(), bold: new Map() };
  for (const codePoint of regular.encoding.supportedCodePoints) {
    const glyph = regular.encoding.encodeUnicodeCodePoint(codePoint).name;
    const plain = regular.font.getWidthOfGlyph(glyph);
    const heavy = bold.font.getWidthOfGlyph(glyph);
    if (plain !== undefined) built.regular.set(codePoint, plain);
    if (heavy !== undefined) built.bold.set(codePoint, heavy);
  }
  table = built;
  return built;
}

const QUESTION_MARK = 0x3f;

// One character (a whole code point) the regular font can show.
export function isEncodable(character: string): boolean {
  const codePoint = character.codePointAt(0);
  return codePoint !== undefined && character.length === String.fromCodePoint(codePoint).length && widths().regular.has(codePoint);
}

// The advance width in 1/1000 em; a character outside the table is measured as "?".
export function advanceWidth(character: string, bold: boolean): number {
  const map = bold ? widths().bold : widths().regular;
  const codePoint = character.codePointAt(0) ?? QUESTION_MARK;
  return map.get(codePoint) ?? map.get(QUESTION_MARK) ?? 0;
}

// The width of a text in points at the given size (no kerning: the PDF shows plain advances).
export function textWidth(text: string, size: number, bold: boolean): number {
  let sum = 0;
  for (const character of text) sum += advanceWidth(character, bold);
  return (sum / 1000) * size;
}
