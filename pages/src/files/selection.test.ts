import { describe, expect, it } from "vitest";

import { menuEntries } from "./item_menu";
import { matchShortcut, needsFileViewFocus, platformFromUserAgent, type KeyPress, type Platform } from "./keyboard";
import {
  clickSelect,
  columnsFromTops,
  emptySelection,
  isDoubleClick,
  keySelect,
  nextIndex,
  pageRows,
  pruneSelection,
  type MoveKey,
  type Selection,
} from "./selection";
import { isTypeAheadKey, typeAheadMatch, typeAheadText } from "./typeahead";

const order = ["a", "b", "c", "d", "e"];
const sel = (selected: string[], cursor: string | null, anchor: string | null): Selection => ({
  selected: new Set(selected),
  cursor,
  anchor,
});
const view = (selection: Selection) => [[...selection.selected].sort(), selection.cursor, selection.anchor];

describe("mouse selection", () => {
  it.each([
    ["plain click selects the item alone", sel(["a", "b"], "b", "a"), "d", {}, [["d"], "d", "d"]],
    ["shift without an anchor selects just the item", emptySelection(), "c", { shift: true }, [["c"], "c", "c"]],
    ["shift selects the range from the anchor", sel(["b"], "b", "b"), "d", { shift: true }, [["b", "c", "d"], "d", "b"]],
    ["shift selects backwards", sel(["d"], "d", "d"), "b", { shift: true }, [["b", "c", "d"], "b", "d"]],
    ["shift replaces an earlier range", sel(["a", "e"], "e", "c"), "d", { shift: true }, [["c", "d"], "d", "c"]],
    ["control with shift adds the range", sel(["a"], "a", "c"), "e", { shift: true, toggle: true }, [["a", "c", "d", "e"], "e", "c"]],
    ["control adds an item", sel(["a"], "a", "a"), "c", { toggle: true }, [["a", "c"], "c", "c"]],
    ["control removes an item and moves the cursor", sel(["b", "c", "d"], "c", "c"), "b", { toggle: true }, [["c", "d"], "c", "b"]],
    ["control removes the last item", sel(["b"], "b", "b"), "b", { toggle: true }, [[], null, "b"]],
  ])("%s", (_name, start, path, mods, expected) => {
    expect(view(clickSelect(start, order, path, { shift: false, toggle: false, ...mods }))).toEqual(expected);
  });

  it.each([
    ["the element's second click", null, { path: "a", time: 5000, x: 0, y: 0 }, 2, true],
    ["a quick second click on the same item", { path: "a", time: 1000, x: 10, y: 10 }, { path: "a", time: 1699, x: 17, y: 3 }, 1, true],
    ["a click after 700 ms", { path: "a", time: 1000, x: 10, y: 10 }, { path: "a", time: 1700, x: 10, y: 10 }, 1, false],
    ["a click 8 px away", { path: "a", time: 1000, x: 10, y: 10 }, { path: "a", time: 1100, x: 18, y: 10 }, 1, false],
    ["a click on another item", { path: "a", time: 1000, x: 10, y: 10 }, { path: "b", time: 1100, x: 10, y: 10 }, 1, false],
  ])("double click: %s", (_name, previous, current, detail, expected) => {
    expect(isDoubleClick(previous, current, detail)).toBe(expected);
  });
});

describe("keyboard movement", () => {
  it.each([
    ["ArrowDown", -1, 20, 6, 3, 0],
    ["End", -1, 20, 6, 3, 19],
    ["ArrowDown", 0, 20, 6, 3, 6],
    ["ArrowDown", 16, 20, 6, 3, 19],
    ["ArrowUp", 3, 20, 6, 3, 0],
    ["ArrowRight", 19, 20, 6, 3, 19],
    ["ArrowLeft", 0, 20, 6, 3, 0],
    ["PageDown", 0, 40, 6, 3, 18],
    ["PageUp", 30, 40, 6, 3, 12],
    ["Home", 12, 40, 6, 3, 0],
    ["ArrowDown", 0, 0, 6, 3, null],
    ["ArrowDown", 2, 10, 1, 3, 3],
  ] as const)("%s from %s of %s items in %s columns", (key, current, count, columns, rows, expected) => {
    expect(nextIndex(key as MoveKey, current, count, columns, rows)).toBe(expected);
  });

  it.each([
    [[10, 10, 11, 12, 60, 60], 4],
    [[10, 13], 1],
    [[], 1],
  ])("tops %j make %s columns", (tops, columns) => expect(columnsFromTops(tops)).toBe(columns));

  it.each([
    [400, 36, 10],
    [30, 36, 1],
    [400, 0, 1],
  ])("view %s with rows of %s pages by %s rows", (height, row, rows) => expect(pageRows(height, row)).toBe(rows));

  it("shift extends from the anchor, a plain move selects the item alone", () => {
    expect(view(keySelect(sel(["b"], "b", "b"), order, "d", true))).toEqual([["b", "c", "d"], "d", "b"]);
    expect(view(keySelect(sel(["c"], "c", null), order, "a", true))).toEqual([["a", "b", "c"], "a", "c"]);
    expect(view(keySelect(sel(["b", "c"], "c", "b"), order, "e", false))).toEqual([["e"], "e", "e"]);
  });

  it("prunes the selection to the shown items", () => {
    expect(view(pruneSelection(sel(["a", "x", "c"], "x", "c"), order))).toEqual([["a", "c"], null, "c"]);
  });
});

describe("type-ahead", () => {
  const names = ["Alpha", "beta", "Rechnung", "readme.md", "Reise", "zeta"];

  it("builds a text from quick keys and keeps one repeated letter", () => {
    expect(typeAheadText(null, "R", 0)).toBe("r");
    expect(typeAheadText({ text: "r", time: 0 }, "e", 699)).toBe("re");
    expect(typeAheadText({ text: "r", time: 0 }, "e", 700)).toBe("e");
    expect(typeAheadText({ text: "r", time: 0 }, "r", 100)).toBe("r");
    expect(typeAheadText({ text: "re", time: 0 }, "e", 100)).toBe("ree");
  });

  it.each([
    ["one letter searches after the cursor", 2, "r", 3],
    ["one letter wraps", 4, "r", 2],
    ["more letters search from the cursor", 2, "re", 2],
    ["more letters find the next match", 3, "rei", 4],
    ["no cursor starts at the top", -1, "b", 1],
    ["nothing matches", 0, "q", null],
  ])("%s", (_name, cursor, text, expected) => {
    expect(typeAheadMatch(names, cursor, text)).toBe(expected);
  });

  it.each([
    ["a", true],
    ["Ä", true],
    [" ", false],
    ["Enter", false],
    ["ArrowDown", false],
  ])("%j is a type-ahead key: %s", (key, expected) => expect(isTypeAheadKey(key)).toBe(expected));
});

describe("keyboard table", () => {
  const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key,
    code,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });

  it.each([
    [press("t", "KeyT", { ctrlKey: true }), "other", false, "new_tab"],
    [press("T", "KeyT", { ctrlKey: true, shiftKey: true }), "other", false, "reopen_tab"],
    [press("t", "KeyT", { metaKey: true }), "mac", false, "new_tab"],
    [press("t", "KeyT", { metaKey: true }), "other", false, null],
    [press("t", "KeyT", { ctrlKey: true }), "mac", false, null],
    [press("Tab", "Tab", { ctrlKey: true }), "mac", true, "next_tab"],
    [press("Tab", "Tab", { ctrlKey: true, shiftKey: true }), "other", false, "previous_tab"],
    [press("w", "KeyW", { ctrlKey: true }), "other", true, null],
    [press("l", "KeyL", { ctrlKey: true }), "other", true, "focus_address"],
    [press("ArrowUp", "ArrowUp", { altKey: true }), "other", false, "up"],
    [press("ArrowUp", "ArrowUp", { metaKey: true }), "mac", false, "up"],
    [press("ArrowUp", "ArrowUp", { ctrlKey: true }), "other", false, null],
    [press("F5", "F5"), "other", false, "refresh"],
    [press("Enter", "Enter"), "other", false, "open"],
    [press("Enter", "Enter"), "mac", false, "rename"],
    [press("ArrowDown", "ArrowDown", { metaKey: true }), "mac", false, "open"],
    [press(" ", "Space"), "other", false, "quick_look"],
    [press(" ", "Space", { shiftKey: true }), "other", false, null],
    [press(" ", "Space"), "other", true, null],
    [press("y", "KeyY", { ctrlKey: true }), "other", false, "redo"],
    [press("y", "KeyY", { metaKey: true }), "mac", false, null],
    [press("Z", "KeyZ", { ctrlKey: true, shiftKey: true }), "other", false, "redo"],
    [press("z", "KeyY", { ctrlKey: true }), "other", false, "undo"],
    [press("1", "Digit1", { ctrlKey: true }), "other", false, "view_grid"],
    [press("!", "Digit1", { ctrlKey: true, shiftKey: true }), "other", false, "toggle_zuvevu"],
    [press('"', "Digit2", { ctrlKey: true, shiftKey: true }), "other", false, "toggle_split"],
    [press(">", "Period", { ctrlKey: true, shiftKey: true }), "other", false, "toggle_hidden"],
    [press("#", "Backslash", { ctrlKey: true }), "other", false, "toggle_sidebar"],
    [press(",", "Comma", { ctrlKey: true }), "other", false, "settings"],
    [press("F1", "F1"), "windows", true, "shortcut_help"],
    [press("Backspace", "Backspace", { metaKey: true }), "mac", false, "delete"],
    [press("Backspace", "Backspace", { ctrlKey: true }), "other", false, null],
    [press("a", "KeyA", { ctrlKey: true }), "other", true, null],
  ] as const)("%j on %s (text field %s) is %s", (event, platform, typing, id) => {
    expect(matchShortcut(event, platform as Platform, typing)?.id ?? null).toBe(id);
  });

  it.each([
    [press(" ", "Space"), true],
    [press("Enter", "Enter"), true],
    [press("Delete", "Delete"), true],
    [press("F2", "F2"), true],
    [press("F5", "F5"), false],
    [press("Enter", "Enter", { shiftKey: true }), false],
  ])("%j needs the file view's focus: %s", (event, expected) => expect(needsFileViewFocus(event)).toBe(expected));

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "other"],
  ])("%s is %s", (agent, platform) => expect(platformFromUserAgent(agent)).toBe(platform));
});

describe("item context menu", () => {
  const item = (name: string, folder = false) => ({
    id: 0,
    path: `/d/${name}`,
    name,
    hash: null,
    size: 1,
    last_modified: 0,
    created_at: 0,
    is_directory: folder,
    is_hidden: false,
    projects: [],
    tags: [],
    pos_x: null,
    pos_y: null,
  });
  const context = { platform: "other" as Platform, busy: false, clipboardEmpty: true, favorites: ["/d/Projekte"], available: () => true };
  const ids = (entries: { id: string; separatorAfter: boolean }[]) => entries.map((entry) => (entry.separatorAfter ? `${entry.id}|` : entry.id));

  it.each([
    [
      "a folder",
      item("Projekte", true),
      1,
      ["open", "open-tab", "reveal|", "copy", "cut", "paste", "copy-path|", "rename", "compress", "favorite", "storage-map|", "delete"],
    ],
    [
      "a PDF",
      item("Bericht.PDF"),
      1,
      ["open", "preview", "reveal|", "copy", "cut", "copy-path|", "rename", "pdf-tools", "stamp", "compress|", "delete"],
    ],
    [
      "several PDFs",
      item("Bericht.pdf"),
      3,
      ["open", "preview", "reveal|", "copy", "cut", "copy-path|", "batch-rename", "pdf-tools", "compress|", "delete"],
    ],
    ["a ZIP", item("a.zip"), 1, ["open", "preview", "reveal|", "copy", "cut", "copy-path|", "rename", "convert", "compress", "extract|", "delete"]],
  ])("for %s", (_name, target, count, expected) => {
    const entries = menuEntries(
      target,
      Array.from({ length: count }, () => target),
      context,
    );
    expect(ids(entries)).toEqual(expected);
  });

  it("labels a selection with its count and blocks changes while busy", () => {
    const folder = item("Projekte", true);
    const entries = menuEntries(folder, [folder, item("a"), item("b")], { ...context, busy: true, clipboardEmpty: false, platform: "mac" });
    const byId = Object.fromEntries(entries.map((entry) => [entry.id, entry]));
    expect(byId.copy).toMatchObject({ label: "3 Objekte kopieren", disabled: true, shortcut: "⌘C" });
    expect(byId["batch-rename"].label).toBe("3 Objekte umbenennen…");
    expect(byId.delete).toMatchObject({ label: "3 Objekte in den Papierkorb legen…", shortcut: "⌘⌫", destructive: true, disabled: true });
    expect(byId.reveal.label).toBe("Im Finder anzeigen");
    expect(byId.favorite).toMatchObject({ label: "Aus Favoriten entfernen", disabled: false });
    expect(byId.paste.disabled).toBe(true);
  });
});
