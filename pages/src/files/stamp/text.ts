// The texts printed on stamps: the meta line (date, time, name) cleaned for the standard font,
// the check for characters that font cannot show, and the names of the stamped copy.
import { isEncodable } from "./metrics";

export type DateMode = "none" | "date" | "datetime";

const WHITE_RUN = /[\s\u00a0\u2000-\u200b\u202f\u205f\u3000]+/gu;
const COMBINING_MARK = /[\u0300-\u036f]/gu;
// Letters with a stroke or a dot that no decomposition turns into a plain letter.
const LETTER_FALLBACK: Record<string, string> = {
  Ł: "L",
  ł: "l",
  Đ: "D",
  đ: "d",
  Ħ: "H",
  ħ: "h",
  ı: "i",
  Ŀ: "L",
  ŀ: "l",
};

function allEncodable(text: string): boolean {
  for (const character of text) if (!isEncodable(character)) return false;
  return true;
}

// A text made printable in the standard font: blanks unified, accents the font lacks dropped,
// what cannot be shown at all turned into "?".
export function cleanForFont(text: string): string {
  let out = "";
  for (const character of text.replace(WHITE_RUN, " ")) {
    if (isEncodable(character)) out += character;
    else if (LETTER_FALLBACK[character] !== undefined) out += LETTER_FALLBACK[character];
    else {
      const bare = character.normalize("NFD").replace(COMBINING_MARK, "");
      out += bare !== "" && allEncodable(bare) ? bare : "?";
    }
  }
  return out.trim();
}

const two = (value: number) => String(value).padStart(2, "0");

export function formatStampDate(time: Date, mode: DateMode): string {
  if (mode === "none") return "";
  const date = `${two(time.getDate())}.${two(time.getMonth() + 1)}.${String(time.getFullYear()).padStart(4, "0")}`;
  return mode === "date" ? date : `${date}, ${two(time.getHours())}:${two(time.getMinutes())}`;
}

export function metaLine(stamp: { dateMode: DateMode; showName: boolean }, time: Date, name: string): string {
  const parts: string[] = [];
  if (stamp.dateMode !== "none") parts.push(formatStampDate(time, stamp.dateMode));
  if (stamp.showName && name.trim() !== "") parts.push(name);
  return cleanForFont(parts.join(" · "));
}

// The value of a datetime-local box read as local time; now when it is empty or invalid.
export function stampTime(value: string, now: () => Date = () => new Date()): Date {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/.exec(value);
  if (match === null) return now();
  const [, year, month, day, hours, minutes, seconds] = match.map((part) => Number(part ?? 0));
  const time = new Date(year!, month! - 1, day!, hours!, minutes!, seconds!);
  if (Number.isNaN(time.getTime()) || time.getMonth() !== month! - 1 || time.getDate() !== day!) return now();
  return time;
}

// The value a datetime-local box shows for a time.
export function dateTimeValue(time: Date): string {
  return `${time.getFullYear()}-${two(time.getMonth() + 1)}-${two(time.getDate())}T${two(time.getHours())}:${two(time.getMinutes())}`;
}

// The characters of the texts the font cannot show, each once, in order of appearance.
export function unencodableCharacters(texts: Iterable<string>): string[] {
  const found: string[] = [];
  for (const text of texts) for (const character of text) if (!isEncodable(character) && !found.includes(character)) found.push(character);
  return found;
}

export const MAX_SHOWN_CHARACTERS = 8;

export function unencodableMessage(characters: readonly string[]): string {
  return `Diese Zeichen kann die Standardschrift nicht darstellen: ${characters.slice(0, MAX_SHOWN_CHARACTERS).join(" ")}. Verwende lateinische Buchstaben, Ziffern und gängige Satzzeichen.`;
}

export const STAMP_NAME_KEY = "filesSystem.stampName";
export const STAMP_NAME_MAX = 80;

// Control characters are what these match, on purpose.
/* eslint-disable no-control-regex */
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f-\u009f]/gu;
const NOT_IN_FILE_NAMES = /[\\/<>:"|?*\u0000-\u001f]/gu;
/* eslint-enable no-control-regex */

// The name printed on stamps as it is stored and read back.
export function cleanStampName(value: unknown): string {
  if (typeof value !== "string") return "";
  const blanked = value.replace(CONTROL_CHARACTERS, " ").replace(/\s+/gu, " ").trim();
  return Array.from(blanked).slice(0, STAMP_NAME_MAX).join("").trim();
}

// The file name of the stamped copy of a PDF.
export function stampedFileName(fileName: string): string {
  const stem = fileName
    .replace(/\.pdf$/iu, "")
    .replace(NOT_IN_FILE_NAMES, "-")
    .replace(/[. ]+$/u, "")
    .trim();
  return `${stem === "" ? "Datei" : stem} (gestempelt).pdf`;
}
