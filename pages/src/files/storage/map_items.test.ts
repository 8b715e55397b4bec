import { describe, expect, it } from "vitest";

import {
  analyseVolumes,
  capTiles,
  colourToken,
  fileItems,
  folderItems,
  isDriveRoot,
  KEPT_TILES,
  legend,
  OTHER_ID,
  OTHER_NAME,
  type MapItem,
  type StorageAnalysis,
} from "./map_items";

function analysis(root: string, overrides: Partial<StorageAnalysis> = {}): StorageAnalysis {
  return { root, total_bytes: 0, file_count: 0, skipped: 0, truncated: false, buckets: [], tiles: [], ...overrides };
}

const file = (index: number, bytes: number): MapItem => ({
  id: `f${index}`,
  name: `f${index}.bin`,
  path: `/d/f${index}.bin`,
  bytes,
  fileCount: 1,
  extension: "bin",
  directory: false,
});

describe("map items", () => {
  it("builds file tiles of every answer with ids by root, path or name, and index", () => {
    const answers = [
      analysis("/a", {
        tiles: [
          { path: "/a/x.pdf", name: "x.pdf", bytes: 10, file_count: 1, extension: "pdf" },
          { path: null, name: "Kleine Dateien", bytes: 4, file_count: 30, extension: "other" },
        ],
      }),
      analysis("/b", { tiles: [{ path: "/b/y", name: "y", bytes: 3, file_count: 1, extension: "(none)" }] }),
    ];
    expect(fileItems(answers)).toEqual([
      { id: "/a:/a/x.pdf:0", name: "x.pdf", path: "/a/x.pdf", bytes: 10, fileCount: 1, extension: "pdf", directory: false },
      { id: "/a:Kleine Dateien:1", name: "Kleine Dateien", bytes: 4, fileCount: 30, extension: "other", directory: false },
      { id: "/b:/b/y:0", name: "y", path: "/b/y", bytes: 3, fileCount: 1, extension: "(none)", directory: false },
    ]);
  });

  it("builds folder items from the first answer's buckets, or one per volume", () => {
    const first = analysis("/home/anna", {
      total_bytes: 90,
      file_count: 5,
      buckets: [
        { path: "/home/anna/Bilder", name: "Bilder", bytes: 50, file_count: 3, is_directory: true },
        { path: "/home/anna/Notiz.TXT", name: "Notiz.TXT", bytes: 30, file_count: 1, is_directory: false },
        { path: "/home/anna/.bashrc", name: ".bashrc", bytes: 8, file_count: 1, is_directory: false },
        { path: "/home/anna/Makefile", name: "Makefile", bytes: 2, file_count: 1, is_directory: false },
      ],
    });
    const second = analysis("/media/usb", {
      total_bytes: 40,
      file_count: 2,
      buckets: [{ path: "/media/usb/x", name: "x", bytes: 40, file_count: 2, is_directory: true }],
    });
    expect(folderItems([first, second], "folder").map((item) => [item.name, item.extension, item.directory])).toEqual([
      ["Bilder", "folder", true],
      ["Notiz.TXT", "txt", false],
      [".bashrc", "(none)", false],
      ["Makefile", "(none)", false],
    ]);
    expect(folderItems([first, second], "all")).toEqual([
      { id: "/home/anna", name: "/home/anna", path: "/home/anna", bytes: 90, fileCount: 5, extension: "folder", directory: true },
      { id: "/media/usb", name: "/media/usb", path: "/media/usb", bytes: 40, fileCount: 2, extension: "folder", directory: true },
    ]);
    expect(folderItems([], "folder")).toEqual([]);
  });

  it.each([
    [1_099, 1_099, false],
    [1_100, 1_100, false],
    [1_101, 1_100, true],
    [2_000, 1_100, true],
  ])("%d file tiles become %d items (rest tile %s)", (count, shown, rest) => {
    // Sizes in a shuffled order so that the kept ones must be picked by size.
    const tiles = Array.from({ length: count }, (_, index) => file(index, 1 + ((index * 7_919) % count)));
    const items = capTiles(tiles);
    expect(items).toHaveLength(shown);
    expect(items.some((item) => item.id === OTHER_ID)).toBe(rest);
    if (!rest) return;
    const sorted = [...tiles].sort((a, b) => b.bytes - a.bytes);
    const kept = items.slice(0, KEPT_TILES);
    expect(kept.map((item) => item.bytes)).toEqual(sorted.slice(0, KEPT_TILES).map((item) => item.bytes));
    const other = items[KEPT_TILES];
    const restTiles = sorted.slice(KEPT_TILES);
    expect(other).toEqual({
      id: OTHER_ID,
      name: OTHER_NAME,
      bytes: restTiles.reduce((sum, item) => sum + item.bytes, 0),
      fileCount: restTiles.length,
      extension: "other",
      directory: false,
    });
    // Nothing is lost: the map still sums to what was analysed.
    expect(items.reduce((sum, item) => sum + item.bytes, 0)).toBe(tiles.reduce((sum, item) => sum + item.bytes, 0));
  });

  it.each([
    ["folder", "chart-4"],
    ["pdf", "destructive"],
    ["PDF", "destructive"],
    ["png", "chart-1"],
    ["jpeg", "chart-1"],
    ["mkv", "chart-3"],
    ["dmg", "chart-5"],
    ["docx", "info"],
    ["xlsx", "chart-2"],
    ["txt", "success"],
    // d, a, t: (0·31 + 100) mod 5 = 0, (0·31 + 97) mod 5 = 2, (2·31 + 116) mod 5 = 3.
    ["dat", "chart-4"],
    ["", "chart-1"],
    ["a", "chart-3"],
    ["(none)", "chart-4"],
  ])("the kind %j is drawn in %s", (extension, token) => {
    expect(colourToken(extension)).toBe(token);
  });

  it("lists the eight kinds with the most bytes with their labels", () => {
    const items: MapItem[] = [
      { ...file(0, 5), extension: "folder" },
      { ...file(1, 3), extension: "(none)" },
      ...["a", "b", "c", "d", "e", "f", "g", "h"].map((extension, index) => ({ ...file(index + 2, 10 + index), extension })),
      { ...file(20, 2), extension: "a" },
    ];
    const entries = legend(items);
    expect(entries).toHaveLength(8);
    expect(entries.map((entry) => [entry.label, entry.bytes])).toEqual([
      [".h", 17],
      [".g", 16],
      [".f", 15],
      [".e", 14],
      [".d", 13],
      [".a", 12],
      [".c", 12],
      [".b", 11],
    ]);
    expect(legend(items.slice(0, 2)).map((entry) => entry.label)).toEqual(["Ordner", "Ohne Endung"]);
  });

  it.each([
    ["/", true],
    ["C:\\", true],
    ["d:", true],
    ["/home", false],
    ["C:\\Users", false],
  ])("%j is a drive root: %s", (path, expected) => {
    expect(isDriveRoot(path)).toBe(expected);
  });
});

describe("analysing all volumes", () => {
  const run = (drives: string[], failing: Record<string, string>) => {
    const progress: string[] = [];
    const shown: number[] = [];
    const done = analyseVolumes(
      drives,
      async (drive) => {
        if (failing[drive] !== undefined) throw failing[drive];
        return analysis(drive);
      },
      String,
      { current: () => true, progress: (text) => progress.push(text), answer: (answers) => shown.push(answers.length) },
    );
    return done.then((result) => ({ ...result, roots: result.answers.map((answer) => answer.root), progress, shown }));
  };

  it("shows the volumes that worked and warns about the one that failed", async () => {
    const result = await run(["/", "/media/a", "/media/b", "/"], { "/media/a": "Keine Berechtigung" });
    expect(result.roots).toEqual(["/", "/media/b"]);
    expect(result.error).toBeNull();
    expect(result.warning).toBe("1 Volume konnte nicht analysiert werden: /media/a: Keine Berechtigung");
    expect(result.progress).toEqual(["Analysiere Volume 1 von 3: /", "Analysiere Volume 2 von 3: /media/a", "Analysiere Volume 3 von 3: /media/b"]);
    expect(result.shown).toEqual([1, 2]);
  });

  it.each([
    [["/a", "/b", "/c"], { "/a": "x", "/b": "y" }, null, "2 Volumes konnten nicht analysiert werden: /a: x; /b: y"],
    [["/a", "/b"], { "/a": "x", "/b": "y" }, "/a: x\n/b: y", null],
    [[" ", ""], {}, "Es wurden keine eingebundenen Volumes gefunden.", null],
  ])("drives %j with failures %j", async (drives, failing, error, warning) => {
    const result = await run(drives, failing);
    expect([result.error, result.warning]).toEqual([error, warning]);
  });

  it("stops when a newer run has started and drops the late answer", async () => {
    let current = true;
    const answered: number[] = [];
    const result = await analyseVolumes(
      ["/a", "/b"],
      async (drive) => {
        current = false;
        return analysis(drive);
      },
      String,
      { current: () => current, progress: () => {}, answer: (answers) => answered.push(answers.length) },
    );
    expect(result.answers).toEqual([]);
    expect(answered).toEqual([]);
  });
});
