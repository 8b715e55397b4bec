import { describe, expect, it } from "vitest";

import {
  backendLabel,
  filterPalette,
  helpSections,
  keyLabel,
  moveHighlight,
  paletteEntries,
  readRoots,
  rootHealth,
  type PaletteContext,
} from "./commands";

const context: PaletteContext = {
  platform: "windows",
  queryActive: false,
  splitOpen: false,
  portalOpen: false,
  showHidden: false,
  smartFolders: [{ id: "s1", name: "Rechnungen" }],
  favorites: ["/home/anna/Projekte"],
};

describe("command palette", () => {
  it("lists every action in order, then smart folders and favourites", () => {
    expect(paletteEntries(context).map((entry) => entry.id)).toEqual([
      "start",
      "new-files",
      "cleanup",
      "search",
      "split",
      "zuvevu",
      "storage",
      "storage-all",
      "duplicates",
      "new-folder",
      "grid",
      "list",
      "tiles",
      "hidden",
      "settings",
      "shortcut-help",
      "smart-s1",
      "favorite-/home/anna/Projekte",
    ]);
    const last = paletteEntries(context).slice(-2);
    expect(last.map((entry) => [entry.label, entry.section])).toEqual([
      ["Rechnungen öffnen", "Intelligente Ordner"],
      ["Projekte öffnen", "Favoriten"],
    ]);
  });

  it("puts saving the search second while a query is active", () => {
    const entries = paletteEntries({ ...context, queryActive: true });
    expect(entries[1]).toEqual({ id: "save-search", label: "Aktuelle Suche als intelligenten Ordner speichern", section: "Suche" });
  });

  it.each([
    ["split", { splitOpen: true }, "Zweiten Ordnerbereich schliessen", "Zwei Ordner nebeneinander öffnen"],
    ["zuvevu", { portalOpen: true }, "Firmenablage schliessen", "Firmenablage neben den Dateien öffnen"],
    ["hidden", { showHidden: true }, "Versteckte Dateien ausblenden", "Versteckte Dateien einblenden"],
  ])("%s names what it will do", (id, change, whenOn, whenOff) => {
    expect(paletteEntries({ ...context, ...change }).find((entry) => entry.id === id)?.label).toBe(whenOn);
    expect(paletteEntries(context).find((entry) => entry.id === id)?.label).toBe(whenOff);
  });

  it.each([
    ["windows", { search: "Ctrl+F", zuvevu: "Ctrl+Shift+1", grid: "Ctrl+1", settings: "Ctrl+,", "shortcut-help": "F1" }],
    ["mac", { search: "⌘F", zuvevu: "⌘⇧1", grid: "⌘1", settings: "⌘,", "shortcut-help": "F1" }],
  ] as const)("shortcut labels on %s", (platform, expected) => {
    const shortcuts = Object.fromEntries(
      paletteEntries({ ...context, platform })
        .filter((entry) => entry.shortcut)
        .map((entry) => [entry.id, entry.shortcut]),
    );
    expect(shortcuts).toMatchObject(expected);
    expect(Object.keys(shortcuts).sort()).toEqual(["grid", "list", "search", "settings", "shortcut-help", "tiles", "zuvevu"]);
  });

  it.each([
    ["the section name", "ansicht", ["split", "zuvevu", "grid", "list", "tiles", "hidden"]],
    ["label and section joined by a blank", "öffnen navigation", ["start"]],
    ["any case", "SPEICHER", ["cleanup", "storage", "storage-all"]],
    ["nothing", "xyz", []],
  ])("matches %s", (_name, text, ids) => {
    expect(filterPalette(paletteEntries(context), text).map((entry) => entry.id)).toEqual(ids);
  });

  it("shows at most 30 entries", () => {
    const many = { ...context, favorites: Array.from({ length: 40 }, (_, i) => `/f/${i}`) };
    expect(filterPalette(paletteEntries(many), "")).toHaveLength(30);
  });

  it.each([
    [0, 5, 1, 1],
    [4, 5, 1, 4],
    [0, 5, -1, 0],
    [3, 5, -1, 2],
    [0, 0, 1, 0],
  ] as const)("the highlight from %s of %s by %s is %s", (index, count, step, expected) => {
    expect(moveHighlight(index, count, step)).toBe(expected);
  });
});

describe("shortcut help", () => {
  const find = (platform: "mac" | "windows", label: string) =>
    helpSections(platform)
      .flatMap((section) => section.rows)
      .filter((row) => row.label === label)
      .map((row) => row.keys);

  it.each([
    ["windows", "Geschlossenen Tab wieder öffnen", ["Ctrl + Shift + T"]],
    ["mac", "Geschlossenen Tab wieder öffnen", ["⌘ + Shift + T"]],
    ["windows", "Nächster Tab", ["Ctrl + TAB"]],
    ["mac", "Zurück", ["⌥ + ←"]],
    ["windows", "Übergeordneter Ordner", ["Alt + ↑"]],
    ["mac", "Übergeordneter Ordner", ["⌥ + ↑", "⌘ + ↑"]],
    ["windows", "Öffnen", ["ENTER"]],
    ["mac", "Öffnen", ["⌘ + ↓"]],
    ["windows", "In den Papierkorb (mit Rückfrage)", ["Entf"]],
    ["mac", "In den Papierkorb (mit Rückfrage)", ["Entf", "⌘ + ⌫"]],
    ["windows", "Schnellvorschau", ["Leertaste"]],
    ["windows", "Rasteransicht", ["Ctrl + 1"]],
    ["windows", "Versteckte Dateien", ["Ctrl + Shift + ."]],
    ["windows", "Seitenleiste", ["Ctrl + \\"]],
    ["windows", "Umbenennen wiederholen", ["Ctrl + Shift + Z", "Ctrl + Y"]],
    ["mac", "Umbenennen wiederholen", ["⌘ + Shift + Z"]],
    ["windows", "Tastaturkürzel", ["F1"]],
  ] as const)("%s: %s", (platform, label, keys) => {
    expect(find(platform, label)).toEqual(keys);
  });

  it("has four sections in table order", () => {
    const sections = helpSections("windows");
    expect(sections.map((section) => section.title)).toEqual(["Navigation", "Dateien", "Ansicht", "App"]);
    expect(sections[3].rows.map((row) => row.label)).toEqual(["Einstellungen", "Befehlspalette", "Tastaturkürzel"]);
  });

  it("Ctrl stands beside mod on Mac", () => {
    expect(keyLabel({ key: "Tab", ctrl: true, shift: true }, "mac")).toBe("Ctrl + Shift + TAB");
  });
});

describe("watched folders", () => {
  it("reads the roots of the indexer status", () => {
    expect(
      readRoots({
        roots: [
          {
            path: "/home/anna",
            preferred_backend: "inotify",
            active_backend: "inotify",
            cursor: null,
            last_scan_at: 1765000000,
            last_event_at: null,
            last_error: null,
          },
          { path: "/media/usb", active_backend: "offline", last_scan_at: null, last_error: "" },
          { path: 3 },
        ],
        durable_journal_roots: 0,
      }),
    ).toEqual([
      { path: "/home/anna", active_backend: "inotify", last_scan_at: 1765000000, last_error: null },
      { path: "/media/usb", active_backend: "offline", last_scan_at: null, last_error: null },
    ]);
    expect(readRoots(null)).toEqual([]);
  });

  it.each([
    ["offline", "Nicht verbunden"],
    ["fsevents", "Live (FSEvents)"],
    ["macos-fsevents", "Live (FSEvents)"],
    ["usn_journal", "Live (USN-Journal)"],
    ["inotify", "Live"],
  ])("backend %s reads %s", (backend, label) => {
    expect(backendLabel(backend)).toBe(label);
  });

  it.each([
    [{ active_backend: "inotify", last_error: "Keine Berechtigung" }, "error"],
    [{ active_backend: "offline", last_error: "Laufwerk fehlt" }, "error"],
    [{ active_backend: "offline", last_error: null }, "offline"],
    [{ active_backend: "inotify", last_error: null }, "live"],
  ] as const)("health of %o is %s", (root, expected) => {
    expect(rootHealth({ path: "/x", last_scan_at: null, ...root })).toBe(expected);
  });
});
