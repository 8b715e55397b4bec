// How item names are drawn: the extension as a badge after the name, long names cut in the middle.

const DOUBLE_ENDINGS = [".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"];

export interface NameParts {
  base: string;
  // Upper-case, with its dot; empty when the name has none.
  badge: string;
}

export function splitName(name: string, isDirectory: boolean): NameParts {
  if (isDirectory) return { base: name, badge: "" };
  const lower = name.toLowerCase();
  for (const ending of DOUBLE_ENDINGS) {
    if (lower.endsWith(ending) && name.length > ending.length)
      return { base: name.slice(0, -ending.length), badge: name.slice(-ending.length).toUpperCase() };
  }
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return { base: name, badge: "" };
  return { base: name.slice(0, dot), badge: name.slice(dot).toUpperCase() };
}

// A name part longer than `limit` keeps its last `tail` characters behind an ellipsis.
export function shortenMiddle(text: string, limit: number, tail: number): string {
  const chars = Array.from(text);
  if (chars.length <= limit) return text;
  return `${chars.slice(0, Math.max(1, limit - tail - 1)).join("")}…${chars.slice(-tail).join("")}`;
}

export function displayName(name: string, isDirectory: boolean, view: "grid" | "other"): NameParts {
  const parts = splitName(name, isDirectory);
  const [limit, tail] = view === "grid" ? [14, 5] : [24, 10];
  return { base: shortenMiddle(parts.base, limit, tail), badge: parts.badge };
}

const SHORTCUT_ENDINGS = [".lnk", ".url", ".website"];

export function isShortcutFile(name: string): boolean {
  const lower = name.toLowerCase();
  return SHORTCUT_ENDINGS.some((ending) => lower.endsWith(ending));
}

const THUMBNAIL_ENDINGS = ["avif", "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "tif", "tiff", "webp"];
export const THUMBNAIL_MAX_BYTES = 52_428_800;

export function wantsThumbnail(name: string, size: number, isDirectory: boolean): boolean {
  if (isDirectory || size > THUMBNAIL_MAX_BYTES) return false;
  const dot = name.lastIndexOf(".");
  return dot >= 0 && THUMBNAIL_ENDINGS.includes(name.slice(dot + 1).toLowerCase());
}
