import { describe, expect, it } from "vitest";

import { OrbPress, type PressCommands } from "./orb_press";

// Commands that record each call and stay pending until the test answers them.
function fakeCommands() {
  const log: string[] = [];
  const pending: ((answer?: unknown) => void)[] = [];
  const held = (name: string) => () => {
    log.push(name);
    return new Promise<unknown>((resolve) => pending.push(resolve));
  };
  const commands: PressCommands = {
    dragStart: held("start"),
    dragMove: (dx, dy) => held(`move ${dx},${dy}`)(),
    dragEnd: held("end"),
    toggleMenu: async () => void log.push("toggle"),
    openMain: async () => void log.push("main"),
  };
  const answerNext = async (answer?: unknown) => {
    pending.shift()?.(answer);
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { commands, log, answerNext, pendingCount: () => pending.length };
}

function setup(now = () => 0) {
  const fake = fakeCommands();
  const seen: string[] = [];
  const press = new OrbPress(
    fake.commands,
    { pressed: (on) => seen.push(`pressed ${on}`), dragging: (on) => seen.push(`dragging ${on}`), dragEnded: (path) => seen.push(`ended ${path}`) },
    now,
  );
  return { press, seen, ...fake };
}

describe("OrbPress", () => {
  it("takes a press that moved less than 4 pixels as a click", () => {
    const { press, log } = setup();
    press.down(1, 100, 100);
    press.move(1, 102, 102.5);
    press.up(1, "released");
    expect(log).toEqual(["toggle"]);
  });

  it("sends one drag call at a time and the newest offset after it, then the end", async () => {
    const { press, log, seen, answerNext } = setup();
    press.down(1, 100, 100);
    press.move(1, 104, 100);
    expect(log).toEqual(["start"]);
    press.move(1, 110, 100);
    press.move(1, 120, 105);
    await answerNext();
    expect(log).toEqual(["start", "move 20,5"]);
    press.move(1, 130, 105);
    press.move(1, 140, 110);
    press.up(1, "released");
    await answerNext();
    expect(log).toEqual(["start", "move 20,5", "move 40,10"]);
    await answerNext();
    expect(log).toEqual(["start", "move 20,5", "move 40,10", "end"]);
    expect(seen).toEqual([
      "pressed true",
      "pressed false",
      "dragging true",
      "pressed false",
      "dragging false",
      `ended ${4 + 6 + Math.hypot(10, 5) + 10 + Math.hypot(10, 5)}`,
    ]);
  });

  // Page points: once the window has been moved, the same page point lies elsewhere on screen.
  it("adds the window's own moves to the page points, and a refused move adds nothing", async () => {
    const { press, log, answerNext } = setup();
    press.down(1, 44, 44);
    press.move(1, 50, 44);
    await answerNext();
    expect(log).toEqual(["start", "move 6,0"]);
    // While the move is under way the window still stands at the press.
    press.move(1, 52, 44);
    await answerNext();
    expect(log.at(-1)).toBe("move 8,0");
    await answerNext();
    // Now moved by (8, 0): the pointer 10 pixels further right on screen is at page x 54.
    press.move(1, 54, 40);
    expect(log.at(-1)).toBe("move 18,-4");
    await answerNext(false);
    // That move was refused, so the window is still moved by (8, 0) only.
    press.move(1, 56, 40);
    expect(log.at(-1)).toBe("move 20,-4");
  });

  it("never clicks after a drag, and a cancelled press is no click", async () => {
    const { press, log, answerNext } = setup();
    press.down(1, 0, 0);
    press.move(1, 0, 10);
    press.up(1, "released");
    await answerNext();
    await answerNext();
    await answerNext();
    press.down(2, 0, 0);
    press.up(2, "cancelled");
    expect(log).toEqual(["start", "move 0,10", "end"]);
  });

  it("ignores other pointers", () => {
    const { press, log } = setup();
    press.down(1, 0, 0);
    press.move(2, 50, 50);
    press.up(2, "released");
    expect(log).toEqual([]);
  });

  it("keeps a drag's end when the next drag begins before it was sent", async () => {
    const { press, log, answerNext, pendingCount } = setup();
    press.down(1, 0, 0);
    press.move(1, 10, 0);
    press.up(1, "released");
    press.down(2, 0, 0);
    press.move(2, 0, 10);
    expect(pendingCount()).toBe(1);
    for (let i = 0; i < 6; i++) await answerNext();
    expect(log).toEqual(["start", "move 10,0", "end", "start", "move 0,10"]);
  });

  it.each([
    [319, ["toggle", "main"]],
    [320, ["toggle", "toggle"]],
  ])("two clicks %s ms apart send %o", (gap, expected) => {
    let now = 1_000;
    const { press, log } = setup(() => now);
    press.click();
    now += gap;
    press.click();
    expect(log).toEqual(expected);
  });

  it("starts over after a double click", () => {
    let now = 0;
    const { press, log } = setup(() => now);
    for (const at of [0, 100, 200]) {
      now = at;
      press.click();
    }
    expect(log).toEqual(["toggle", "main", "toggle"]);
  });
});
