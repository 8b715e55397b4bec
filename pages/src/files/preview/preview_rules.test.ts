import { describe, expect, it } from "vitest";

import { byteTitle, COMMANDS, dataUrlBytes, kindLabel, nativeOpenLabel, noPreviewLine, positionText, previewKind, tagToAdd } from "./preview_rules";

describe("preview kinds", () => {
  it.each([
    ["Foto.JPG", false, "image"],
    ["scan.heic", false, "image"],
    ["Bericht.Pdf", false, "pdf"],
    ["notizen.md", false, "text"],
    ["main.rs", false, "text"],
    ["daten.tsv", false, "text"],
    ["lied.flac", false, "audio"],
    ["clip.MOV", false, "video"],
    ["film.mkv", false, null],
    ["notes", false, null],
    ["archiv.tar.gz", false, null],
    ["bild.png.zip", false, null],
    ["Bilder.png", true, null],
    [".md", false, "text"],
  ] as const)("%s (folder %s) is %s", (name, folder, kind) => {
    expect(previewKind(name, folder)).toBe(kind);
  });

  it("audio and video use the media command, the others their own", () => {
    expect(COMMANDS).toEqual({
      image: "get_image_thumbnail",
      pdf: "get_pdf_preview",
      text: "get_text_preview",
      audio: "get_media_preview",
      video: "get_media_preview",
    });
  });
});

describe("the line without a preview", () => {
  const file = { isDirectory: false, name: "notes", loading: false, error: null };
  it.each([
    [{ ...file, loading: true }, "other", "Vorschau wird geladen…"],
    [{ ...file, isDirectory: true, name: "Ordner.docx" }, "other", "Ordner"],
    [{ ...file, name: "Brief.DOCX" }, "windows", "Office-Dokumente lassen sich in der Standard-App ansehen."],
    [{ ...file, name: "Zahlen.numbers" }, "mac", "Office-Dokumente lassen sich in Quick Look ansehen."],
    [
      { ...file, name: "film.mp4", error: "Media is too large for embedded preview; use the native preview instead" },
      "other",
      "Media is too large for embedded preview; use the native preview instead",
    ],
    [file, "other", "Keine Vorschau verfügbar"],
  ] as const)("%j on %s", (state, platform, line) => {
    expect(noPreviewLine(state, platform)).toBe(line);
  });

  it.each([
    ["mac", "Quick Look öffnen"],
    ["windows", "In Standard-App öffnen"],
    ["other", "In Standard-App öffnen"],
  ] as const)("the native-open button on %s", (platform, label) => {
    expect(nativeOpenLabel(platform)).toBe(label);
  });
});

describe("details rows", () => {
  it.each([
    ["Bericht.pdf", false, "PDF-Datei"],
    ["archiv.tar.gz", false, "GZ-Datei"],
    [".bashrc", false, "Datei"],
    ["notes", false, "Datei"],
    ["Projekte.alt", true, "Ordner"],
  ])("%s is a %s", (name, folder, label) => {
    expect(kindLabel(name, folder)).toBe(label);
  });

  it.each([
    [0, "0 Byte"],
    [999, "999 Byte"],
    [1234567, "1.234.567 Byte"],
  ])("%i bytes read %s", (size, title) => {
    expect(byteTitle(size)).toBe(title);
  });

  it.each([
    [0, 1, "1 von 1"],
    [2, 12, "3 von 12"],
    [1233, 2000, "1.234 von 2.000"],
  ])("position %i of %i", (index, count, text) => {
    expect(positionText(index, count)).toBe(text);
  });

  it.each([
    ["  Steuern ", "Steuern"],
    ["", null],
    ["   ", null],
  ])("typed %j adds %j", (typed, name) => {
    expect(tagToAdd(typed)).toBe(name);
  });
});

describe("data URLs", () => {
  it("decodes a base64 PDF preview into its bytes", () => {
    const bytes = dataUrlBytes(`data:application/pdf;base64,${btoa("%PDF-1.4\n\u00ff")}`);
    expect(Array.from(bytes.slice(0, 5))).toEqual([0x25, 0x50, 0x44, 0x46, 0x2d]);
    expect(bytes[bytes.length - 1]).toBe(0xff);
  });

  it.each(["application/pdf;base64,JVBE", "data:application/pdf,%PDF", "data:application/pdf;base64"])("refuses %s", (url) => {
    expect(() => dataUrlBytes(url)).toThrow();
  });
});
