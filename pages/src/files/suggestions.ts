// The address bar's suggestion highlight and the guard that keeps only the newest answer.

// ArrowDown and ArrowUp move through the suggestions and wrap; ArrowUp from no highlight goes to
// the last one.
export function moveHighlight(current: number | null, count: number, key: "ArrowDown" | "ArrowUp"): number | null {
  if (count === 0) return null;
  if (key === "ArrowDown") return current === null ? 0 : (current + 1) % count;
  return current === null ? count - 1 : (current - 1 + count) % count;
}

// Numbers requests; an answer counts only while no newer request was started.
export class Newest {
  private sequence = 0;

  start(): number {
    this.sequence += 1;
    return this.sequence;
  }

  isCurrent(ticket: number): boolean {
    return ticket === this.sequence;
  }
}
