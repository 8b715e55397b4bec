import { describe, expect, it } from "vitest";

import { labelPlacement, labelSide, layoutRing, springDuration, springSamples, type RingArea } from "./layout";

// A ring opening to the left of a ball 44 pixels from the window's right edge.
const leftOf = (width: number, height: number): RingArea => ({ direction: "left", orbX: width - 44, orbY: height / 2, width, height });

describe("ring layout", () => {
  it.each([
    [8, 134, 180],
    [4, 104, 102],
    [1, 104, 180],
    [14, 224, 180],
  ])("lays %s items out at radius %s over %s degrees in a 460 x 720 window", (n, radius, span) => {
    const layout = layoutRing(n, leftOf(460, 720));
    expect([layout.radius, layout.span, layout.offset]).toEqual([radius, span, 0]);
    for (const p of layout.points) {
      expect(Math.hypot(p.x - 416, p.y - 360)).toBeCloseTo(radius, 6);
      expect(p.x).toBeGreaterThanOrEqual(32);
      expect(p.y).toBeGreaterThanOrEqual(32);
    }
  });

  it("puts a single item straight along the direction", () => {
    const [p] = layoutRing(1, leftOf(460, 720)).points;
    expect(p.x).toBeCloseTo(416 - 104, 6);
    expect(p.y).toBeCloseTo(360, 6);
  });

  it("runs the items from top to bottom when opening left, and left to right when opening up", () => {
    const left = layoutRing(3, leftOf(460, 720)).points;
    expect(left[0].y).toBeLessThan(left[1].y);
    expect(left[1].y).toBeLessThan(left[2].y);
    const up = layoutRing(3, { direction: "up", orbX: 360, orbY: 296, width: 720, height: 340 }).points;
    expect(up[0].x).toBeLessThan(up[2].x);
    expect(up.every((p) => p.y < 296)).toBe(true);
  });

  it("falls back to the smallest radius that keeps the items apart when nothing fits", () => {
    const layout = layoutRing(14, leftOf(460, 460));
    expect([layout.radius, layout.span, layout.offset]).toEqual([224, 180, 0]);
  });

  it("turns the arc away from a window edge when it must", () => {
    // A ball near the top of a ring opening down: the centred arc would leave the window.
    const area: RingArea = { direction: "right", orbX: 44, orbY: 60, width: 460, height: 360 };
    const layout = layoutRing(8, area);
    expect(layout.offset).not.toBe(0);
    expect(layout.points.every((p) => p.y >= 32 && p.y <= 328 && p.x <= 428)).toBe(true);
  });

  it.each<[RingArea["direction"], number, number, string]>([
    ["left", 0, -100, "left"],
    ["right", 0, 100, "right"],
    ["up", -100, -10, "left"],
    ["up", 100, -10, "right"],
    ["up", 10, -100, "top"],
    ["down", 10, 100, "bottom"],
    ["down", 15, 10, "bottom"],
  ])("labels an item of a ring opening %s at (%s, %s) on its %s", (direction, dx, dy, side) => {
    expect(labelSide({ x: 200 + dx, y: 200 + dy }, { direction, orbX: 200, orbY: 200, width: 400, height: 400 })).toBe(side);
  });
});

describe("label placement", () => {
  // The pill's rectangle for an item at `p`, `width` x `height` pixels.
  const pill = (p: { x: number; y: number }, area: RingArea, width: number, height: number) => {
    const { dx, dy, alignX, alignY } = labelPlacement(p, area);
    const left = p.x + dx + ((alignX - 1) / 2) * width;
    const top = p.y + dy + ((alignY - 1) / 2) * height;
    return { left, top, right: left + width, bottom: top + height };
  };

  it.each([
    // direction, item offset from the orb, the pill's rectangle around the item's centre
    ["left", 0, 134, { left: -36 - 80, top: -12, right: -36, bottom: 12 }],
    ["right", 0, -134, { left: 36, top: -12, right: 36 + 80, bottom: 12 }],
    ["up", 10, -104, { left: -40, top: -34 - 24, right: 40, bottom: -34 }],
    ["down", 10, 104, { left: -40, top: 34, right: 40, bottom: 34 + 24 }],
    ["up", -104, -10, { left: -36 - 80, top: -12, right: -36, bottom: 12 }],
    ["down", 104, 10, { left: 36, top: -12, right: 36 + 80, bottom: 12 }],
  ] as const)("puts the label of a ring opening %s with an item at (%s, %s) on its label side", (direction, dx, dy, expected) => {
    const area: RingArea = { direction, orbX: 400, orbY: 400, width: 800, height: 800 };
    const p = { x: 400 + dx, y: 400 + dy };
    const rect = pill(p, area, 80, 24);
    expect({ left: rect.left - p.x, top: rect.top - p.y, right: rect.right - p.x, bottom: rect.bottom - p.y }).toEqual(expected);
  });

  // The ring window of a ball at a side edge is 460 x 720; the widest label of the default
  // actions is "Ungelesene Nachrichten". The last of them, "Dateien", sits below the ball.
  it.each(["left", "right"] as const)("keeps the labels of the default actions of a ring opening %s inside its window", (direction) => {
    for (let orbY = 160; orbY <= 720 - 160; orbY += 8) {
      const area: RingArea = { direction, orbX: direction === "left" ? 460 - 44 : 44, orbY, width: 460, height: 720 };
      for (const n of [1, 4, 8]) {
        for (const p of layoutRing(n, area).points) {
          const rect = pill(p, area, 170, 24);
          const where = `n=${n} orbY=${orbY} item at (${Math.round(p.x)}, ${Math.round(p.y)})`;
          expect(rect.left, where).toBeGreaterThanOrEqual(0);
          expect(rect.right, where).toBeLessThanOrEqual(460);
          expect(rect.top, where).toBeGreaterThanOrEqual(0);
          expect(rect.bottom, where).toBeLessThanOrEqual(720);
        }
      }
    }
  });
});

describe("opening spring", () => {
  it("starts at 0, ends exactly at 1 and lasts as many frames as it took to settle", () => {
    const samples = springSamples();
    expect(samples[0]).toBe(0);
    expect(samples[samples.length - 1]).toBe(1);
    expect(samples.length).toBeLessThanOrEqual(241);
    expect(Math.max(...samples)).toBeGreaterThan(1); // it overshoots a little
    expect(springDuration(samples)).toBeCloseTo(((samples.length - 1) * 1000) / 120, 9);
  });
});
