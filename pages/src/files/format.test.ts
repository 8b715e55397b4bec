import { describe, expect, it } from "vitest";

import { categoryOf, driveLabel, extensionOf, formatRelativeTime, formatSize, lastComponent, listJoin, objectCount, parentFolder } from "./format";
import { displayName, isShortcutFile, splitName, wantsThumbnail } from "./names";

describe("display formats", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [1, "1 B"],
    [1023, "1.023 B"],
    [1024, "1 KB"],
    [1536, "1,5 KB"],
    [1.5 * 1024 ** 2, "1,5 MB"],
    [120 * 1024 ** 2, "120 MB"],
    [99.94 * 1024 ** 3, "99,9 GB"],
    [3 * 1024 ** 6, "3.072 PB"],
  ])("size %s is %s", (bytes, text) => {
    expect(formatSize(bytes).replace(/\u00a0/g, " ")).toBe(text);
  });

  it.each([
    [1, "1 Objekt"],
    [3, "3 Objekte"],
    [1000, "1.000 Objekte"],
  ])("count %s is %s", (count, text) => expect(objectCount(count)).toBe(text));

  it("writes times relative to today by calendar day", () => {
    const now = new Date(2026, 11, 16, 10, 0);
    const at = (days: number, hour: number, minute: number) => new Date(2026, 11, 16 - days, hour, minute).getTime() / 1000;
    expect(formatRelativeTime(0, now)).toBe("–");
    expect(formatRelativeTime(at(0, 8, 5), now)).toBe("Heute, 08:05");
    expect(formatRelativeTime(at(1, 23, 59), now)).toBe("Gestern, 23:59");
    expect(formatRelativeTime(at(2, 9, 30), now)).toMatch(/^Mo\.?, 09:30$/);
    expect(formatRelativeTime(at(7, 9, 30), now)).toMatch(/^9\. Dez\.? 2026$/);
  });

  it.each([
    ["report.PDF", "pdf", "Dokumente"],
    [".bashrc", "", "Sonstige"],
    ["archive.tar.gz", "gz", "Archive"],
    ["photo.HEIC", "heic", "Bilder"],
    ["setup.AppImage", "appimage", "Installer"],
    ["main.rs", "rs", "Code"],
    ["noext", "", "Sonstige"],
  ])("%s has extension %j and category %s", (name, extension, category) => {
    expect(extensionOf(name)).toBe(extension);
    expect(categoryOf(name)).toBe(category);
  });

  it.each([
    ["/home/u/a.txt", "/home/u"],
    ["/a", "/"],
    ["name", "name"],
    // "\\" is a character of a name here.
    ["/home/u/Dokumente/Q1\\Q2.pdf", "/home/u/Dokumente"],
    ["/home/u/a\\b\\c", "/home/u"],
    ["C:\\name", "C:\\name"],
  ])("parent of %s is %s", (path, parent) => expect(parentFolder(path)).toBe(parent));

  it.each([
    ["/home/u/Dokumente/Q1\\Q2.pdf", "Q1\\Q2.pdf"],
    ["/home/u/Q1\\", "Q1\\"],
    ["/home/u/", "u"],
    ["/", "/"],
  ])("last component of %s is %s", (path, last) => expect(lastComponent(path)).toBe(last));

  it.each([
    ["/", false, "System"],
    ["/", true, "Macintosh HD"],
    ["D:", false, "Laufwerk D:"],
    ["D:\\", false, "Laufwerk D:"],
    ["/media/u/USB STICK", false, "USB STICK"],
  ])("drive %s (mac %s) is %s", (path, mac, label) => expect(driveLabel(path, mac)).toBe(label));

  it.each([
    [[], ""],
    [["a"], "a"],
    [["a", "b"], "a und b"],
    [["a", "b", "c"], "a, b und c"],
  ])("joins %j as %s", (items, text) => expect(listJoin(items)).toBe(text));
});

describe("item names", () => {
  it.each([
    ["archive.tar.gz", false, "archive", ".TAR.GZ"],
    ["Backup.TAR.ZST", false, "Backup", ".TAR.ZST"],
    [".bashrc", false, ".bashrc", ""],
    ["report.", false, "report.", ""],
    ["photo.jpeg", false, "photo", ".JPEG"],
    ["folder.d", true, "folder.d", ""],
  ])("%s (folder %s) shows %s with badge %j", (name, folder, base, badge) => {
    expect(splitName(name, folder)).toEqual({ base, badge });
  });

  it("cuts a long name in the middle and keeps its end visible", () => {
    const name = "Quartalsbericht_2026_final_v3.pdf";
    expect(displayName(name, false, "other")).toEqual({ base: "Quartalsberic…6_final_v3", badge: ".PDF" });
    expect(displayName(name, false, "grid")).toEqual({ base: "Quartals…al_v3", badge: ".PDF" });
    expect(displayName("kurz.txt", false, "other").base).toBe("kurz");
    const thirty = "abcdefghijklmnopqrstuvwxyz0123";
    const shown = displayName(thirty, true, "other").base;
    expect(shown.endsWith("uvwxyz0123")).toBe(true);
    expect(shown.startsWith("abc")).toBe(true);
    expect(shown).toContain("…");
    expect(Array.from(shown).length).toBe(24);
  });

  it.each([
    ["Link.LNK", true],
    ["site.url", true],
    ["a.website", true],
    ["a.lnkx", false],
  ])("%s is a shortcut: %s", (name, shortcut) => expect(isShortcutFile(name)).toBe(shortcut));

  it.each([
    ["a.JPG", 1000, false, true],
    ["a.jpg", 52_428_800, false, true],
    ["a.jpg", 60 * 1024 * 1024, false, false],
    ["a.pdf", 10, false, false],
    ["pics.png", 0, true, false],
    ["a.avif", 5, false, true],
  ])("%s of %s bytes (folder %s) wants a thumbnail: %s", (name, size, folder, wanted) => {
    expect(wantsThumbnail(name, size, folder)).toBe(wanted);
  });
});
