// Presses on the orb: a short press is a click (two within 320 ms a double click), a press
// that travels 4 pixels becomes a drag whose offsets go to the native side one call at a time,
// the newest offset always last.
export const DRAG_THRESHOLD = 4;
export const DOUBLE_CLICK_MS = 320;

export interface PressCommands {
  dragStart(): Promise<unknown>;
  dragMove(dx: number, dy: number): Promise<unknown>;
  dragEnd(): Promise<unknown>;
  toggleMenu(): Promise<unknown>;
  openMain(): Promise<unknown>;
}

export interface PressView {
  pressed(on: boolean): void;
  dragging(on: boolean): void;
  dragEnded(path: number): void;
}

export type ReleaseKind = "released" | "cancelled";

interface Press {
  pointer: number;
  startX: number;
  startY: number;
  lastX: number;
  lastY: number;
  path: number;
  drag: Drag | null;
}

// One drag's calls. A drag owns its chain until its end call has answered, so a new press
// right after a release can neither lose that end nor put a second call in flight.
interface Drag {
  dx: number;
  dy: number;
  inFlight: boolean;
  dirty: boolean;
  ending: boolean;
  finish: () => void;
}

const settled = (promise: Promise<unknown>): Promise<void> =>
  promise.then(
    () => undefined,
    () => undefined,
  );

export class OrbPress {
  private press: Press | null = null;
  private lastClick: number | null = null;
  private tail: Promise<void> = Promise.resolve();
  private unfinished = 0;

  constructor(
    private readonly commands: PressCommands,
    private readonly view: PressView,
    private readonly now: () => number = () => performance.now(),
  ) {}

  get isDragging(): boolean {
    return this.press?.drag != null;
  }

  down(pointer: number, screenX: number, screenY: number): void {
    this.press = { pointer, startX: screenX, startY: screenY, lastX: screenX, lastY: screenY, path: 0, drag: null };
    this.view.pressed(true);
  }

  move(pointer: number, screenX: number, screenY: number): void {
    const press = this.press;
    if (press === null || press.pointer !== pointer) return;
    const dx = screenX - press.startX;
    const dy = screenY - press.startY;
    press.path += Math.hypot(screenX - press.lastX, screenY - press.lastY);
    press.lastX = screenX;
    press.lastY = screenY;
    if (press.drag !== null) {
      press.drag.dx = dx;
      press.drag.dy = dy;
      this.sendMove(press.drag);
      return;
    }
    if (Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
    let finish = () => {};
    const finished = new Promise<void>((resolve) => (finish = resolve));
    const drag: Drag = { dx, dy, inFlight: true, dirty: false, ending: false, finish };
    press.drag = drag;
    this.view.pressed(false);
    this.view.dragging(true);
    const begin = () =>
      settled(this.commands.dragStart()).then(() => {
        drag.inFlight = false;
        this.sendMove(drag);
      });
    // Only when an earlier drag's calls are still under way does this one wait for them.
    if (this.unfinished === 0) void begin();
    else void this.tail.then(begin);
    this.unfinished += 1;
    this.tail = finished.then(() => {
      this.unfinished -= 1;
    });
  }

  up(pointer: number, kind: ReleaseKind): void {
    const press = this.press;
    if (press === null || press.pointer !== pointer) return;
    this.press = null;
    this.view.pressed(false);
    if (press.drag !== null) {
      const drag = press.drag;
      this.view.dragging(false);
      this.view.dragEnded(press.path);
      drag.ending = true;
      if (!drag.inFlight) this.sendMove(drag);
      return;
    }
    if (kind === "released") this.click();
  }

  // A click of the orb from the pointer; the keyboard's activation goes to the ring directly.
  click(): void {
    const at = this.now();
    if (this.lastClick !== null && at - this.lastClick < DOUBLE_CLICK_MS) {
      this.lastClick = null;
      void this.commands.openMain();
    } else {
      this.lastClick = at;
      void this.commands.toggleMenu();
    }
  }

  private sendMove(drag: Drag): void {
    if (drag.inFlight) {
      drag.dirty = true;
      return;
    }
    drag.inFlight = true;
    drag.dirty = false;
    void settled(this.commands.dragMove(drag.dx, drag.dy)).then(() => {
      drag.inFlight = false;
      if (drag.dirty) this.sendMove(drag);
      else if (drag.ending) void settled(this.commands.dragEnd()).then(drag.finish);
    });
  }
}
