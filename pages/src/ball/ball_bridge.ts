// What both ball pages share of the native side: the ball's state, the commands they send and
// the events they follow. Outside the app nothing is sent; a failed command is only logged.
import { invoke, isDesktopApp, subscribe } from "../lib/bridge";
import { defaultActionIds } from "./actions";

export type BallEdge = "left" | "right" | "top" | "bottom";
export type RingDirection = "left" | "right" | "up" | "down";

export interface BallState {
  visible: boolean;
  enabled: boolean;
  unread: number;
  count: number;
  badge: "messages" | "notifications" | "both" | "none";
  actions: string[];
  hovered: boolean;
  tucked: boolean;
  tuckedInside: boolean;
  dragging: boolean;
  menuOpen: boolean;
  edge: BallEdge | null;
  alwaysOnTop: boolean;
  peek: boolean;
  shortcut: string | null;
}

export interface BallMenuPayload {
  open: boolean;
  direction: RingDirection | null;
  orbX: number;
  orbY: number;
  width: number;
  height: number;
}

export const initialBallState: BallState = {
  visible: true,
  enabled: true,
  unread: 0,
  count: 0,
  badge: "messages",
  actions: [...defaultActionIds],
  hovered: false,
  tucked: false,
  tuckedInside: false,
  dragging: false,
  menuOpen: false,
  edge: "right",
  alwaysOnTop: true,
  peek: true,
  shortcut: null,
};

async function call<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
  if (!isDesktopApp()) return undefined;
  try {
    return await invoke<T>(`plugin:desktop|${command}`, args);
  } catch (error) {
    console.warn(`[ball] ${command} failed`, error);
    return undefined;
  }
}

// Whether the command was carried out (outside the app nothing is carried out, nor refused).
async function done(command: string, args: Record<string, unknown>): Promise<boolean | undefined> {
  if (!isDesktopApp()) return undefined;
  try {
    await invoke(`plugin:desktop|${command}`, args);
    return true;
  } catch (error) {
    console.warn(`[ball] ${command} failed`, error);
    return false;
  }
}

export const ballCommands = {
  ready: (reducedMotion: boolean) => call<BallState>("ball_ready", { reducedMotion }),
  dragStart: () => call("ball_drag_start"),
  dragMove: (dx: number, dy: number) => done("ball_drag_move", { dx, dy }),
  dragEnd: () => call("ball_drag_end"),
  toggleMenu: () => call("ball_toggle_menu"),
  menuHidden: () => call("ball_menu_hidden"),
  action: (action: string) => call("ball_action", { action }),
  openMain: () => call("ball_open_main"),
  contextMenu: () => call("ball_context_menu"),
};

export type BallCommands = typeof ballCommands;

// Follows an event of this window; the returned function cancels, also before confirmation.
export function onBallEvent<T>(event: "ball://state" | "ball://menu" | "ball://animate", handler: (payload: T) => void): () => void {
  if (!isDesktopApp()) return () => {};
  return subscribe<T>(event, handler, (error) => console.warn(`[ball] ${event} subscription failed`, error));
}

export function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}
