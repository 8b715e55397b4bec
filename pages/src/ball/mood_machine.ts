// The ball's mood: a passing moment (a greeting, an alert, a glance …) or sleep after a long
// quiet spell, driven by changes of the ball's state and by timers.
import { moodDuration, type MoodName } from "../mascot/moods";

export interface MoodInputs {
  visible: boolean;
  count: number;
  hovering: boolean;
  dragging: boolean;
  menuOpen: boolean;
}

export type MoodEvent =
  | { type: "appear" | "hide" | "drag-start" | "unread" | "hover" | "wake" | "sleep" | "done" }
  | { type: "drag-end"; path: number }
  | { type: "settle"; mood: MoodName };

export interface MoodState {
  moment: MoodName | null;
  asleep: boolean;
}

export const SLEEP_AFTER_MS = 180_000;
export const DIZZY_PATH = 240;
export const DIZZY_HOLD_MS = 1_400;
export const GREETING_MS = moodDuration("hello") + 200;

// The events a change of the inputs sends, in the order they apply.
export function moodEvents(prev: MoodInputs, next: MoodInputs): MoodEvent[] {
  const events: MoodEvent[] = [];
  if (next.visible !== prev.visible) events.push({ type: next.visible ? "appear" : "hide" });
  if (next.visible) {
    if (next.count > prev.count && prev.visible) events.push({ type: "unread" });
    if (next.hovering && !prev.hovering) events.push({ type: "hover" });
    if (next.dragging && !prev.dragging) events.push({ type: "drag-start" });
    if (next.menuOpen && !prev.menuOpen) events.push({ type: "wake" });
  }
  return events;
}

export function reduceMood(state: MoodState, event: MoodEvent): MoodState {
  switch (event.type) {
    case "appear":
      return { moment: "hello", asleep: false };
    case "hide":
    case "drag-start":
      return { moment: null, asleep: false };
    case "unread":
      return { moment: "alert", asleep: false };
    case "hover":
      return state.asleep ? { moment: "glance", asleep: false } : state;
    case "wake":
      return state.asleep ? { ...state, asleep: false } : state;
    case "drag-end":
      return event.path > DIZZY_PATH ? { ...state, moment: "dizzy" } : state;
    case "sleep":
      return state.moment !== null ? state : { ...state, asleep: true };
    case "done":
      return state.moment === "dizzy" ? state : { ...state, moment: null };
    case "settle":
      return state.moment === event.mood ? { ...state, moment: null } : state;
  }
}

export function shownMood(state: MoodState, dragging: boolean, greeting: boolean): MoodName {
  if (greeting) return "hello";
  if (dragging) return "surprised";
  if (state.moment !== null) return state.moment;
  return state.asleep ? "sleep" : "idle";
}

export interface Timers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const browserTimers: Timers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// The machine with its timers; `onChange` is told whenever the shown mood may have changed.
export class BallMood {
  private state: MoodState = { moment: null, asleep: false };
  private inputs: MoodInputs;
  private greetingOn = false;
  private settleTimer: unknown = null;
  private sleepTimer: unknown = null;
  private greetingTimer: unknown = null;

  constructor(
    initialCount: number,
    private readonly onChange: () => void,
    private readonly timers: Timers = browserTimers,
  ) {
    this.inputs = { visible: false, count: initialCount, hovering: false, dragging: false, menuOpen: false };
  }

  get current(): MoodState {
    return this.state;
  }

  get greeting(): boolean {
    return this.greetingOn;
  }

  shown(dragging: boolean): MoodName {
    return shownMood(this.state, dragging, this.greetingOn);
  }

  update(next: MoodInputs): void {
    const prev = this.inputs;
    if (
      prev.visible === next.visible &&
      prev.count === next.count &&
      prev.hovering === next.hovering &&
      prev.dragging === next.dragging &&
      prev.menuOpen === next.menuOpen
    )
      return;
    this.inputs = { ...next };
    const busyChanged = busy(prev) !== busy(next) || prev.visible !== next.visible;
    this.apply(moodEvents(prev, next), busyChanged);
  }

  dragEnd(path: number): void {
    this.apply([{ type: "drag-end", path }], false);
  }

  // The mascot's report that a mood playing once has ended; not used during a greeting.
  done(): void {
    if (!this.greetingOn) this.apply([{ type: "done" }], false);
  }

  // A greeting asked for from outside: "hello" for a while, the timer restarting on each ask.
  animate(): void {
    if (this.greetingTimer !== null) this.timers.clear(this.greetingTimer);
    this.greetingOn = true;
    this.greetingTimer = this.timers.set(() => {
      this.greetingTimer = null;
      this.greetingOn = false;
      this.onChange();
    }, GREETING_MS);
    this.onChange();
  }

  dispose(): void {
    for (const timer of [this.settleTimer, this.sleepTimer, this.greetingTimer]) if (timer !== null) this.timers.clear(timer);
    this.settleTimer = this.sleepTimer = this.greetingTimer = null;
  }

  private apply(events: MoodEvent[], busyChanged: boolean): void {
    const before = this.state;
    let state = before;
    let setMoment: MoodName | null = null;
    for (const event of events) {
      const after = reduceMood(state, event);
      // Each event that sets a moment starts its hold anew, also when the mood stays the same.
      if (after !== state && after.moment !== null && momentSetters.has(event.type)) setMoment = after.moment;
      state = after;
    }
    this.state = state;
    if (setMoment !== null && state.moment === setMoment) this.startSettle(setMoment);
    if (busyChanged || state.moment !== before.moment || state.asleep !== before.asleep) this.restartSleep();
    if (state.moment !== before.moment || state.asleep !== before.asleep) this.onChange();
  }

  private startSettle(mood: MoodName): void {
    if (this.settleTimer !== null) this.timers.clear(this.settleTimer);
    const hold = mood === "dizzy" ? DIZZY_HOLD_MS : moodDuration(mood) + 300;
    this.settleTimer = this.timers.set(() => {
      this.settleTimer = null;
      this.apply([{ type: "settle", mood }], false);
    }, hold);
  }

  private restartSleep(): void {
    if (this.sleepTimer !== null) this.timers.clear(this.sleepTimer);
    this.sleepTimer = null;
    if (this.inputs.visible && !busy(this.inputs) && !this.state.asleep)
      this.sleepTimer = this.timers.set(() => {
        this.sleepTimer = null;
        this.apply([{ type: "sleep" }], false);
      }, SLEEP_AFTER_MS);
  }
}

const momentSetters = new Set<MoodEvent["type"]>(["appear", "unread", "hover", "drag-end"]);

function busy(inputs: MoodInputs): boolean {
  return inputs.hovering || inputs.dragging || inputs.menuOpen;
}
