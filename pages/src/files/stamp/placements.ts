// Placed stamps on the pages of the open PDF: placing, moving, scaling, turning and removing.
import type { Placement } from "./writer";

export type { Placement } from "./writer";

// A fraction of the page, within 0 to 1, to 4 decimals.
export function pageFraction(value: number): number {
  const kept = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
  return Math.round(kept * 10_000) / 10_000;
}

export const MIN_KEY_SCALE = 0.3;
export const MAX_KEY_SCALE = 3;
export const SIZE_STEPS = { min: 30, max: 300, step: 5 };
export const TURN_STEPS = { min: -45, max: 45, step: 1 };
export const CLICK_SLOP_PX = 6;

export function place(list: readonly Placement[], key: number, stampId: string, page: number, x: number, y: number): Placement[] {
  return [...list, { key, stampId, page, allPages: false, x: pageFraction(x), y: pageFraction(y), scale: 1, rotation: 0 }];
}

export function update(list: readonly Placement[], key: number, change: (placement: Placement) => Partial<Placement>): Placement[] {
  return list.map((placement) => (placement.key === key ? { ...placement, ...change(placement) } : placement));
}

export const moveTo = (list: readonly Placement[], key: number, x: number, y: number) =>
  update(list, key, () => ({ x: pageFraction(x), y: pageFraction(y) }));

export const remove = (list: readonly Placement[], key: number) => list.filter((placement) => placement.key !== key);

// The slider's value in percent as the scale.
export function scaleFromSlider(value: number): number {
  const rounded = Math.round(Number.isFinite(value) ? value : 100);
  return Math.min(SIZE_STEPS.max, Math.max(SIZE_STEPS.min, rounded)) / 100;
}

export function rotationFromSlider(value: number): number {
  const rounded = Math.round(Number.isFinite(value) ? value : 0);
  return Math.min(TURN_STEPS.max, Math.max(TURN_STEPS.min, rounded));
}

// A key on a focused placed stamp: the new list, or null when the key does nothing.
export function keyOnStamp(list: readonly Placement[], key: number, pressed: string, shift: boolean): Placement[] | null {
  const step = shift ? 0.05 : 0.01;
  const moves: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
  const move = moves[pressed];
  if (move !== undefined)
    return update(list, key, (placement) => ({ x: pageFraction(placement.x + move[0]), y: pageFraction(placement.y + move[1]) }));
  if (pressed === "+" || pressed === "-") {
    const delta = pressed === "+" ? 0.1 : -0.1;
    return update(list, key, (placement) => ({
      scale: Math.round(Math.min(MAX_KEY_SCALE, Math.max(MIN_KEY_SCALE, placement.scale + delta)) * 100) / 100,
    }));
  }
  if (pressed === "Delete" || pressed === "Backspace") return remove(list, key);
  return null;
}

// Sets or clears "on all pages"; either way the stamp now belongs to the page shown.
export const setAllPages = (list: readonly Placement[], key: number, allPages: boolean, currentPage: number) =>
  update(list, key, () => ({ allPages, page: currentPage }));

export const shownOnPage = (list: readonly Placement[], page: number) => list.filter((placement) => placement.allPages || placement.page === page);

// The largest page box that fits into the view area (less 24 px each way), sizes rounded down.
export function fitPage(area: { width: number; height: number }, page: { width: number; height: number }): { width: number; height: number } {
  const width = Math.max(0, area.width - 24);
  const height = Math.max(0, area.height - 24);
  if (page.width <= 0 || page.height <= 0) return { width: 0, height: 0 };
  const factor = Math.min(width / page.width, height / page.height);
  return { width: Math.floor(page.width * factor), height: Math.floor(page.height * factor) };
}
