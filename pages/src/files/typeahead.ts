// Type-ahead: printable keys build a text within 700 ms of each other; the first item from the
// cursor on whose name starts with it becomes the cursor.

export interface TypeAheadState {
  text: string;
  time: number;
}

export const TYPE_AHEAD_GAP_MS = 700;

export function typeAheadText(state: TypeAheadState | null, key: string, now: number): string {
  const letter = key.toLowerCase();
  if (state === null || now - state.time >= TYPE_AHEAD_GAP_MS) return letter;
  // The same single letter again keeps the one-letter text, so it steps through matches.
  if (state.text === letter) return letter;
  return state.text + letter;
}

// The index of the match, or null. One letter searches after the cursor, more from it; wraps.
export function typeAheadMatch(names: string[], cursor: number, text: string): number | null {
  if (names.length === 0 || text === "") return null;
  const start = text.length > 1 ? Math.max(0, cursor) : cursor + 1;
  for (let step = 0; step < names.length; step += 1) {
    const index = (start + step) % names.length;
    if (names[index].toLowerCase().startsWith(text)) return index;
  }
  return null;
}

// A printable key: one character, not a blank.
export function isTypeAheadKey(key: string): boolean {
  return Array.from(key).length === 1 && key !== " ";
}
