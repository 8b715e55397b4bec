// Presses on the orb: a short press is a click (two within 320 ms a double click), a press
// that travels 4 pixels becomes a drag whose offsets go to the native side one call at a time,
// the newest offset always last.
//
// Points are the page's own (client) coordinates. The screen point of the pointer is that plus
// how far the window has been moved since the press, which is the offset of the last move the
// native side carried out. The event's screen coordinates are not used: they are reckoned from
// where the web view believes its window is, and while a window manager moves the window that
// belief trails behind, so the ball would land far from the pointer.
export const DRAG_THRESHOLD = 4;
export const DOUBLE_CLICK_MS = 320;

export interface PressCommands {
  dragStart(): Promise<unknown>;
  // Answers false when the native side refused the move (the window stayed).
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

// Points of a press are page points of the window as it stood at the press.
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
  // The offset the window was last moved by, so where it stands since the press.
  movedX: number;
  movedY: number;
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

  down(pointer: number, x: number, y: number): void {
    this.press = { pointer, startX: x, startY: y, lastX: x, lastY: y, path: 0, drag: null };
    this.view.pressed(true);
  }

  move(pointer: number, x: number, y: number): void {
    const press = this.press;
    if (press === null || press.pointer !== pointer) return;
    this.follow(press, x, y);
    if (press.drag !== null) {
      this.sendMove(press.drag);
      return;
    }
    const dx = press.lastX - press.startX;
    const dy = press.lastY - press.startY;
    if (Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
    let finish = () => {};
    const finished = new Promise<void>((resolve) => (finish = resolve));
    const drag: Drag = { dx, dy, movedX: 0, movedY: 0, inFlight: true, dirty: false, ending: false, finish };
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

  // The release's own point is not used: the web view reckons it from where it believes the
  // window is, which may still be the place before the last move.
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

  // The pointer at page point (x, y): its offset from the press point on the screen, and the
  // path it has travelled there.
  private follow(press: Press, x: number, y: number): void {
    const screenX = x + (press.drag?.movedX ?? 0);
    const screenY = y + (press.drag?.movedY ?? 0);
    press.path += Math.hypot(screenX - press.lastX, screenY - press.lastY);
    press.lastX = screenX;
    press.lastY = screenY;
    if (press.drag !== null) {
      press.drag.dx = screenX - press.startX;
      press.drag.dy = screenY - press.startY;
    }
  }

  private sendMove(drag: Drag): void {
    if (drag.inFlight) {
      drag.dirty = true;
      return;
    }
    drag.inFlight = true;
    drag.dirty = false;
    const dx = drag.dx;
    const dy = drag.dy;
    void this.commands.dragMove(dx, dy).then(
      (moved) => {
        // A refused move left the window where it was.
        if (moved !== false) {
          drag.movedX = dx;
          drag.movedY = dy;
        }
        this.afterMove(drag);
      },
      () => this.afterMove(drag),
    );
  }

  private afterMove(drag: Drag): void {
    drag.inFlight = false;
    if (drag.dirty) this.sendMove(drag);
    else if (drag.ending) void settled(this.commands.dragEnd()).then(drag.finish);
  }
}
