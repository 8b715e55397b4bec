// The PDF tools' naming, settings and text rules, kept apart from pdf.js so they can be checked
// without a browser.

export type CompressionLevel = "balanced" | "small";
export type PageImageFormat = "png" | "jpg";

export const COMPRESSION: Readonly<Record<CompressionLevel, { scale: number; quality: number }>> = {
  balanced: { scale: 1.6, quality: 0.74 },
  small: { scale: 1.15, quality: 0.53 },
};

export const IMAGE_MIME: Readonly<Record<PageImageFormat, string>> = { png: "image/png", jpg: "image/jpeg" };

// Image conversion renders sharper than compression; the quality only matters for JPEG.
export const IMAGE_SCALE = 2;
export const IMAGE_QUALITY = 0.88;

// No rendered side exceeds this many pixels, whatever the requested scale.
export const MAX_RENDER_SIDE = 2200;

// The device pixels a preview draws per CSS pixel at most.
export const MAX_PREVIEW_RATIO = 2.5;

export const PAGE_BREAK = "\n\n--- Seitenumbruch ---\n\n";

export const TEXTS = {
  noRendering: "Die Seitendarstellung ist nicht verfügbar.",
  pageNotDrawn: "Die PDF-Seite konnte nicht dargestellt werden.",
  noPages: "Die PDF enthält keine Seiten.",
  notSmaller: "Die PDF ist bereits kleiner als die komprimierte Fassung. Es wurde nichts gespeichert.",
  twoNeeded: "Wähle mindestens zwei PDF-Dateien aus.",
  sourceWithoutPages: (path: string) => `${path} enthält keine Seiten.`,
} as const;

// The last path component without a trailing ".pdf" in any case: Bericht.PDF gives Bericht.
export function fileStem(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name.toLowerCase().endsWith(".pdf") ? name.slice(0, -4) : name;
}

export function compressedName(path: string): string {
  return `${fileStem(path)} komprimiert.pdf`;
}

export function textName(path: string): string {
  return `${fileStem(path)}.txt`;
}

// Page numbers are padded to the digits of the page count, so the files sort in page order.
export function pageImageName(path: string, page: number, pageCount: number, format: PageImageFormat): string {
  const digits = String(Math.max(1, pageCount)).length;
  return `${fileStem(path)} Seite ${String(page).padStart(digits, "0")}.${format}`;
}

// The scale a page is rendered at: the requested one unless that would exceed the side limit.
export function effectiveScale(requested: number, width: number, height: number): number {
  const longest = Math.max(width, height);
  if (!(longest > 0)) return requested;
  return Math.min(requested, MAX_RENDER_SIDE / longest);
}

// Canvas pixels of a page of `width` × `height` units at `scale`, each side at least one pixel.
export function canvasSize(width: number, height: number, scale: number): { width: number; height: number } {
  return { width: Math.max(1, Math.ceil(width * scale)), height: Math.max(1, Math.ceil(height * scale)) };
}

// The scale a preview renders a page of `pageWidth` units at, for a display `displayWidth` CSS
// pixels wide on a screen of `devicePixelRatio`.
export function previewScale(displayWidth: number, pageWidth: number, devicePixelRatio: number | undefined): number {
  const ratio = Math.min(devicePixelRatio !== undefined && devicePixelRatio > 0 ? devicePixelRatio : 1, MAX_PREVIEW_RATIO);
  return (Math.max(1, displayWidth) * ratio) / pageWidth;
}

// A text item of pdf.js carries its string in `str`; marked-content items carry none.
export function pageText(items: readonly unknown[]): string {
  return items
    .map((item) =>
      item !== null && typeof item === "object" && typeof (item as { str?: unknown }).str === "string" ? (item as { str: string }).str : "",
    )
    .join(" ");
}

export function documentText(pages: readonly string[]): string {
  return pages.join(PAGE_BREAK);
}
