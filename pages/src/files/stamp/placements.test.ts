import { describe, expect, it } from "vitest";

import { fitPage, keyOnStamp, moveTo, pageFraction, place, rotationFromSlider, scaleFromSlider, setAllPages, shownOnPage } from "./placements";

const one = place([], 1, "s", 0, 0.5, 0.5);

describe("placed stamps", () => {
  it.each([
    [0.123456, 0.1235],
    [-0.2, 0],
    [1.7, 1],
    [Number.NaN, 0],
    [0.99995, 1],
  ])("the page fraction %d is kept as %d", (value, expected) => {
    expect(pageFraction(value)).toBe(expected);
  });

  it("places a stamp at scale 1, unturned, on its page only", () => {
    expect(place([], 7, "id", 2, 0.33333, 1.2)).toEqual([
      { key: 7, stampId: "id", page: 2, allPages: false, x: 0.3333, y: 1, scale: 1, rotation: 0 },
    ]);
  });

  it.each([
    ["ArrowLeft", false, { x: 0.49, y: 0.5 }],
    ["ArrowRight", true, { x: 0.55, y: 0.5 }],
    ["ArrowUp", false, { x: 0.5, y: 0.49 }],
    ["ArrowDown", true, { x: 0.5, y: 0.55 }],
  ])("%s (Shift %s) moves it to %j", (key, shift, expected) => {
    const [moved] = keyOnStamp(one, 1, key, shift)!;
    expect({ x: moved!.x, y: moved!.y }).toEqual(expected);
  });

  it("keeps a stamp moved by keys on the page", () => {
    const atEdge = moveTo(one, 1, 0.98, 0.01);
    const [moved] = keyOnStamp(keyOnStamp(atEdge, 1, "ArrowRight", true)!, 1, "ArrowUp", true)!;
    expect({ x: moved!.x, y: moved!.y }).toEqual({ x: 1, y: 0 });
  });

  it.each([
    [2.5, "+", 10, 3],
    [0.5, "-", 10, 0.3],
    [1, "+", 3, 1.3],
    [1, "-", 2, 0.8],
  ])("scale %d after pressing %s %i times is %d", (start, key, times, expected) => {
    let list = one.map((placement) => ({ ...placement, scale: start }));
    for (let index = 0; index < times; index++) list = keyOnStamp(list, 1, key, false)!;
    expect(list[0]!.scale).toBe(expected);
  });

  it.each(["Delete", "Backspace"])("%s removes it", (key) => {
    expect(keyOnStamp(one, 1, key, false)).toEqual([]);
  });

  it("ignores other keys", () => {
    expect(keyOnStamp(one, 1, "a", false)).toBeNull();
  });

  it.each([
    [150, 1.5],
    [152.4, 1.52],
    [10, 0.3],
    [900, 3],
  ])("the size slider at %d is scale %d", (value, scale) => {
    expect(scaleFromSlider(value)).toBe(scale);
  });

  it.each([
    [12.4, 12],
    [-80, -45],
    [60, 45],
  ])("the turn slider at %d is %d°", (value, degrees) => {
    expect(rotationFromSlider(value)).toBe(degrees);
  });

  it("moves a stamp set on all pages to the shown page and draws only that page's stamps", () => {
    const list = place(place([], 1, "a", 0, 0.1, 0.1), 2, "b", 1, 0.2, 0.2);
    const everywhere = setAllPages(list, 1, true, 3);
    expect(everywhere[0]).toMatchObject({ allPages: true, page: 3 });
    expect(shownOnPage(everywhere, 1).map((placement) => placement.key)).toEqual([1, 2]);
    const back = setAllPages(everywhere, 1, false, 2);
    expect(shownOnPage(back, 1).map((placement) => placement.key)).toEqual([2]);
    expect(shownOnPage(back, 2).map((placement) => placement.key)).toEqual([1]);
  });

  it.each([
    [
      { width: 824, height: 624 },
      { width: 600, height: 800 },
      { width: 450, height: 600 },
    ],
    [
      { width: 1024, height: 524 },
      { width: 842, height: 595 },
      { width: 707, height: 500 },
    ],
    [
      { width: 10, height: 10 },
      { width: 600, height: 800 },
      { width: 0, height: 0 },
    ],
  ])("in a %j view a %j page is drawn %j", (area, page, expected) => {
    expect(fitPage(area, page)).toEqual(expected);
  });
});
