// The ball window's page: the orb with the mascot and the unread badge. It only reflects the
// native ball state and turns presses, drags, clicks and right clicks into commands.
import { X } from "lucide-react";
import { useCallback, useEffect, useReducer, useRef, useState, type PointerEvent } from "react";

import { gazeToward } from "../mascot/keyframes";
import { Mascot } from "../mascot/Mascot";
import { badgeText } from "./actions";
import { ballCommands, initialBallState, onBallEvent, prefersReducedMotion, type BallEdge, type BallState } from "./ball_bridge";
import { BallMood } from "./mood_machine";
import { OrbPress } from "./orb_press";
import "./ball.css";

const tuckedGaze: Record<BallEdge, { x: number; y: number }> = {
  right: { x: -6, y: 0 },
  left: { x: 6, y: 0 },
  top: { x: 0, y: 4.5 },
  bottom: { x: 0, y: -4.5 },
};

const flag = (on: boolean) => (on ? "true" : undefined);

export function BallPage() {
  const [state, setState] = useState<BallState>(initialBallState);
  const [pulse, setPulse] = useState(0);
  const lastCount = useRef(initialBallState.count);
  const [pressed, setPressed] = useState(false);
  const [localDragging, setLocalDragging] = useState(false);
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const orbRef = useRef<HTMLButtonElement>(null);

  const mood = useRef<BallMood | null>(null);
  mood.current ??= new BallMood(initialBallState.count, rerender);

  const press = useRef<OrbPress | null>(null);
  press.current ??= new OrbPress(ballCommands, {
    pressed: setPressed,
    dragging: setLocalDragging,
    dragEnded: (path) => {
      mood.current?.dragEnd(path);
      setPointer(null);
    },
  });

  const apply = useCallback((next: BallState) => {
    if (next.count > lastCount.current) setPulse((n) => n + 1);
    lastCount.current = next.count;
    setState(next);
  }, []);

  useEffect(() => {
    void ballCommands.ready(prefersReducedMotion()).then((answer) => {
      if (answer) apply(answer);
    });
    const stopState = onBallEvent<BallState>("ball://state", apply);
    const stopAnimate = onBallEvent<unknown>("ball://animate", () => mood.current?.animate());
    return () => {
      stopState();
      stopAnimate();
    };
  }, [apply]);

  useEffect(() => () => mood.current?.dispose(), []);

  // The page itself: where the pointer is, for hovering and the gaze.
  useEffect(() => {
    const root = document.documentElement;
    const track = (event: globalThis.PointerEvent) => setPointer({ x: event.clientX, y: event.clientY });
    const leave = () => setPointer(null);
    root.addEventListener("pointermove", track);
    root.addEventListener("pointerenter", track);
    root.addEventListener("pointerleave", leave);
    return () => {
      root.removeEventListener("pointermove", track);
      root.removeEventListener("pointerenter", track);
      root.removeEventListener("pointerleave", leave);
    };
  }, []);

  const dragging = localDragging || state.dragging;
  const hovering = state.hovered || pointer !== null;
  useEffect(() => {
    mood.current?.update({ visible: state.visible, count: state.count, hovering, dragging, menuOpen: state.menuOpen });
  }, [state.visible, state.count, hovering, dragging, state.menuOpen]);

  useEffect(() => {
    if (!state.menuOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") void ballCommands.toggleMenu();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [state.menuOpen]);

  let gaze = { x: 0, y: 0 };
  if (!dragging && pointer !== null && orbRef.current !== null) {
    const box = orbRef.current.getBoundingClientRect();
    gaze = gazeToward(Math.round(pointer.x - (box.left + box.width / 2)), Math.round(pointer.y - (box.top + box.height / 2)));
  } else if (!dragging && (state.tucked || state.tuckedInside)) {
    gaze = tuckedGaze[state.edge ?? "right"];
  }

  const count = state.count;
  const name = count > 0 ? `Diver, ${count} ungelesen` : "Diver";
  const onDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    press.current?.down(event.pointerId, event.clientX, event.clientY);
  };

  return (
    <div
      className="ball-stage"
      data-edge={state.edge ?? "right"}
      data-hover={flag(state.hovered)}
      data-pressed={flag(pressed)}
      data-dragging={flag(dragging)}
      data-menu-open={flag(state.menuOpen)}
      data-tucked={flag(state.tucked)}
      data-tucked-inside={flag(state.tuckedInside)}
      data-unread={flag(count > 0)}
    >
      <button
        ref={orbRef}
        type="button"
        className="ball-orb"
        aria-label={name}
        aria-haspopup="menu"
        aria-expanded={state.menuOpen}
        title={`${name}\nKlick: Schnellaktionen · Doppelklick: Hauptfenster`}
        onPointerDown={onDown}
        onPointerMove={(event) => press.current?.move(event.pointerId, event.clientX, event.clientY)}
        onPointerUp={(event) => press.current?.up(event.pointerId, "released")}
        onPointerCancel={(event) => press.current?.up(event.pointerId, "cancelled")}
        onClick={(event) => {
          // Pointer clicks are handled on release; a click without pointer detail is the keyboard.
          if (event.detail === 0) void ballCommands.toggleMenu();
        }}
        onContextMenu={(event) => {
          event.preventDefault();
          void ballCommands.contextMenu();
        }}
      >
        <span className="ball-glow" aria-hidden="true" />
        {pulse > 0 && <span key={pulse} className="ball-pulse" aria-hidden="true" />}
        <span className="ball-face">
          <Mascot mood={mood.current.shown(dragging)} size={36} gaze={gaze} onDone={() => mood.current?.done()} />
        </span>
        <span className="ball-close" aria-hidden="true">
          <X size={26} strokeWidth={2.4} />
        </span>
        {count > 0 && (
          <span key={pulse} className="ball-badge" aria-hidden="true">
            {badgeText(count)}
          </span>
        )}
      </button>
    </div>
  );
}
