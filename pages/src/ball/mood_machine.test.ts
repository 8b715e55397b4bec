import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { BallMood, moodEvents, reduceMood, shownMood, type MoodEvent, type MoodInputs, type MoodState } from "./mood_machine";

const quiet: MoodInputs = { visible: true, count: 0, hovering: false, dragging: false, menuOpen: false };
const awake = (moment: MoodState["moment"]): MoodState => ({ moment, asleep: false });
const asleep: MoodState = { moment: null, asleep: true };

describe("mood events", () => {
  it.each<[string, MoodInputs, MoodInputs, string[]]>([
    ["first showing", { ...quiet, visible: false }, quiet, ["appear"]],
    ["hiding", quiet, { ...quiet, visible: false, count: 3 }, ["hide"]],
    ["a rising count while shown", quiet, { ...quiet, count: 2 }, ["unread"]],
    ["a count that rises as the ball appears", { ...quiet, visible: false }, { ...quiet, count: 2 }, ["appear"]],
    ["a falling count", { ...quiet, count: 4 }, { ...quiet, count: 3 }, []],
    [
      "all at once, in order",
      quiet,
      { ...quiet, count: 1, hovering: true, dragging: true, menuOpen: true },
      ["unread", "hover", "drag-start", "wake"],
    ],
    ["hovering ending", { ...quiet, hovering: true }, quiet, []],
  ])("%s", (_, prev, next, expected) => {
    expect(moodEvents(prev, next).map((e) => e.type)).toEqual(expected);
  });
});

describe("mood reducer", () => {
  it.each<[MoodState, MoodEvent, MoodState]>([
    [asleep, { type: "appear" }, awake("hello")],
    [awake("alert"), { type: "hide" }, awake(null)],
    [asleep, { type: "drag-start" }, awake(null)],
    [asleep, { type: "unread" }, awake("alert")],
    [asleep, { type: "hover" }, awake("glance")],
    [awake(null), { type: "hover" }, awake(null)],
    [{ moment: "alert", asleep: true }, { type: "wake" }, awake("alert")],
    [awake(null), { type: "drag-end", path: 241 }, awake("dizzy")],
    [awake(null), { type: "drag-end", path: 240 }, awake(null)],
    [awake("hello"), { type: "sleep" }, awake("hello")],
    [awake(null), { type: "sleep" }, asleep],
    [awake("dizzy"), { type: "done" }, awake("dizzy")],
    [awake("hello"), { type: "done" }, awake(null)],
    [awake("alert"), { type: "settle", mood: "hello" }, awake("alert")],
    [awake("alert"), { type: "settle", mood: "alert" }, awake(null)],
  ])("%o + %o", (state, event, expected) => {
    expect(reduceMood(state, event)).toEqual(expected);
  });

  it("shows the greeting over all, then surprise while dragging, the moment, sleep, idle", () => {
    expect(shownMood(awake("alert"), true, true)).toBe("hello");
    expect(shownMood(awake("alert"), true, false)).toBe("surprised");
    expect(shownMood({ moment: "alert", asleep: true }, false, false)).toBe("alert");
    expect(shownMood(asleep, false, false)).toBe("sleep");
    expect(shownMood(awake(null), false, false)).toBe("idle");
  });
});

describe("BallMood with its timers", () => {
  let mood: BallMood;
  beforeEach(() => {
    vi.useFakeTimers();
    mood = new BallMood(0, () => {});
  });
  afterEach(() => {
    mood.dispose();
    vi.useRealTimers();
  });

  it("greets on appearing, settles after the greeting's hold and falls asleep after 180 s of quiet", () => {
    mood.update(quiet);
    expect(mood.shown(false)).toBe("hello");
    vi.advanceTimersByTime(2_899);
    expect(mood.shown(false)).toBe("hello");
    vi.advanceTimersByTime(1);
    expect(mood.shown(false)).toBe("idle");
    vi.advanceTimersByTime(179_999);
    expect(mood.shown(false)).toBe("idle");
    vi.advanceTimersByTime(1);
    expect(mood.shown(false)).toBe("sleep");
    mood.update({ ...quiet, hovering: true });
    expect(mood.shown(false)).toBe("glance");
  });

  it("does not fall asleep while busy, and counts the quiet anew once it is not", () => {
    mood.update(quiet);
    mood.done();
    vi.advanceTimersByTime(100_000);
    mood.update({ ...quiet, menuOpen: true });
    vi.advanceTimersByTime(500_000);
    expect(mood.current.asleep).toBe(false);
    mood.update(quiet);
    vi.advanceTimersByTime(179_999);
    expect(mood.current.asleep).toBe(false);
    vi.advanceTimersByTime(1);
    expect(mood.current.asleep).toBe(true);
  });

  it("is dizzy for 1.4 s after a long drag, whatever the mascot reports", () => {
    mood.update(quiet);
    mood.done();
    mood.dragEnd(300);
    mood.done();
    expect(mood.shown(false)).toBe("dizzy");
    vi.advanceTimersByTime(1_400);
    expect(mood.shown(false)).toBe("idle");
  });

  it("restarts the alert's hold on each rise of the count", () => {
    mood.update(quiet);
    mood.update({ ...quiet, count: 1 });
    vi.advanceTimersByTime(1_000);
    mood.update({ ...quiet, count: 2 });
    vi.advanceTimersByTime(1_899);
    expect(mood.shown(false)).toBe("alert");
    vi.advanceTimersByTime(1);
    expect(mood.shown(false)).toBe("idle");
  });

  it("greets on request for the greeting's time, restarting it, and ignores end reports meanwhile", () => {
    mood.update(quiet);
    vi.advanceTimersByTime(3_000);
    mood.animate();
    vi.advanceTimersByTime(2_000);
    mood.animate();
    mood.done();
    vi.advanceTimersByTime(2_799);
    expect(mood.shown(false)).toBe("hello");
    vi.advanceTimersByTime(1);
    expect(mood.shown(false)).toBe("idle");
  });
});
