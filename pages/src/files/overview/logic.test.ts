import { afterEach, describe, expect, it, vi } from "vitest";

import type { IndexedFile, NewFilesResult } from "./insights";
import {
  addedTimeText,
  afterTrash,
  categoryChips,
  cleanupTrashNotice,
  dayGroupLabel,
  defaultCategory,
  filterNewFiles,
  greeting,
  groupByDay,
  groupHeading,
  keepListed,
  knownFolderLabels,
  locationText,
  newFilesTrashNotice,
  presentCategories,
  rangeStart,
  usedPercent,
} from "./logic";
import { ChangeReload, RELOAD_DELAY_MS } from "./reload";

// Local times, so that the tests hold in every time zone.
const now = new Date(2026, 11, 16, 10, 30);
const at = (days: number, hour = 9, minute = 0) => Math.floor(new Date(2026, 11, 16 - days, hour, minute).getTime() / 1000);
const file = (name: string, added: number, size = 100, folder = "/home/anna/Downloads"): IndexedFile => ({
  path: `${folder}/${name}`,
  name,
  size,
  added_at: added,
  modified_at: added,
});

describe("start page", () => {
  it.each([
    [0, "Guten Morgen"],
    [10, "Guten Morgen"],
    [11, "Hallo"],
    [17, "Hallo"],
    [18, "Guten Abend"],
    [23, "Guten Abend"],
  ])("greets at %d o'clock with %s", (hour, text) => {
    expect(greeting(hour)).toBe(text);
  });
});

describe("new files", () => {
  it.each([
    ["today", new Date(2026, 11, 16, 0, 1), Math.floor(new Date(2026, 11, 16).getTime() / 1000)],
    ["week", now, Math.floor(now.getTime() / 1000) - 7 * 86_400],
    ["month", now, Math.floor(now.getTime() / 1000) - 30 * 86_400],
  ] as const)("the range %s starts where it should", (range, clock, expected) => {
    expect(rangeStart(range, clock)).toBe(expected);
  });

  it.each([
    [at(0, 0, 1), "Heute"],
    [at(1, 23, 59), "Gestern"],
    [at(2), "Montag"],
    [at(6), "Donnerstag"],
    [at(7), "Letzte Woche"],
    [at(13), "Letzte Woche"],
    [at(14), "Dezember 2026"],
    [at(60), "Oktober 2026"],
    [at(-1), "Heute"],
  ])("a file added at %d belongs to %s", (seconds, label) => {
    expect(dayGroupLabel(seconds, now)).toBe(label);
  });

  it("groups consecutive files of one day and sums their sizes", () => {
    const files = [file("a", at(0, 10), 1024), file("b", at(0, 8), 512), file("c", at(1)), file("d", at(0, 1))];
    const groups = groupByDay(files, now);
    expect(groups.map((group) => [group.label, group.files.map((entry) => entry.name), groupHeading(group)])).toEqual([
      ["Heute", ["a", "b"], "2 Dateien · 1,5 KB"],
      ["Gestern", ["c"], "1 Datei · 100 B"],
      // Out of order as delivered: a group of its own.
      ["Heute", ["d"], "1 Datei · 100 B"],
    ]);
  });

  it.each([
    // Five days ago: its time of day; seven days ago: day and month.
    [Math.floor(now.getTime() / 1000) - 5 * 86_400, "10:30"],
    [Math.floor(now.getTime() / 1000) - 518_399, "10:30"],
    [Math.floor(now.getTime() / 1000) - 518_400, "10. Dez."],
    [Math.floor(now.getTime() / 1000) - 7 * 86_400, "9. Dez."],
  ])("a file added at %d shows %s", (seconds, text) => {
    expect(addedTimeText(seconds, now)).toBe(text);
  });

  it("counts categories in their order and filters by category and name", () => {
    const files = [file("b.PDF", 1), file("x.zip", 1), file("Foto.jpg", 1), file("c.pdf", 1), file("readme", 1)];
    expect(categoryChips(files)).toEqual([
      { label: "Bilder", count: 1 },
      { label: "Dokumente", count: 2 },
      { label: "Archive", count: 1 },
      { label: "Sonstige", count: 1 },
    ]);
    expect(filterNewFiles(files, "Dokumente", "").map((entry) => entry.name)).toEqual(["b.PDF", "c.pdf"]);
    expect(filterNewFiles(files, "all", "FO").map((entry) => entry.name)).toEqual(["Foto.jpg"]);
    expect(filterNewFiles(files, "Dokumente", "b").map((entry) => entry.name)).toEqual(["b.PDF"]);
  });

  it.each([
    ["moved files leave and the totals shrink", { moved: ["/home/anna/Downloads/a"], moved_bytes: 100, failures: [] }, ["b"], 9, 900],
    ["the totals never drop below zero", { moved: ["/home/anna/Downloads/a", "/home/anna/Downloads/b"], moved_bytes: 5_000, failures: [] }, [], 8, 0],
    ["nothing moved changes nothing", { moved: [], moved_bytes: 0, failures: [{ path: "/x", error: "e" }] }, ["a", "b"], 10, 1000],
  ])("after the recycle bin: %s", (_name, trash, names, count, bytes) => {
    const result: NewFilesResult = { since: 0, total_count: 10, total_bytes: 1000, files: [file("a", 1), file("b", 1)], roots: [] };
    const after = afterTrash(result, trash);
    expect([after.files.map((entry) => entry.name), after.total_count, after.total_bytes]).toEqual([names, count, bytes]);
  });

  it("tells about the moved file or lists the failures", () => {
    expect(newFilesTrashNotice("a.pdf", { moved: ["/a.pdf"], moved_bytes: 1, failures: [] })).toEqual({
      tone: "success",
      text: "„a.pdf“ liegt jetzt im Papierkorb.",
    });
    expect(
      newFilesTrashNotice("a.pdf", {
        moved: [],
        moved_bytes: 0,
        failures: [
          { path: "/a.pdf", error: "Keine Berechtigung" },
          { path: "/a.pdf", error: "Belegt" },
        ],
      }),
    ).toEqual({ tone: "error", text: "Keine Berechtigung · Belegt" });
  });
});

describe("locations", () => {
  const info = { drives: ["/"], shortcuts: { Home: "/home/anna", Downloads: "/home/anna/Downloads", Videos: "/home/anna/Videos" } };
  const labels = knownFolderLabels(info, false);

  it.each([
    ["/home/anna/Downloads/a.zip", ["/home/anna", "/home/anna/Downloads"], "Downloads"],
    ["/home/anna/Downloads/Rechnungen/2026/a.pdf", ["/home/anna/Downloads"], "Downloads › Rechnungen › 2026"],
    ["/home/anna/Projekte/a.txt", ["/home/anna", "/home/anna/Downloads"], "anna › Projekte"],
    ["/home/annabell/x.txt", ["/home/anna"], "home › annabell"],
    ["/srv/daten/tief/x.txt", ["/srv/daten"], "daten › tief"],
    ["/opt/a/b/c/x.txt", [], "b › c"],
    ["/home/anna/Q1\\Q2/x.pdf", ["/home/anna"], "anna › Q1\\Q2"],
    ["/home/anna\\b/x.pdf", ["/home/anna"], "home › anna\\b"],
  ])("%s lies in %j at %s", (path, roots, text) => {
    expect(locationText(path, roots, labels)).toBe(text);
  });

  it("labels the known folders and the personal folder by its name", () => {
    expect(Object.fromEntries(labels)).toEqual({ "/home/anna": "anna", "/home/anna/Downloads": "Downloads", "/home/anna/Videos": "Videos" });
    expect(knownFolderLabels(info, true).get("/home/anna/Videos")).toBe("Filme");
  });
});

describe("clean-up", () => {
  const category = (id: string, paths: string[]) => ({
    id,
    total_count: paths.length,
    total_bytes: 0,
    files: paths.map((path) => file(path, 1, 1, "/d")),
  });
  const overview = (categories: ReturnType<typeof category>[]) => ({
    volume: null,
    categories,
    potential_bytes: 0,
    potential_count: 0,
    roots: [],
    downloads: null,
    home: null,
  });

  it("orders the categories as the page does and picks large first", () => {
    const present = presentCategories(
      overview([category("screenshots", []), category("installers", []), category("large", []), category("unknown", [])]),
    );
    expect(present.map((entry) => entry.id)).toEqual(["large", "installers", "screenshots"]);
    expect(defaultCategory(present)).toBe("large");
    expect(defaultCategory(present.slice(1))).toBe("installers");
    expect(defaultCategory([])).toBeNull();
  });

  it("keeps selected paths across categories only while some category lists them", () => {
    const selection = new Map([
      ["/d/a", 5],
      ["/d/b", 7],
      ["/d/gone", 9],
    ]);
    const kept = keepListed(selection, overview([category("large", ["a"]), category("old_downloads", ["b", "c"])]));
    expect([...kept]).toEqual([
      ["/d/a", 5],
      ["/d/b", 7],
    ]);
  });

  it.each([
    [
      "all moved",
      { moved: ["/d/a", "/d/b"], moved_bytes: 1_572_864, failures: [] },
      { tone: "success", summary: "2 Dateien (1,5 MB) in den Papierkorb gelegt.", failures: [], offerTrash: true },
    ],
    [
      "some failed",
      { moved: ["/d/a"], moved_bytes: 10, failures: [{ path: "/d/b.iso", error: "Keine Berechtigung" }] },
      { tone: "success", summary: "1 Datei (10 B) in den Papierkorb gelegt.", failures: ["b.iso: Keine Berechtigung"], offerTrash: true },
    ],
    [
      "every file failed",
      {
        moved: [],
        moved_bytes: 0,
        failures: [
          { path: "/d/a", error: "x" },
          { path: "/d/b", error: "y" },
        ],
      },
      { tone: "error", summary: null, failures: ["a: x", "b: y"], offerTrash: false },
    ],
  ])("the notice when %s", (_name, trash, expected) => {
    expect(cleanupTrashNotice(trash)).toEqual(expected);
  });

  it.each([
    [100, 5, 95],
    [0, 0, 0],
    [100, 120, 0],
    [3, 1, 67],
  ])("a volume of %d with %d free is %d %% used", (total, free, percent) => {
    expect(usedPercent(total, free)).toBe(percent);
  });
});

describe("change-driven reload", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ["new files", RELOAD_DELAY_MS.newFiles, 1500],
    ["the volume", RELOAD_DELAY_MS.volume, 4000],
    ["the clean-up suggestions", RELOAD_DELAY_MS.cleanup, 3000],
  ])("reloads %s once, %d ms after the last change of a burst", (_name, delay, expected) => {
    expect(delay).toBe(expected);
    vi.useFakeTimers();
    const reload = vi.fn();
    const gate = new ChangeReload(reload, delay);
    gate.changed();
    vi.advanceTimersByTime(delay - 100);
    gate.changed();
    vi.advanceTimersByTime(delay - 1);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(delay * 3);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("reloads at once on a visit and drops the waiting reload", () => {
    vi.useFakeTimers();
    const reload = vi.fn();
    const gate = new ChangeReload(reload, 1500);
    gate.changed();
    gate.now();
    expect(reload).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(reload).toHaveBeenCalledTimes(1);
    gate.changed();
    gate.dispose();
    vi.advanceTimersByTime(5000);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
