// The PDF tools dialog's texts and its check of the merged file's name.
import { formatCount } from "../format";

export type PdfAction = "merge" | "convert" | "compress";
export type ConvertTarget = "png" | "jpg" | "txt";

export const DEFAULT_MERGE_NAME = "Zusammengefügt.pdf";
export const INVALID_NAME = "Gib einen gültigen Dateinamen für die PDF ein.";

export function isPdfName(name: string): boolean {
  return name.toLowerCase().endsWith(".pdf");
}

// The merged file's name: trimmed, one trailing ".pdf" in any case removed, trimmed again, and
// ".pdf" added; null when nothing usable is left.
export function mergeFileName(typed: string): string | null {
  let stem = typed.trim();
  if (stem.toLowerCase().endsWith(".pdf")) stem = stem.slice(0, -4);
  stem = stem.trim();
  if (stem === "" || /[\\/<>:"|?*]/.test(stem)) return null;
  return `${stem}.pdf`;
}

export const pdfCount = (count: number) => formatCount(count, "PDF", "PDFs");
export const fileCount = (count: number) => formatCount(count, "Datei", "Dateien");

export function progressText(action: "convert" | "compress", position: number, count: number, name: string): string {
  return `${action === "convert" ? "Konvertiere" : "Komprimiere"} ${position} von ${count}: ${name}`;
}

export function resultText(created: number, folder: string): string {
  return created === 0 ? "Es wurden keine Dateien erstellt." : `${fileCount(created)} in ${folder} erstellt`;
}

export function statusAfterRun(created: number): string {
  return `PDF-Werkzeuge: ${fileCount(created)} erstellt`;
}

export const RUN_LABELS: Readonly<Record<PdfAction, string>> = {
  merge: "PDFs zusammenfügen",
  convert: "PDFs konvertieren",
  compress: "PDFs komprimieren",
};

// Swaps an entry with its neighbour; out-of-range moves leave the order as it is.
export function moveEntry<T>(list: readonly T[], index: number, delta: -1 | 1): T[] {
  const other = index + delta;
  if (index < 0 || index >= list.length || other < 0 || other >= list.length) return [...list];
  const next = [...list];
  [next[index], next[other]] = [next[other] as T, next[index] as T];
  return next;
}

export function failureLine(name: string, message: string): string {
  return `${name}: ${message}`;
}
