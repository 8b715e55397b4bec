import { describe, expect, it } from "vitest";

import { badgeText, volumeLevel } from "./Sidebar";
import { errorHeading } from "./Toasts";
import { statusText } from "./Toolbar";

describe("page texts", () => {
  it.each([
    [0, 7, false, 0, "7 Objekte"],
    [0, 1, false, 0, "1 Objekt"],
    [1, 7, false, 0, "1 Objekt ausgewählt"],
    [1200, 1500, false, 0, "1.200 Objekte ausgewählt"],
    [0, 20, true, 1345, "20 angezeigt · 1.345 Treffer"],
  ])("status with %s selected of %s (searching %s, %s hits)", (selected, shown, searching, total, text) => {
    expect(statusText(selected, shown, searching, total)).toBe(text);
  });

  it.each([
    [0, 0, "Wird geladen…"],
    [0, 7, "7 Objekte"],
    [2, 0, "2 Objekte ausgewählt"],
  ])("status while loading with %s selected of %s", (selected, shown, text) => {
    expect(statusText(selected, shown, false, 0, true)).toBe(text);
  });

  it.each([
    [1, "Ein Vorgang ist fehlgeschlagen"],
    [3, "3 Vorgänge sind fehlgeschlagen"],
  ])("%s errors are headed %s", (count, text) => expect(errorHeading(count)).toBe(text));

  it.each([
    [99, "99"],
    [100, "99+"],
    [150, "99+"],
  ])("a badge of %s reads %s", (count, text) => expect(badgeText(count)).toBe(text));

  it.each([
    [100, 50, 0.5, "ok"],
    [100, 15, 0.85, "ok"],
    [100, 14, 0.86, "low"],
    [100, 7, 0.93, "low"],
    [100, 6, 0.94, "critical"],
    [0, 0, 0, "ok"],
    [100, 120, 0, "ok"],
  ])("a volume of %s with %s free is used %s and %s", (total, available, ratio, level) => {
    const gauge = volumeLevel({ name: "System", mount_point: "/", total_bytes: total, available_bytes: available });
    expect(gauge.ratio).toBeCloseTo(ratio);
    expect(gauge.level).toBe(level);
  });
});
