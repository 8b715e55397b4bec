// Which preview a file gets, the lines shown without one, and the rows of the details pane.
import type { Platform } from "../keyboard";

export type PreviewKind = "image" | "pdf" | "text" | "audio" | "video";

const KINDS: [PreviewKind, string[]][] = [
  ["image", ["avif", "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "tif", "tiff", "webp"]],
  ["pdf", ["pdf"]],
  ["text", ["txt", "md", "json", "csv", "tsv", "xml", "html", "css", "js", "jsx", "ts", "tsx", "rs", "toml", "yaml", "yml", "log"]],
  ["audio", ["mp3", "m4a", "aac", "wav", "flac", "ogg"]],
  ["video", ["mp4", "m4v", "mov", "webm"]],
];

const OFFICE = ["doc", "docx", "odt", "pages", "xls", "xlsx", "ods", "numbers", "ppt", "pptx", "odp", "key", "rtf"];

export const COMMANDS: Readonly<Record<PreviewKind, string>> = {
  image: "get_image_thumbnail",
  pdf: "get_pdf_preview",
  text: "get_text_preview",
  audio: "get_media_preview",
  video: "get_media_preview",
};

export const QUICK_LOOK_EDGE = 1440;
export const PANE_EDGE = 720;

// The text after the last dot in lower case; a name without a dot has none.
function lastSuffix(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function previewKind(name: string, isDirectory: boolean): PreviewKind | null {
  if (isDirectory) return null;
  const suffix = lastSuffix(name);
  for (const [kind, suffixes] of KINDS) if (suffixes.includes(suffix)) return kind;
  return null;
}

export interface NoPreviewState {
  isDirectory: boolean;
  name: string;
  loading: boolean;
  error: string | null;
}

// The line under the icon when there is no preview to show.
export function noPreviewLine(state: NoPreviewState, platform: Platform): string {
  if (state.loading) return "Vorschau wird geladen…";
  if (state.isDirectory) return "Ordner";
  if (OFFICE.includes(lastSuffix(state.name)))
    return platform === "mac" ? "Office-Dokumente lassen sich in Quick Look ansehen." : "Office-Dokumente lassen sich in der Standard-App ansehen.";
  if (state.error !== null) return state.error;
  return "Keine Vorschau verfügbar";
}

export function nativeOpenLabel(platform: Platform): string {
  return platform === "mac" ? "Quick Look öffnen" : "In Standard-App öffnen";
}

// "Art" in the details pane: folders, files with a real suffix, other files.
export function kindLabel(name: string, isDirectory: boolean): string {
  if (isDirectory) return "Ordner";
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(dot + 1).toUpperCase()}-Datei` : "Datei";
}

// "1.234.567 Byte" in de-DE digit grouping.
export function byteTitle(size: number): string {
  return `${new Intl.NumberFormat("de-DE").format(size)} Byte`;
}

// "3 von 12" for the quick look header.
export function positionText(index: number, count: number): string {
  const number = new Intl.NumberFormat("de-DE");
  return `${number.format(index + 1)} von ${number.format(count)}`;
}

// The tag name to add, or null when the typed text holds nothing.
export function tagToAdd(typed: string): string | null {
  const name = typed.trim();
  return name === "" ? null : name;
}

// A base64 data URL's content as bytes (the PDF preview arrives as one).
export function dataUrlBytes(url: string): Uint8Array {
  const comma = url.indexOf(",");
  if (!url.startsWith("data:") || comma < 0 || !url.slice(0, comma).endsWith(";base64")) throw new Error("Keine Vorschau verfügbar");
  const binary = atob(url.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}
