import { describe, expect, it } from "vitest";

import { initialBallState, type BallMenuPayload } from "../ball/ball_bridge";
import { initialRingModel, labelledItem, reduceRing, ringKey, type RingModel } from "./ring_model";

const opened: BallMenuPayload = { open: true, direction: "left", orbX: 416, orbY: 180, width: 460, height: 360 };
const closing: BallMenuPayload = { open: false, direction: null, orbX: 0, orbY: 0, width: 0, height: 0 };
const ids = (model: RingModel) => model.actions.map((a) => a.id);

describe("ring model", () => {
  it("starts closed in the app and opening as a preview", () => {
    expect(initialRingModel(null)).toMatchObject({ phase: "closed", payload: null });
    expect(initialRingModel(opened)).toMatchObject({ phase: "opening", payload: opened });
  });

  it("replaces the actions only by a non-empty, different list and keeps the focus inside it", () => {
    let model: RingModel = { ...initialRingModel(null), focused: 5 };
    model = reduceRing(model, { type: "state", state: { ...initialBallState, actions: [], unread: 4 } });
    expect([ids(model).length, model.unread, model.focused]).toEqual([8, 4, 5]);
    const same = reduceRing(model, { type: "state", state: { ...initialBallState, unread: 4 } });
    expect(same.actions).toBe(model.actions);
    model = reduceRing(model, { type: "state", state: { ...initialBallState, actions: ["dial", "bogus", "files"] } });
    expect([ids(model), model.focused]).toEqual([["dial", "files"], 0]);
  });

  it("opens on every open event, resetting focus and keyboard mode, and closes unless closed", () => {
    let model: RingModel = { ...initialRingModel(null), focused: 3, hovered: 2, keyboard: true };
    expect(reduceRing(model, { type: "menu", payload: closing })).toBe(model);
    model = reduceRing(model, { type: "menu", payload: opened });
    expect(model).toMatchObject({ phase: "opening", payload: opened, focused: 0, hovered: null, keyboard: false, opened: 1 });
    model = reduceRing(model, { type: "menu", payload: closing });
    expect(model).toMatchObject({ phase: "closing", payload: opened });
    model = reduceRing(model, { type: "menu", payload: opened });
    expect(model).toMatchObject({ phase: "opening", opened: 2 });
  });

  it("labels the focused item in keyboard mode, else the hovered one", () => {
    const model = { ...initialRingModel(null), focused: 1, hovered: 4 };
    expect(labelledItem(model)).toBe(4);
    expect(labelledItem({ ...model, keyboard: true })).toBe(1);
    expect(labelledItem({ ...model, hovered: null })).toBeNull();
  });

  it.each<[string, boolean, number, ReturnType<typeof ringKey>]>([
    ["ArrowDown", false, 7, { kind: "focus", index: 0 }],
    ["ArrowRight", false, 2, { kind: "focus", index: 3 }],
    ["ArrowUp", false, 0, { kind: "focus", index: 7 }],
    ["ArrowLeft", false, 3, { kind: "focus", index: 2 }],
    ["Home", false, 5, { kind: "focus", index: 0 }],
    ["End", false, 0, { kind: "focus", index: 7 }],
    ["Tab", false, 7, { kind: "focus", index: 0 }],
    ["Tab", true, 0, { kind: "focus", index: 7 }],
    ["Escape", false, 4, { kind: "toggle" }],
    ["Enter", false, 4, null],
  ])("key %s (shift %s) from item %s", (key, shift, focused, expected) => {
    expect(ringKey(key, shift, focused, 8)).toEqual(expected);
  });
});
