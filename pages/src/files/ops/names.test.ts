import { describe, expect, it } from "vitest";

import { archiveName, batchName, initialSelection, invalidName, joinPath, renamedPath } from "./names";
import { indicatorText, DragSession, keyOperation, leavesApp, draggedPaths } from "./drag";
import { trashQuestion, trashResult } from "./trash";

describe("names", () => {
  it.each([
    ["", true],
    ["   ", true],
    [".", true],
    ["..", true],
    [" .. ", true],
    ["a/b", true],
    ["a\\b", true],
    ["a\0b", true],
    ["Neuer Ordner", false],
    ["...", false],
    [".config", false],
  ])("%j is invalid: %s", (name, invalid) => expect(invalidName(name)).toBe(invalid));

  it.each([
    ["/home/anna/", "Neu", "/home/anna/Neu"],
    ["/", "Neu", "/Neu"],
    ["/home/Q1\\", "Neu", "/home/Q1\\/Neu"],
  ])("%s joined with %s", (folder, name, path) => expect(joinPath(folder, name)).toBe(path));

  it.each([
    ["/home/anna/a.txt", "b.txt", "/home/anna/b.txt"],
    ["/home/Q1\\a.txt", "b.txt", "/home/b.txt"],
  ])("%s renamed to %s", (path, name, renamed) => expect(renamedPath(path, name)).toBe(renamed));

  it.each([
    ["bericht.final.pdf", true, [0, 13]],
    [".bashrc", true, [0, 7]],
    ["Fotos.2024", false, [0, 10]],
    ["README", true, [0, 6]],
  ] as const)("the rename box of %s selects %o", (name, isFile, range) => expect(initialSelection(name, isFile)).toEqual(range));

  it.each([
    ["bericht.pdf", false, "2026-", "", "2026-bericht.pdf"],
    ["bericht.final.pdf", false, "", "_v2", "bericht.final_v2.pdf"],
    [".env", false, "x", "y", "x.envy"],
    ["Fotos.2024", true, "", "_alt", "Fotos.2024_alt"],
    ["a.txt", false, " ", "", " a.txt"],
  ])("batch name of %s", (name, isDirectory, prefix, suffix, result) => expect(batchName(name, isDirectory, prefix, suffix)).toBe(result));

  it.each([
    [["/d/bericht.final.pdf"], "bericht.final.zip"],
    [["/d/Fotos.2024"], "Fotos.zip"],
    [["/d/.env"], ".env.zip"],
    [["/d/a", "/d/b"], "Archiv.zip"],
  ])("archive of %o is %s", (paths, name) => expect(archiveName(paths)).toBe(name));
});

describe("drag choices", () => {
  it.each([
    [{ shift: true, ctrl: false, alt: false }, "move"],
    [{ shift: true, ctrl: true, alt: false }, "move"],
    [{ shift: false, ctrl: true, alt: false }, "copy"],
    [{ shift: false, ctrl: false, alt: true }, "copy"],
    [{ shift: false, ctrl: false, alt: false }, null],
  ])("keys %o choose %s", (keys, operation) => expect(keyOperation(keys)).toBe(operation));

  it.each([
    [{ meta: true, ctrl: false, shift: false, alt: false }, true],
    [{ meta: false, ctrl: true, shift: true, alt: false }, true],
    [{ meta: false, ctrl: true, shift: false, alt: true }, true],
    [{ meta: false, ctrl: true, shift: false, alt: false }, false],
    [{ meta: false, ctrl: false, shift: true, alt: true }, false],
  ])("keys %o leave the app: %s", (keys, out) => expect(leavesApp(keys)).toBe(out));

  it("drags the selection only when the item belongs to it", () => {
    expect(draggedPaths("/a", ["/a", "/b"])).toEqual(["/a", "/b"]);
    expect(draggedPaths("/c", ["/a", "/b"])).toEqual(["/c"]);
  });

  it("assumes a move until the target's preference arrives and ignores answers of an older drag", () => {
    const drag = new DragSession();
    const first = drag.begin(["/a"]);
    expect(drag.shouldAsk("/usb")).toBe(true);
    expect(drag.shouldAsk("/usb")).toBe(false);
    expect(drag.operationFor("/usb", { shift: false, ctrl: false, alt: false })).toBe("move");
    drag.begin(["/b"]);
    expect(drag.answer(first, "/usb", "copy")).toBe(false);
    expect(drag.operationFor("/usb", { shift: false, ctrl: false, alt: false })).toBe("move");
    expect(drag.shouldAsk("/usb")).toBe(true);
    expect(drag.answer(drag.generation, "/usb", "copy")).toBe(true);
    expect(drag.operationFor("/usb", { shift: false, ctrl: false, alt: false })).toBe("copy");
    expect(drag.operationFor("/usb", { shift: true, ctrl: false, alt: false })).toBe("move");
    const current = drag.generation;
    drag.end();
    expect(drag.answer(current, "/usb", "copy")).toBe(false);
  });

  it.each([
    [null, ""],
    [{ target: "/home/anna/Bilder", operation: "copy" }, " · Kopieren nach „Bilder“"],
    [{ target: "/home/anna/Bilder/", operation: "move" }, " · Bewegen nach „Bilder“"],
  ] as const)("indicator %o reads %j", (indicator, text) => expect(indicatorText(indicator)).toBe(text));
});

describe("recycle bin texts", () => {
  it.each([
    [["a.txt"], "„a.txt“ wird in den Papierkorb verschoben. Du kannst es jederzeit aus dem Papierkorb wiederherstellen."],
    [["a", "b"], "2 Objekte werden in den Papierkorb verschoben. Du kannst sie jederzeit aus dem Papierkorb wiederherstellen."],
    [["a.pdf"], "„a.pdf“ wird in den Papierkorb verschoben. Du kannst es jederzeit aus dem Papierkorb wiederherstellen."],
    [["a", "b", "c"], "3 Objekte werden in den Papierkorb verschoben. Du kannst sie jederzeit aus dem Papierkorb wiederherstellen."],
  ])("question for %o", (names, text) => expect(trashQuestion(names)).toBe(text));

  it.each([
    [1, 0, "1 Objekt in den Papierkorb gelegt"],
    [3, 0, "3 Objekte in den Papierkorb gelegt"],
    [3, 1, "1 Objekt konnte nicht in den Papierkorb gelegt werden"],
    [3, 2, "2 Objekte konnten nicht in den Papierkorb gelegt werden"],
  ])("%d items with %d failures", (count, failures, text) => expect(trashResult(count, failures)).toBe(text));
});
