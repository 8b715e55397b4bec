// The ring page's state apart from its animations: what it shows, which item has the focus,
// and how the native state, the menu event and the keys change it.
import { defaultActionIds, sameActions, toActions, type QuickAction } from "../ball/actions";
import type { BallMenuPayload, BallState } from "../ball/ball_bridge";

export type RingPhase = "closed" | "opening" | "open" | "closing";

export interface RingModel {
  payload: BallMenuPayload | null;
  phase: RingPhase;
  // Counts the openings, so a second open while opening starts the animation again.
  opened: number;
  unread: number;
  actions: QuickAction[];
  focused: number;
  hovered: number | null;
  keyboard: boolean;
}

export type RingEvent =
  | { type: "state"; state: BallState }
  | { type: "menu"; payload: BallMenuPayload }
  | { type: "phase"; phase: RingPhase }
  | { type: "focus"; index: number }
  | { type: "hover"; index: number | null }
  | { type: "keyboard"; on: boolean };

export function initialRingModel(preview: BallMenuPayload | null): RingModel {
  return {
    payload: preview,
    phase: preview === null ? "closed" : "opening",
    opened: preview === null ? 0 : 1,
    unread: 0,
    actions: toActions(defaultActionIds),
    focused: 0,
    hovered: null,
    keyboard: false,
  };
}

export function reduceRing(model: RingModel, event: RingEvent): RingModel {
  switch (event.type) {
    case "state": {
      const next = { ...model, unread: event.state.unread };
      const actions = toActions(event.state.actions);
      if (actions.length > 0 && !sameActions(actions, model.actions)) next.actions = actions;
      if (next.actions.length < next.focused + 1) next.focused = 0;
      return next;
    }
    case "menu":
      if (event.payload.open)
        return { ...model, payload: event.payload, focused: 0, hovered: null, keyboard: false, phase: "opening", opened: model.opened + 1 };
      return model.phase === "closed" ? model : { ...model, phase: "closing" };
    case "phase":
      return { ...model, phase: event.phase };
    case "focus":
      return { ...model, focused: event.index };
    case "hover":
      return { ...model, hovered: event.index };
    case "keyboard":
      return model.keyboard === event.on ? model : { ...model, keyboard: event.on };
  }
}

export type RingKeyResult = { kind: "focus"; index: number } | { kind: "toggle" } | null;

// What a key does on the ring with n items and the focus at `focused`; moves wrap around.
export function ringKey(key: string, shift: boolean, focused: number, n: number): RingKeyResult {
  if (key === "Escape") return { kind: "toggle" };
  if (n === 0) return null;
  const wrap = (i: number) => ({ kind: "focus" as const, index: ((i % n) + n) % n });
  switch (key) {
    case "ArrowDown":
    case "ArrowRight":
      return wrap(focused + 1);
    case "ArrowUp":
    case "ArrowLeft":
      return wrap(focused - 1);
    case "Home":
      return wrap(0);
    case "End":
      return wrap(n - 1);
    case "Tab":
      return wrap(shift ? focused - 1 : focused + 1);
    default:
      return null;
  }
}

// The item whose label pill shows: the focused one in keyboard mode, else the hovered one.
export function labelledItem(model: RingModel): number | null {
  return model.keyboard ? model.focused : model.hovered;
}
