import { describe, expect, it } from "vitest";

import { insetRect, showsName, showsSize, squarify, worstRatio, type Placed } from "./squarify";

const items = (...bytes: number[]) => bytes.map((value, index) => ({ id: `i${index}`, bytes: value }));
const round = (placed: Placed<{ id: string }>[]) =>
  placed.map((tile) => [tile.item.id, +tile.x.toFixed(3), +tile.y.toFixed(3), +tile.width.toFixed(3), +tile.height.toFixed(3)]);

describe("squarified layout", () => {
  it.each([
    [
      "two equal items in a square form one full-width column",
      items(5, 5),
      100,
      100,
      [
        ["i0", 0, 0, 100, 50],
        ["i1", 0, 50, 100, 50],
      ],
    ],
    ["one item fills the container", items(7), 300, 120, [["i0", 0, 0, 300, 120]]],
    // 6, 6, 4, 3, 2, 2, 1 in 6 × 4: the classic example; the first row is a column of two.
    [
      "a wide container starts with a column on the left",
      items(6, 6, 4, 3, 2, 2, 1),
      6,
      4,
      [
        ["i0", 0, 0, 3, 2],
        ["i1", 0, 2, 3, 2],
        ["i2", 3, 0, 1.714, 2.333],
        ["i3", 4.714, 0, 1.286, 2.333],
        ["i4", 3, 2.333, 1.2, 1.667],
        ["i5", 4.2, 2.333, 1.2, 1.667],
        ["i6", 5.4, 2.333, 0.6, 1.667],
      ],
    ],
    [
      "a tall container starts with a strip at the top",
      items(1, 1),
      50,
      200,
      [
        ["i0", 0, 0, 50, 100],
        ["i1", 0, 100, 50, 100],
      ],
    ],
  ])("%s", (_name, input, width, height, expected) => {
    expect(round(squarify(input, width, height))).toEqual(expected);
  });

  it.each([
    ["no items", [], 100, 100],
    ["only empty sizes", items(0, 0), 100, 100],
    ["negative sizes", items(-5), 100, 100],
    ["no width", items(3), 0, 100],
    ["no height", items(3), 100, 0],
    ["negative height", items(3), 100, -10],
  ])("has no layout with %s", (_name, input, width, height) => {
    expect(squarify(input, width, height)).toEqual([]);
  });

  it("drops empty items and orders the rest largest first, whatever the input order", () => {
    const placed = squarify(items(1, 0, 9, 4, 0, 4), 200, 100);
    expect(placed.map((tile) => tile.item.id)).toEqual(["i2", "i3", "i5", "i0"]);
  });

  it.each([
    [[3, 1], 400, 300],
    [[10, 9, 8, 1, 1, 1, 0.5], 640, 340],
    [Array.from({ length: 60 }, (_, index) => 1 + ((index * 7919) % 97)), 1013, 347],
    [Array.from({ length: 500 }, (_, index) => 500 - index), 777, 341],
    [[1e12, 1, 1, 1], 300, 300],
  ])("areas follow the bytes and every tile stays inside the container (%#)", (sizes, width, height) => {
    const placed = squarify(items(...sizes), width, height);
    const total = sizes.reduce((sum, value) => sum + value, 0);
    expect(placed).toHaveLength(sizes.length);
    let covered = 0;
    for (const tile of placed) {
      const expectedArea = (tile.item.bytes / total) * width * height;
      expect(tile.width * tile.height).toBeCloseTo(expectedArea, 3);
      covered += tile.width * tile.height;
      // Rounding never carries a tile past the right or bottom edge.
      expect(tile.x).toBeGreaterThanOrEqual(0);
      expect(tile.y).toBeGreaterThanOrEqual(0);
      expect(tile.x + tile.width).toBeLessThanOrEqual(width + 1e-9);
      expect(tile.y + tile.height).toBeLessThanOrEqual(height + 1e-9);
    }
    expect(covered).toBeCloseTo(width * height, 3);
    // No gap is left at the right or bottom edge either.
    expect(Math.max(...placed.map((tile) => tile.x + tile.width))).toBeCloseTo(width, 9);
    expect(Math.max(...placed.map((tile) => tile.y + tile.height))).toBeCloseTo(height, 9);
  });

  it("keeps tiles closer to square than slicing in one direction would", () => {
    const sizes = Array.from({ length: 40 }, (_, index) => 40 - index);
    const placed = squarify(items(...sizes), 800, 400);
    const ratios = placed.map((tile) => Math.max(tile.width / tile.height, tile.height / tile.width));
    const mean = ratios.reduce((sum, value) => sum + value, 0) / ratios.length;
    // Slicing 40 strips across 800 px gives ratios of 20 and more.
    expect(mean).toBeLessThan(3);
    expect(Math.max(...ratios)).toBeLessThan(8);
  });

  it.each([
    [[], 10, Infinity],
    [[4], 0, Infinity],
    [[4, 0], 2, Infinity],
    [[4], 2, 1],
    [[2, 2], 2, 2],
    [[8, 2], 5, Math.max((25 * 8) / 100, 100 / (25 * 2))],
  ])("worst ratio of %j along %d", (areas, side, expected) => {
    expect(worstRatio(areas, side)).toBe(expected);
  });

  it.each([
    [
      { x: 10, y: 20, width: 100, height: 50 },
      { x: 11, y: 21, width: 98, height: 48 },
    ],
    [
      { x: 0, y: 0, width: 1.5, height: 0.5 },
      { x: 1, y: 1, width: 0, height: 0 },
    ],
  ])("insets %j by a pixel on every side", (rect, expected) => {
    expect(insetRect(rect)).toEqual(expected);
  });

  it.each([
    [75, 40, false, false],
    [76, 34, true, false],
    [76, 33, false, false],
    [96, 55, true, false],
    [96, 56, true, true],
    [95, 80, true, false],
  ])("a %d × %d tile shows its name %s and its size %s", (width, height, name, size) => {
    const rect = { x: 0, y: 0, width, height };
    expect([showsName(rect), showsSize(rect)]).toEqual([name, size]);
  });
});
