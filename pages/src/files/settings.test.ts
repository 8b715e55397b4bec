import { describe, expect, it } from "vitest";

import { readSettings, startPathFromQuery, writeSetting, type KeyValueStore } from "./settings";

function store(values: Record<string, string> = {}): KeyValueStore & { values: Record<string, string> } {
  return {
    values,
    getItem: (key) => (key in values ? values[key] : null),
    setItem: (key, value) => {
      values[key] = value;
    },
  };
}

describe("stored settings", () => {
  it("reads the defaults from an empty store", () => {
    expect(readSettings(store())).toEqual({
      showHidden: false,
      viewMode: "grid",
      density: "standard",
      theme: "system",
      reducedMotion: false,
      sidebarOpen: true,
      sidebarWidth: 256,
      detailsWidth: 320,
      sortKey: "default",
      favorites: [],
      smartFolders: [],
      columnWidths: { name: 380, location: 260, last_modified: 170, size: 110 },
    });
  });

  it.each([
    ["filesSystem.sidebarWidth", "180", "sidebarWidth", 180],
    ["filesSystem.sidebarWidth", "420", "sidebarWidth", 420],
    ["filesSystem.sidebarWidth", "179", "sidebarWidth", 256],
    ["filesSystem.sidebarWidth", "421", "sidebarWidth", 256],
    ["filesSystem.sidebarWidth", "wide", "sidebarWidth", 256],
    ["filesSystem.sidebarWidth", "", "sidebarWidth", 256],
    ["filesSystem.detailsWidth", "260", "detailsWidth", 260],
    ["filesSystem.detailsWidth", "600", "detailsWidth", 600],
    ["filesSystem.detailsWidth", "259", "detailsWidth", 320],
    ["filesSystem.detailsWidth", "601", "detailsWidth", 320],
    ["filesSystem.detailsWidth", "Infinity", "detailsWidth", 320],
    ["filesSystem.viewMode", "tiles", "viewMode", "tiles"],
    ["filesSystem.viewMode", "columns", "viewMode", "grid"],
    ["filesSystem.density", "large", "density", "large"],
    ["filesSystem.density", "huge", "density", "standard"],
    ["filesSystem.theme", "dark", "theme", "dark"],
    ["filesSystem.theme", "Dark", "theme", "system"],
    ["filesSystem.sortKey", "size", "sortKey", "size"],
    ["filesSystem.sortKey", "owner", "sortKey", "default"],
    ["filesSystem.showHidden", "true", "showHidden", true],
    ["filesSystem.showHidden", "yes", "showHidden", false],
    ["filesSystem.sidebarOpen", "false", "sidebarOpen", false],
    ["filesSystem.sidebarOpen", "0", "sidebarOpen", true],
    ["filesSystem.favorites", '["/a", 3, null, "/b"]', "favorites", ["/a", "/b"]],
    ["filesSystem.favorites", "{not json", "favorites", []],
    ["filesSystem.favorites", '{"a": 1}', "favorites", []],
    ["filesSystem.columnWidths", '{"name": 500}', "columnWidths", { name: 500, location: 260, last_modified: 170, size: 110 }],
    ["filesSystem.columnWidths", '{"size": "x"}', "columnWidths", { name: 380, location: 260, last_modified: 170, size: 180 }],
  ] as const)("%s = %j reads as %s %j", (key, text, field, expected) => {
    expect(readSettings(store({ [key]: text }))[field]).toEqual(expected);
  });

  it("keeps only saved searches with text id, name and query", () => {
    const saved = [
      { id: "1", name: "Rechnungen", query: "rechnung", scope: "folder", scopePath: "/home/u/Projekte", type: "documents", age: "week" },
      { id: 2, name: "x", query: "y" },
      { id: "3", name: "ohne Suche" },
      { id: "4", name: "Alt", query: "alt", scope: "weird", type: "videos", age: "year" },
      "text",
    ];
    const read = readSettings(store({ "filesSystem.smartFolders": JSON.stringify(saved) })).smartFolders;
    expect(read).toEqual([
      { id: "1", name: "Rechnungen", query: "rechnung", scope: "folder", scopePath: "/home/u/Projekte", type: "documents", age: "week" },
      { id: "4", name: "Alt", query: "alt", scope: "all", scopePath: null, type: "all", age: "any" },
    ]);
  });

  it("writes each setting as the text it reads back", () => {
    const target = store();
    writeSetting(target, "sidebarWidth", 300);
    writeSetting(target, "showHidden", true);
    writeSetting(target, "viewMode", "list");
    writeSetting(target, "favorites", ["/home/u/Projekte"]);
    expect(target.values).toEqual({
      "filesSystem.sidebarWidth": "300",
      "filesSystem.showHidden": "true",
      "filesSystem.viewMode": "list",
      "filesSystem.favorites": '["/home/u/Projekte"]',
    });
    const back = readSettings(target);
    expect([back.sidebarWidth, back.showHidden, back.viewMode, back.favorites]).toEqual([300, true, "list", ["/home/u/Projekte"]]);
  });

  it("reads defaults from a store that refuses access", () => {
    const refusing: KeyValueStore = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(readSettings(refusing).sidebarWidth).toBe(256);
    expect(() => writeSetting(refusing, "density", "large")).not.toThrow();
  });
});

describe("start path from the page address", () => {
  it.each([
    ["?path=%2Fhome%2Fu%2FProjekte", "/home/u/Projekte"],
    ["?path=%20%20%2Ftmp%20", "/tmp"],
    ["?path=%20%20%20", null],
    ["", null],
    [`?path=${"a".repeat(4096)}`, "a".repeat(4096)],
    [`?path=${"a".repeat(4097)}`, null],
    ["?path=%2Fa%09b", null],
    ["?path=%2Fa%C2%85b", null],
    ["?path=%2Fa%7Fb", null],
  ])("%s gives %s", (search, expected) => {
    expect(startPathFromQuery(search)).toBe(expected);
  });
});
