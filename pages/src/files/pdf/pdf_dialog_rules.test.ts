import { describe, expect, it } from "vitest";

import { fileCount, isPdfName, mergeFileName, moveEntry, pdfCount, progressText, resultText, statusAfterRun } from "./pdf_dialog_rules";

describe("the merged file's name", () => {
  it.each([
    ["Zusammengefügt.pdf", "Zusammengefügt.pdf"],
    ["Bericht.PDF", "Bericht.pdf"],
    ["  Bericht  ", "Bericht.pdf"],
    ["Bericht .pdf", "Bericht.pdf"],
    ["Akte.pdf.pdf", "Akte.pdf.pdf"],
    ["Q4 2026 (final)", "Q4 2026 (final).pdf"],
    ["a/b", null],
    ["a\\b", null],
    ...["<", ">", ":", '"', "|", "?", "*"].map((sign) => [`x${sign}y`, null] as [string, null]),
    ["", null],
    ["   ", null],
    [".pdf", null],
    [" .PDF ", null],
  ])("%j gives %j", (typed, name) => {
    expect(mergeFileName(typed)).toBe(name);
  });
});

describe("dialog texts", () => {
  it.each([
    [() => pdfCount(1), "1 PDF"],
    [() => pdfCount(3), "3 PDFs"],
    [() => fileCount(1), "1 Datei"],
    [() => fileCount(1200), "1.200 Dateien"],
    [() => progressText("convert", 2, 3, "b.pdf"), "Konvertiere 2 von 3: b.pdf"],
    [() => progressText("compress", 1, 1, "a.pdf"), "Komprimiere 1 von 1: a.pdf"],
    [() => resultText(2, "/home/anna/Dokumente"), "2 Dateien in /home/anna/Dokumente erstellt"],
    [() => resultText(1, "/x"), "1 Datei in /x erstellt"],
    [() => resultText(0, "/x"), "Es wurden keine Dateien erstellt."],
    [() => statusAfterRun(12), "PDF-Werkzeuge: 12 Dateien erstellt"],
  ])("%#", (text, expected) => {
    expect(text()).toBe(expected);
  });

  it.each([
    ["a.pdf", true],
    ["A.PDF", true],
    ["a.pdf.zip", false],
    ["pdf", false],
  ])("%s is a PDF: %s", (name, expected) => {
    expect(isPdfName(name)).toBe(expected);
  });
});

describe("reordering", () => {
  it.each([
    [1, -1, ["b", "a", "c"]],
    [1, 1, ["a", "c", "b"]],
    [0, -1, ["a", "b", "c"]],
    [2, 1, ["a", "b", "c"]],
    [5, -1, ["a", "b", "c"]],
  ] as const)("entry %i by %i", (index, delta, order) => {
    const list = ["a", "b", "c"];
    expect(moveEntry(list, index, delta)).toEqual(order);
    expect(list).toEqual(["a", "b", "c"]);
  });
});
