// The squarified layout of the storage map: items become rectangles whose areas follow their
// bytes, laid out in rows that keep the tiles as close to square as the order allows.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Placed<T> extends Rect {
  item: T;
}

// The worse of the longest and the flattest tile when the row's areas lie along a side of length w.
export function worstRatio(areas: number[], side: number): number {
  if (areas.length === 0 || side <= 0) return Infinity;
  let sum = 0;
  let largest = -Infinity;
  let smallest = Infinity;
  for (const area of areas) {
    sum += area;
    largest = Math.max(largest, area);
    smallest = Math.min(smallest, area);
  }
  if (smallest <= 0) return Infinity;
  const squared = side * side;
  return Math.max((squared * largest) / (sum * sum), (sum * sum) / (squared * smallest));
}

export function squarify<T extends { bytes: number }>(items: readonly T[], width: number, height: number): Placed<T>[] {
  const kept = items.filter((item) => item.bytes > 0).sort((a, b) => b.bytes - a.bytes);
  const total = kept.reduce((sum, item) => sum + item.bytes, 0);
  if (!(total > 0) || !(width > 0) || !(height > 0)) return [];
  const scale = (width * height) / total;
  // The free rectangle by its edges, so that rows end exactly where the container does.
  const free = { left: 0, top: 0, right: width, bottom: height };
  const placed: Placed<T>[] = [];
  let row: { item: T; area: number }[] = [];

  const layRow = () => {
    const sum = row.reduce((s, entry) => s + entry.area, 0);
    const freeWidth = free.right - free.left;
    const freeHeight = free.bottom - free.top;
    if (freeWidth > 0 && freeHeight > 0 && sum > 0) {
      if (freeWidth >= freeHeight) {
        const edge = Math.min(free.right, free.left + sum / freeHeight);
        const thickness = edge - free.left;
        let y = free.top;
        row.forEach((entry, index) => {
          // Float sums can run a hair past or short of the edge; the last tile ends on it.
          const bottom = index === row.length - 1 ? free.bottom : Math.min(free.bottom, y + entry.area / thickness);
          placed.push({ item: entry.item, x: free.left, y, width: thickness, height: bottom - y });
          y = bottom;
        });
        free.left = edge;
      } else {
        const edge = Math.min(free.bottom, free.top + sum / freeWidth);
        const thickness = edge - free.top;
        let x = free.left;
        row.forEach((entry, index) => {
          const right = index === row.length - 1 ? free.right : Math.min(free.right, x + entry.area / thickness);
          placed.push({ item: entry.item, x, y: free.top, width: right - x, height: thickness });
          x = right;
        });
        free.top = edge;
      }
    }
    row = [];
  };

  let index = 0;
  while (index < kept.length) {
    const item = kept[index];
    const area = item.bytes * scale;
    const side = Math.min(free.right - free.left, free.bottom - free.top);
    const areas = row.map((entry) => entry.area);
    if (row.length === 0 || worstRatio([...areas, area], side) <= worstRatio(areas, side)) {
      row.push({ item, area });
      index += 1;
    } else {
      layRow();
    }
  }
  layRow();
  return placed;
}

// Tiles are drawn 1 px inside their cell so that neighbours stay apart.
export function insetRect(rect: Rect): Rect {
  return { x: rect.x + 1, y: rect.y + 1, width: Math.max(0, rect.width - 2), height: Math.max(0, rect.height - 2) };
}

export function showsName(rect: Rect): boolean {
  return rect.width > 75 && rect.height > 33;
}

export function showsSize(rect: Rect): boolean {
  return rect.width > 95 && rect.height > 55;
}
