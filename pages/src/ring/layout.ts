// Where the ring puts its items: on an arc around the orb, as compact as the window allows,
// searched from the smallest radius and widest span outward.
import type { RingDirection } from "../ball/ball_bridge";

export const MIN_ARC_DISTANCE = 54;
export const WINDOW_MARGIN = 32;

export interface RingArea {
  direction: RingDirection;
  orbX: number;
  orbY: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface RingLayout {
  points: Point[];
  radius: number;
  span: number;
  offset: number;
}

const baseAngle: Record<RingDirection, number> = { left: 180, right: 0, up: 270, down: 90 };
const rad = (degrees: number) => (degrees * Math.PI) / 180;

export function placeItems(n: number, area: RingArea, centre: number, span: number, radius: number): Point[] {
  const mirrored = area.direction === "left" || area.direction === "down";
  return Array.from({ length: n }, (_, i) => {
    const t = n === 1 ? 0.5 : i / (n - 1);
    const a = -span / 2 + t * span;
    const angle = rad(mirrored ? centre - a : centre + a);
    return { x: area.orbX + radius * Math.cos(angle), y: area.orbY + radius * Math.sin(angle) };
  });
}

function fits(points: Point[], area: RingArea): boolean {
  return points.every((p) => p.x >= WINDOW_MARGIN && p.y >= WINDOW_MARGIN && p.x <= area.width - WINDOW_MARGIN && p.y <= area.height - WINDOW_MARGIN);
}

function search(n: number, area: RingArea, radii: number[], spans: number[], offsets: number[]): RingLayout | null {
  const gaps = Math.max(1, n - 1);
  for (const radius of radii) {
    for (const span of spans) {
      if ((radius * rad(span)) / gaps < MIN_ARC_DISTANCE) continue;
      for (const offset of offsets) {
        const points = placeItems(n, area, baseAngle[area.direction] + offset, span, radius);
        if (fits(points, area)) return { points, radius, span, offset };
      }
    }
  }
  return null;
}

const range = (from: number, to: number, step: number) => Array.from({ length: Math.floor((to - from) / step) + 1 }, (_, i) => from + i * step);

export function layoutRing(n: number, area: RingArea): RingLayout {
  const firstSpans = [180, 165, 150, 135, 120, 105];
  const compact = (n - 1) * 34;
  if (n > 1 && compact < 180) firstSpans.unshift(compact);
  const first = search(n, area, [104, 118, 134, 152, 172], firstSpans, [0, 15, -15, 30, -30, 45, -45, 60, -60]);
  if (first !== null) return first;
  const offsets = [0, ...range(5, 90, 5).flatMap((o) => [-o, o])];
  const second = search(n, area, range(104, 294, 10), range(60, 180, 5).reverse(), offsets);
  if (second !== null) return second;
  const radius = Math.max(104, Math.ceil((MIN_ARC_DISTANCE * Math.max(1, n - 1)) / Math.PI));
  return { points: placeItems(n, area, baseAngle[area.direction], 180, radius), radius, span: 180, offset: 0 };
}

export type LabelSide = "left" | "right" | "top" | "bottom";

export function labelSide(point: Point, area: RingArea): LabelSide {
  if (area.direction === "left" || area.direction === "right") return area.direction;
  const dx = point.x - area.orbX;
  const dy = point.y - area.orbY;
  if (Math.abs(dx) > 1.5 * Math.abs(dy)) return dx < 0 ? "left" : "right";
  return area.direction === "up" ? "top" : "bottom";
}

export const ITEM_RADIUS = 24;
// The label pill's gap to its item: beside it, or above or below it.
export const LABEL_BESIDE = 12;
export const LABEL_ABOVE_BELOW = 10;

// Where an item's label pill goes, relative to the item's centre: a point beyond the item's edge
// on its label side, and the pill's alignment there (-1: it extends left or up from the point,
// 1: right or down, 0: centred on it). That side faces away from the ball's screen edge, where
// the ring window has room.
export interface LabelPlacement {
  dx: number;
  dy: number;
  alignX: -1 | 0 | 1;
  alignY: -1 | 0 | 1;
}

export function labelPlacement(point: Point, area: RingArea): LabelPlacement {
  switch (labelSide(point, area)) {
    case "left":
      return { dx: -(ITEM_RADIUS + LABEL_BESIDE), dy: 0, alignX: -1, alignY: 0 };
    case "right":
      return { dx: ITEM_RADIUS + LABEL_BESIDE, dy: 0, alignX: 1, alignY: 0 };
    case "top":
      return { dx: 0, dy: -(ITEM_RADIUS + LABEL_ABOVE_BELOW), alignX: 0, alignY: -1 };
    case "bottom":
      return { dx: 0, dy: ITEM_RADIUS + LABEL_ABOVE_BELOW, alignX: 0, alignY: 1 };
  }
}

// The opening's spring, sampled at 120 steps a second until it has settled on 1.
export function springSamples(): number[] {
  const step = 1 / 120;
  let x = 0;
  let speed = 0;
  const samples = [0];
  for (let i = 0; i < 240; i++) {
    const acceleration = 320 * (1 - x) - 22 * speed;
    speed += acceleration * step;
    x += speed * step;
    samples.push(x);
    if (Math.abs(1 - x) < 0.001 && Math.abs(speed) < 0.01) break;
  }
  samples[samples.length - 1] = 1;
  return samples;
}

export function springDuration(samples: number[]): number {
  return ((samples.length - 1) * 1000) / 120;
}
