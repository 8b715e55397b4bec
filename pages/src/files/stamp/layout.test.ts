import { describe, expect, it } from "vitest";

import { applyMatrix, layoutStamp, placementMatrix, strokePath, type StampContent } from "./layout";
import { advanceWidth, isEncodable, textWidth } from "./metrics";

const content = (overrides: Partial<StampContent>): StampContent => ({
  title: "",
  subtitle: "",
  meta: "",
  shape: "rectangle",
  border: "none",
  picture: null,
  ...overrides,
});

describe("font metrics", () => {
  it.each([
    // character, regular, bold (1/1000 em)
    ["A", 667, 722],
    ["i", 222, 278],
    [" ", 278, 278],
    ["Ü", 722, 722],
    ["€", 556, 556],
    ["…", 1000, 1000],
    // outside the table: measured as "?"
    ["✓", 556, 611],
    ["М", 556, 611],
  ])("%s is %i regular and %i bold", (character, regular, bold) => {
    expect(advanceWidth(character, false)).toBe(regular);
    expect(advanceWidth(character, true)).toBe(bold);
  });

  it("sums advances without kerning", () => {
    // A and V kern in the font program; the written text shows plain advances.
    expect(textWidth("AV", 10, false)).toBeCloseTo(13.34, 10);
  });

  it.each([
    ["a", true],
    ["ß", true],
    ["Œ", true],
    ["€", true],
    ["\u00a0", true],
    ["ł", false],
    ["\u0301", false],
    ["✓", false],
    ["\n", false],
    ["😀", false],
  ])("%j encodable: %s", (character, expected) => {
    expect(isEncodable(character)).toBe(expected);
  });
});

describe("stamp layout", () => {
  // GEPRÜFT in Helvetica-Bold: 778 + 667 + 667 + 722 + 722 + 611 + 611 = 4778.
  const geprueftWidth = (4778 / 1000) * 18;

  it.each([
    ["single-border title", content({ title: "GEPRÜFT", border: "single" }), geprueftWidth + 2 * (12 + 2.2), 0.9249999999999999 * 18 + 2 * (8 + 2.2)],
    ["double-border title", content({ title: "GEPRÜFT", border: "double" }), geprueftWidth + 2 * (12 + 5), 0.9249999999999999 * 18 + 2 * (8 + 5)],
    ["empty oval", content({ shape: "oval" }), 56, 33.6],
    ["empty oval, single border", content({ shape: "oval", border: "single" }), 56, 33.6],
    ["empty rectangle", content({}), 56, 24],
    ["short meta line only", content({ meta: "x" }), 56, 24],
    ["oval with title", content({ title: "GEPRÜFT", shape: "oval" }), (geprueftWidth + 24) * Math.SQRT2, (0.9249999999999999 * 18 + 16) * Math.SQRT2],
    [
      "title, subtitle and meta",
      content({ title: "OK", subtitle: "Buchhaltung", meta: "16.12.2026" }),
      textWidth("Buchhaltung", 9, false) > textWidth("OK", 18, true) ? textWidth("Buchhaltung", 9, false) + 24 : textWidth("OK", 18, true) + 24,
      0.9249999999999999 * (18 + 9 + 8) + 2 * 3.5 + 16,
    ],
  ])("%s is sized from its content", (_label, stamp, width, height) => {
    const layout = layoutStamp(stamp);
    expect(layout.width).toBeCloseTo(width, 9);
    expect(layout.height).toBeCloseTo(height, 9);
  });

  it("stacks the items from the top with their baselines and centres each line", () => {
    const layout = layoutStamp(content({ title: "GEPRÜFT", subtitle: "Abteilung", meta: "16.12.2026", border: "single" }));
    const heights = [18, 9, 8].map((size) => 0.9249999999999999 * size);
    const contentHeight = heights[0]! + heights[1]! + heights[2]! + 7;
    let cursor = (layout.height + contentHeight) / 2;
    expect(layout.lines.map((line) => [line.text, line.size, line.bold])).toEqual([
      ["GEPRÜFT", 18, true],
      ["Abteilung", 9, false],
      ["16.12.2026", 8, false],
    ]);
    layout.lines.forEach((line, index) => {
      expect(line.baseline).toBeCloseTo(cursor - 0.718 * line.size, 9);
      expect(line.x).toBeCloseTo((layout.width - line.width) / 2, 9);
      cursor -= heights[index]! + 3.5;
    });
  });

  it.each([
    // picture pixels, with text, expected picture size
    [{ width: 200, height: 100 }, true, 56, 28],
    [{ width: 200, height: 100 }, false, 112, 56],
    [{ width: 1000, height: 100 }, true, 150, 15],
    [{ width: 1000, height: 100 }, false, 150, 15],
  ])("a %j picture (text: %s) is drawn %d × %d", (picture, withText, width, height) => {
    const layout = layoutStamp(content({ picture, title: withText ? "A" : "" }));
    expect(layout.picture?.width).toBeCloseTo(width, 9);
    expect(layout.picture?.height).toBeCloseTo(height, 9);
    expect(layout.picture!.x).toBeCloseTo((layout.width - width) / 2, 9);
    if (withText) {
      // The picture sits on top; the title follows one gap below.
      const contentHeight = height + 3.5 + 0.9249999999999999 * 18;
      const top = (layout.height + contentHeight) / 2;
      expect(layout.picture!.y).toBeCloseTo(top - height, 9);
      expect(layout.lines[0]!.baseline).toBeCloseTo(top - height - 3.5 - 0.718 * 18, 9);
    }
  });

  it("leaves out a picture without a size", () => {
    expect(layoutStamp(content({ picture: { width: 0, height: 10 }, title: "A" })).picture).toBeNull();
  });

  it.each([
    ["single", "rounded", [[1.1, 2.2, 7]]],
    [
      "double",
      "rounded",
      [
        [1.1, 2.2, 7],
        [4.6, 0.8, 3.5],
      ],
    ],
    [
      "double",
      "rectangle",
      [
        [1.1, 2.2, 0],
        [4.6, 0.8, 0],
      ],
    ],
    ["none", "rounded", []],
  ] as const)("a %s border on a %s stamp has the strokes %j", (border, shape, strokes) => {
    const layout = layoutStamp(content({ title: "A", border, shape }));
    expect(layout.strokes.map((line) => [line.inset, line.width, Math.round(line.radius * 1e9) / 1e9])).toEqual(strokes);
  });

  it("draws a rounded stroke as four lines and four arcs inside its inset", () => {
    const layout = layoutStamp(content({ title: "GEPRÜFT", border: "single", shape: "rounded" }));
    const path = strokePath(layout, layout.strokes[0]!);
    expect(path.filter((step) => step.op === "line")).toHaveLength(4);
    expect(path.filter((step) => step.op === "curve")).toHaveLength(4);
    const xs = path.flatMap((step) => ("x" in step ? [step.x] : []));
    const ys = path.flatMap((step) => ("y" in step ? [step.y] : []));
    expect(Math.min(...xs)).toBeCloseTo(1.1, 9);
    expect(Math.max(...xs)).toBeCloseTo(layout.width - 1.1, 9);
    expect(Math.min(...ys)).toBeCloseTo(1.1, 9);
    expect(Math.max(...ys)).toBeCloseTo(layout.height - 1.1, 9);
  });

  it("limits the corner radius to half of the shorter side", () => {
    const layout = { width: 56, height: 6, shape: "rounded" as const, strokes: [], picture: null, lines: [] };
    const path = strokePath(layout, { inset: 1, width: 1, radius: 7 });
    // Radius 2 (half of 4): the first line starts 2 in from the left.
    expect(path[0]).toEqual({ op: "move", x: 3, y: 1 });
  });
});

describe("placement matrix", () => {
  const stamp = { width: 100, height: 40 };
  const portrait = { x: 0, y: 0, width: 600, height: 800 };

  it.each([0, 90, 180, 270, -90, 450])("puts a stamp in the centre of a page rotated by %i° into the page's centre", (rotation) => {
    const matrix = placementMatrix({ ...portrait, rotation }, stamp, { x: 0.5, y: 0.5, scale: 1, rotation: 0 });
    const [x, y] = applyMatrix(matrix, stamp.width / 2, stamp.height / 2);
    expect(x).toBeCloseTo(300, 9);
    expect(y).toBeCloseTo(400, 9);
  });

  it.each([
    // page rotation, where the seen top-left corner lies on the unrotated page, the direction the
    // stamp's own x axis points in on the unrotated page (reading direction as seen)
    [0, [0, 800], [1, 0]],
    [90, [0, 0], [0, 1]],
    [180, [600, 0], [-1, 0]],
    [270, [600, 800], [0, -1]],
  ] as const)("on a page rotated by %i° the seen top-left is %j and text runs along %j", (rotation, corner, along) => {
    const frame = { ...portrait, rotation };
    const atCorner = placementMatrix(frame, stamp, { x: 0, y: 0, scale: 1, rotation: 0 });
    const [x, y] = applyMatrix(atCorner, stamp.width / 2, stamp.height / 2);
    expect([x, y].map((value) => Math.round(value * 1e9) / 1e9)).toEqual(corner.map((value) => value + 0));
    const [x0, y0] = applyMatrix(atCorner, 0, 0);
    const [x1, y1] = applyMatrix(atCorner, 1, 0);
    expect([x1 - x0, y1 - y0].map((value) => Math.round(value * 1e9) / 1e9 + 0)).toEqual([...along]);
  });

  it("honours the crop box origin, the scale and a clockwise rotation", () => {
    const frame = { x: 50, y: 20, width: 500, height: 700, rotation: 0 };
    const matrix = placementMatrix(frame, stamp, { x: 0.25, y: 0.75, scale: 2, rotation: 90 });
    // The centre lands a quarter across and a quarter up the crop box.
    const [cx, cy] = applyMatrix(matrix, 50, 20);
    expect(cx).toBeCloseTo(50 + 125, 9);
    expect(cy).toBeCloseTo(20 + 175, 9);
    // Turned clockwise by 90°: the stamp's right edge points down, twice as long.
    const [rx, ry] = applyMatrix(matrix, 100, 20);
    expect(rx).toBeCloseTo(175, 9);
    expect(ry).toBeCloseTo(195 - 100, 9);
  });
});
