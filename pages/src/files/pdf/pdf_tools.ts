// The page's PDF tools: merging, compression, conversion to page images or text, and a canvas
// preview. pdf.js parses and draws (its parser runs in a module worker served beside the page),
// pdf-lib builds the new documents; the native side only reads sources and saves results.
import * as pdfjs from "pdfjs-dist";
import type { PDFDocumentProxy, PDFPageProxy, RenderTask } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { PDFDocument } from "pdf-lib";

import { errorText, filesCall } from "../native";
import {
  canvasSize,
  COMPRESSION,
  compressedName,
  documentText,
  effectiveScale,
  IMAGE_MIME,
  IMAGE_QUALITY,
  IMAGE_SCALE,
  pageImageName,
  pageText,
  previewScale,
  textName,
  TEXTS,
  type CompressionLevel,
  type PageImageFormat,
} from "./pdf_rules";

export { PDFDocument } from "pdf-lib";
export type { CompressionLevel, PageImageFormat } from "./pdf_rules";

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

// A file a tool produced: its name (no folder) and its content; saving turns it into a file.
export interface GeneratedOutput {
  name: string;
  bytes: Uint8Array;
}

export interface PageSize {
  width: number;
  height: number;
}

// An open document for drawing single pages; it holds the document until `destroy`.
export interface PdfPreview {
  pageCount: number;
  pageSize(index: number): Promise<PageSize>;
  render(index: number, canvas: HTMLCanvasElement, displayWidth: number): Promise<void>;
  destroy(): Promise<void>;
}

export type PageCallback = (page: number, pageCount: number, image: Uint8Array, width: number, height: number) => void | Promise<void>;

// The native side rejects with its text; every tool rejects with an Error carrying the text.
async function native<T>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await filesCall<T>(command, args);
  } catch (failure) {
    throw new Error(errorText(failure), { cause: failure });
  }
}

export async function readPdf(path: string): Promise<Uint8Array> {
  const values = await native<number[]>("read_file_bytes", { path });
  return Uint8Array.from(values);
}

// The native side never replaces a file and may pick a free name: callers show the returned path.
export async function savePdfOutput(folder: string, output: GeneratedOutput): Promise<string> {
  return native<string>("save_generated_file", {
    destinationDirectory: folder,
    fileName: output.name,
    bytes: Array.from(output.bytes),
  });
}

// The parser may take over the buffer it is given, so it always gets a copy.
function openDocument(bytes: Uint8Array): Promise<PDFDocumentProxy> {
  return pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false }).promise;
}

function opaqueContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const context = canvas.getContext("2d", { alpha: false });
  if (context === null) throw new Error(TEXTS.noRendering);
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, canvas.width, canvas.height);
  return context;
}

function encodeCanvas(canvas: HTMLCanvasElement, format: PageImageFormat, quality: number): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => {
        if (blob === null || blob.size === 0) {
          reject(new Error(TEXTS.pageNotDrawn));
          return;
        }
        blob.arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), reject);
      },
      IMAGE_MIME[format],
      quality,
    );
  });
}

// Renders pages one at a time and hands each encoded image to `onPage` before the next starts,
// so only one canvas exists at once.
export async function renderPdfPages(
  source: Uint8Array,
  format: PageImageFormat,
  scale: number,
  quality: number,
  onPage: PageCallback,
  pageLimit = Number.POSITIVE_INFINITY,
): Promise<void> {
  const document_ = await openDocument(source);
  try {
    const count = document_.numPages;
    const last = Math.min(count, pageLimit);
    for (let number = 1; number <= last; number += 1) {
      const page = await document_.getPage(number);
      const canvas = document.createElement("canvas");
      try {
        const base = page.getViewport({ scale: 1 });
        const s = effectiveScale(scale, base.width, base.height);
        const size = canvasSize(base.width, base.height, s);
        canvas.width = size.width;
        canvas.height = size.height;
        const context = opaqueContext(canvas);
        await page.render({ canvasContext: context, viewport: page.getViewport({ scale: s }) }).promise;
        const image = await encodeCanvas(canvas, format, quality);
        await onPage(number, count, image, base.width, base.height);
      } finally {
        canvas.width = 0;
        canvas.height = 0;
        page.cleanup();
      }
    }
  } finally {
    await document_.destroy();
  }
}

export async function compressPdfFile(path: string, level: CompressionLevel): Promise<GeneratedOutput> {
  const source = await readPdf(path);
  const settings = COMPRESSION[level];
  const output = await PDFDocument.create();
  await renderPdfPages(source, "jpg", settings.scale, settings.quality, async (_number, _count, image, width, height) => {
    const embedded = await output.embedJpg(image);
    const page = output.addPage([width, height]);
    page.drawImage(embedded, { x: 0, y: 0, width, height });
  });
  if (output.getPageCount() === 0) throw new Error(TEXTS.noPages);
  const bytes = await output.save({ useObjectStreams: true });
  if (bytes.length >= source.length) throw new Error(TEXTS.notSmaller);
  return { name: compressedName(path), bytes };
}

// Each page image goes to `onOutput` right after it is drawn; on a failure the ones handed over
// before stay with the caller.
export async function convertPdfToImages(
  path: string,
  format: PageImageFormat,
  onOutput: (output: GeneratedOutput) => void | Promise<void>,
): Promise<void> {
  const source = await readPdf(path);
  await renderPdfPages(source, format, IMAGE_SCALE, IMAGE_QUALITY, (number, count, image) =>
    onOutput({ name: pageImageName(path, number, count, format), bytes: image }),
  );
}

export async function convertPdfToText(path: string): Promise<GeneratedOutput> {
  const source = await readPdf(path);
  const document_ = await openDocument(source);
  try {
    const pages: string[] = [];
    for (let number = 1; number <= document_.numPages; number += 1) {
      const page = await document_.getPage(number);
      try {
        const content = await page.getTextContent();
        pages.push(pageText(content.items));
      } finally {
        page.cleanup();
      }
    }
    return { name: textName(path), bytes: new TextEncoder().encode(documentText(pages)) };
  } finally {
    await document_.destroy();
  }
}

// The pages of `paths`, in that order, in one new document named `name` as given.
export async function mergePdfFiles(paths: readonly string[], name: string): Promise<GeneratedOutput> {
  if (paths.length < 2) throw new Error(TEXTS.twoNeeded);
  const merged = await PDFDocument.create();
  for (const path of paths) {
    const source = await PDFDocument.load(await readPdf(path));
    if (source.getPageCount() === 0) throw new Error(TEXTS.sourceWithoutPages(path));
    const pages = await merged.copyPages(source, source.getPageIndices());
    for (const page of pages) merged.addPage(page);
  }
  return { name, bytes: await merged.save({ useObjectStreams: true }) };
}

function isCancelled(failure: unknown): boolean {
  return failure instanceof pdfjs.RenderingCancelledException || (failure instanceof Error && failure.name === "RenderingCancelledException");
}

export async function openPdfPreview(source: Uint8Array): Promise<PdfPreview> {
  const document_ = await openDocument(source);
  let counter = 0;
  let running: RenderTask | null = null;
  let settled: Promise<void> = Promise.resolve();

  const pageSize = async (index: number): Promise<PageSize> => {
    const page = await document_.getPage(index + 1);
    const viewport = page.getViewport({ scale: 1 });
    return { width: viewport.width, height: viewport.height };
  };

  // A newer call supersedes an older one: the older render is cancelled, and a call that is no
  // longer the newest once its turn comes draws nothing. Two renders never share the canvas.
  const render = async (index: number, canvas: HTMLCanvasElement, displayWidth: number): Promise<void> => {
    counter += 1;
    const ticket = counter;
    running?.cancel();
    await settled;
    if (ticket !== counter) return;
    let finish = () => {};
    settled = new Promise<void>((resolve) => {
      finish = resolve;
    });
    let page: PDFPageProxy | null = null;
    try {
      page = await document_.getPage(index + 1);
      if (ticket !== counter) return;
      const base = page.getViewport({ scale: 1 });
      const scale = previewScale(displayWidth, base.width, typeof window === "undefined" ? undefined : window.devicePixelRatio);
      const size = canvasSize(base.width, base.height, scale);
      canvas.width = size.width;
      canvas.height = size.height;
      const context = opaqueContext(canvas);
      const task = page.render({ canvasContext: context, viewport: page.getViewport({ scale }) });
      running = task;
      try {
        await task.promise;
      } catch (failure) {
        if (!isCancelled(failure)) throw failure;
      } finally {
        if (running === task) running = null;
      }
    } finally {
      page?.cleanup();
      finish();
    }
  };

  const destroy = async (): Promise<void> => {
    counter += 1;
    running?.cancel();
    running = null;
    await document_.destroy();
  };

  return { pageCount: document_.numPages, pageSize, render, destroy };
}
