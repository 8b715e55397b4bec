// The PDF tools and pdf.js are fetched the first time a dialog needs them and then stay loaded.
export type PdfTools = typeof import("./pdf_tools");

let loading: Promise<PdfTools> | null = null;

export function loadPdfTools(): Promise<PdfTools> {
  if (loading === null) {
    loading = import("./pdf_tools").catch((failure: unknown) => {
      // A failed fetch must not stick: the next use tries again.
      loading = null;
      throw failure;
    });
  }
  return loading;
}
