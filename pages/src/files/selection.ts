// Selection of items by mouse and keyboard: a set of paths, the cursor and the range anchor.

export interface Selection {
  selected: Set<string>;
  cursor: string | null;
  anchor: string | null;
}

export const emptySelection = (): Selection => ({ selected: new Set(), cursor: null, anchor: null });

export interface ClickModifiers {
  shift: boolean;
  // Control elsewhere, Command on Mac.
  toggle: boolean;
}

function range(order: string[], from: string, to: string): string[] {
  const a = order.indexOf(from);
  const b = order.indexOf(to);
  if (a < 0 || b < 0) return b < 0 ? [] : [to];
  const [start, end] = a <= b ? [a, b] : [b, a];
  return order.slice(start, end + 1);
}

// `order` is the drawn order of the items.
export function clickSelect(selection: Selection, order: string[], path: string, mods: ClickModifiers): Selection {
  if (mods.shift && selection.anchor !== null && order.includes(selection.anchor)) {
    const span = range(order, selection.anchor, path);
    const selected = mods.toggle ? new Set([...selection.selected, ...span]) : new Set(span);
    return { selected, cursor: path, anchor: selection.anchor };
  }
  if (mods.toggle && !mods.shift) {
    const selected = new Set(selection.selected);
    let cursor: string | null = path;
    if (selected.has(path)) {
      selected.delete(path);
      cursor = order.find((item) => selected.has(item)) ?? null;
    } else selected.add(path);
    return { selected, cursor, anchor: path };
  }
  return { selected: new Set([path]), cursor: path, anchor: path };
}

export type MoveKey = "ArrowUp" | "ArrowDown" | "ArrowLeft" | "ArrowRight" | "Home" | "End" | "PageUp" | "PageDown";

export const MOVE_KEYS: readonly string[] = ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"];

// The cursor's next index for a movement key; null with no items.
export function nextIndex(key: MoveKey, current: number, count: number, columns: number, pageRows: number): number | null {
  if (count === 0) return null;
  if (current < 0) return key === "End" ? count - 1 : 0;
  let next = current;
  switch (key) {
    case "Home":
      next = 0;
      break;
    case "End":
      next = count - 1;
      break;
    case "ArrowLeft":
      next = current - 1;
      break;
    case "ArrowRight":
      next = current + 1;
      break;
    case "ArrowUp":
      next = current - columns;
      break;
    case "ArrowDown":
      next = current + columns;
      break;
    case "PageUp":
      next = current - columns * pageRows;
      break;
    case "PageDown":
      next = current + columns * pageRows;
      break;
  }
  return Math.min(count - 1, Math.max(0, next));
}

export function pageRows(viewHeight: number, rowHeight: number): number {
  if (!(rowHeight > 0)) return 1;
  return Math.max(1, Math.floor(viewHeight / rowHeight) - 1);
}

// Columns of a wrapping grid: the items whose top edge lies within 2 px of the first item's.
export function columnsFromTops(tops: number[]): number {
  if (tops.length === 0) return 1;
  const first = tops[0];
  let columns = 0;
  for (const top of tops) {
    if (Math.abs(top - first) <= 2) columns += 1;
    else break;
  }
  return Math.max(1, columns);
}

export function keySelect(selection: Selection, order: string[], target: string, extend: boolean): Selection {
  if (!extend) return { selected: new Set([target]), cursor: target, anchor: target };
  const anchor = selection.anchor !== null && order.includes(selection.anchor) ? selection.anchor : (selection.cursor ?? target);
  return { selected: new Set(range(order, anchor, target)), cursor: target, anchor };
}

// After a load: only paths still shown stay selected.
export function pruneSelection(selection: Selection, shown: string[]): Selection {
  const present = new Set(shown);
  const selected = new Set([...selection.selected].filter((path) => present.has(path)));
  return {
    selected,
    cursor: selection.cursor !== null && present.has(selection.cursor) ? selection.cursor : null,
    anchor: selection.anchor !== null && present.has(selection.anchor) ? selection.anchor : null,
  };
}

// A plain click counts as the second of a double click when it hits the same item within 700 ms
// and 8 px of the previous plain click.
export interface ClickRecord {
  path: string;
  time: number;
  x: number;
  y: number;
}

export function isDoubleClick(previous: ClickRecord | null, current: ClickRecord, detail: number): boolean {
  if (detail >= 2) return true;
  if (previous === null || previous.path !== current.path) return false;
  return current.time - previous.time < 700 && Math.abs(current.x - previous.x) < 8 && Math.abs(current.y - previous.y) < 8;
}
