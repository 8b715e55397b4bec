import { describe, expect, it } from "vitest";

import {
  canvasSize,
  COMPRESSION,
  compressedName,
  documentText,
  effectiveScale,
  fileStem,
  pageImageName,
  pageText,
  previewScale,
  textName,
} from "./pdf_rules";

describe("file stems and output names", () => {
  it.each([
    ["/home/a/Bericht.PDF", "Bericht", "Bericht komprimiert.pdf", "Bericht.txt"],
    ["/home/a/Q1\\Vertrag.pdf", "Q1\\Vertrag", "Q1\\Vertrag komprimiert.pdf", "Q1\\Vertrag.txt"],
    ["/mixed\\sep/x.Pdf", "x", "x komprimiert.pdf", "x.txt"],
    ["/home/a/notiz.pdf.bak", "notiz.pdf.bak", "notiz.pdf.bak komprimiert.pdf", "notiz.pdf.bak.txt"],
    ["/home/a/pdf", "pdf", "pdf komprimiert.pdf", "pdf.txt"],
    ["/home/a/.pdf", "", " komprimiert.pdf", ".txt"],
    ["relativ.pdf", "relativ", "relativ komprimiert.pdf", "relativ.txt"],
  ])("%s", (path, stem, compressed, text) => {
    expect(fileStem(path)).toBe(stem);
    expect(compressedName(path)).toBe(compressed);
    expect(textName(path)).toBe(text);
  });
});

describe("page image names pad to the page count's digits", () => {
  it.each([
    [1, 9, "png", "/d/Plan.pdf", "Plan Seite 1.png"],
    [9, 9, "jpg", "/d/Plan.pdf", "Plan Seite 9.jpg"],
    [1, 12, "png", "/d/Plan.PDF", "Plan Seite 01.png"],
    [12, 12, "png", "/d/Plan.pdf", "Plan Seite 12.png"],
    [7, 100, "jpg", "/d/Plan.pdf", "Plan Seite 007.jpg"],
    [1, 1, "png", "/d/Plan.pdf", "Plan Seite 1.png"],
  ] as const)("page %i of %i as %s", (page, count, format, path, name) => {
    expect(pageImageName(path, page, count, format)).toBe(name);
  });

  it("twelve pages give twelve distinct names that sort in page order", () => {
    const names = Array.from({ length: 12 }, (_, index) => pageImageName("/d/a.pdf", index + 1, 12, "png"));
    expect(new Set(names).size).toBe(12);
    expect([...names].sort()).toEqual(names);
  });
});

describe("compression settings", () => {
  it.each([
    ["balanced", 1.6, 0.74],
    ["small", 1.15, 0.53],
  ] as const)("%s renders at %f with quality %f", (level, scale, quality) => {
    expect(COMPRESSION[level]).toEqual({ scale, quality });
  });

  it("the smaller level renders fewer pixels at a lower quality", () => {
    expect(COMPRESSION.small.scale).toBeLessThan(COMPRESSION.balanced.scale);
    expect(COMPRESSION.small.quality).toBeLessThan(COMPRESSION.balanced.quality);
  });
});

describe("render sizes", () => {
  it.each([
    // requested, width, height, effective scale
    [1.6, 595, 842, 1.6],
    [2, 595, 842, 2],
    [2, 1400, 900, 2200 / 1400],
    [1.15, 3000, 3000, 2200 / 3000],
    [2, 900, 1400, 2200 / 1400],
  ])("scale %f for %ix%i gives %f", (requested, width, height, expected) => {
    expect(effectiveScale(requested, width, height)).toBeCloseTo(expected, 10);
    const size = canvasSize(width, height, effectiveScale(requested, width, height));
    expect(Math.max(size.width, size.height)).toBeLessThanOrEqual(2200);
  });

  it.each([
    [595, 842, 1.6, 952, 1348],
    [0.2, 0.2, 1, 1, 1],
    [0, 10, 1, 1, 10],
    [100.01, 50, 1, 101, 50],
  ])("canvas for %fx%f at %f is %ix%i", (width, height, scale, w, h) => {
    expect(canvasSize(width, height, scale)).toEqual({ width: w, height: h });
  });

  it.each([
    // display width, page width, device ratio, scale
    [600, 600, 1, 1],
    [600, 600, 2, 2],
    [600, 600, 3, 2.5],
    [600, 600, undefined, 1],
    [600, 600, 0, 1],
    [0, 600, 1, 1 / 600],
    [-20, 600, 2, 2 / 600],
  ])("preview of width %f on a page %f wide at ratio %s", (display, page, ratio, expected) => {
    expect(previewScale(display, page, ratio)).toBeCloseTo(expected, 10);
  });
});

describe("text joining", () => {
  it("joins a page's strings with one space; items without a string count as empty", () => {
    expect(pageText([{ str: "Guten" }, { str: "Tag" }])).toBe("Guten Tag");
    expect(pageText([{ str: "a" }, { type: "beginMarkedContent" }, { str: "b" }])).toBe("a  b");
    expect(pageText([])).toBe("");
    expect(pageText([null, { str: 3 }, { str: "x" }])).toBe("  x");
  });

  it.each([
    [["eins"], "eins"],
    [["eins", "zwei"], "eins\n\n--- Seitenumbruch ---\n\nzwei"],
    // A scanned document has no text, but its pages still show where they break.
    [["", "", ""], "\n\n--- Seitenumbruch ---\n\n\n\n--- Seitenumbruch ---\n\n"],
    [[], ""],
  ])("%j", (pages, text) => {
    expect(documentText(pages)).toBe(text);
  });
});
