// The quick-action ring: the configured actions on an arc around the ball, sprung open and
// drawn back in, each sending its action. The native side places and sizes the window.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, type KeyboardEvent, type PointerEvent } from "react";

import { badgeText } from "../ball/actions";
import { ballCommands, onBallEvent, prefersReducedMotion, type BallMenuPayload, type BallState } from "../ball/ball_bridge";
import { isDesktopApp } from "../lib/bridge";
import { Mascot } from "../mascot/Mascot";
import { LABEL_BESIDE, labelPlacement, layoutRing, springDuration, springSamples, type RingLayout } from "./layout";
import { initialRingModel, labelledItem, reduceRing, ringKey } from "./ring_model";
import "./ring.css";

const ITEM_SIZE = 48;
const OPEN_STAGGER_MS = 22;
const CLOSE_MS = 170;
const CLOSE_STAGGER_MS = 12;
const HALO_IN_MS = 260;
const HALO_OUT_MS = 170;
const FADE_IN_MS = 90;
const FADE_OUT_MS = 80;

const spring = springSamples();
const springMs = springDuration(spring);

function previewPayload(): BallMenuPayload {
  return {
    open: true,
    direction: "left",
    orbX: window.innerWidth - 44,
    orbY: window.innerHeight / 2,
    width: window.innerWidth,
    height: window.innerHeight,
  };
}

const finished = (animations: Animation[]) => Promise.all(animations.map((a) => a.finished.catch(() => undefined)));

export function RingPage() {
  const inApp = isDesktopApp();
  const [model, dispatch] = useReducer(reduceRing, null, () => initialRingModel(inApp ? null : previewPayload()));
  const reducedMotion = useRef(prefersReducedMotion()).current;
  const generation = useRef(0);
  const items = useRef<(HTMLButtonElement | null)[]>([]);
  const halo = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void ballCommands.ready(reducedMotion).then((answer) => {
      if (answer) dispatch({ type: "state", state: answer });
    });
    const stopState = onBallEvent<BallState>("ball://state", (state) => dispatch({ type: "state", state }));
    const stopMenu = onBallEvent<BallMenuPayload>("ball://menu", (payload) => dispatch({ type: "menu", payload }));
    return () => {
      stopState();
      stopMenu();
    };
  }, [reducedMotion]);

  const { payload, phase, actions } = model;
  const n = actions.length;
  const layout: RingLayout | null = useMemo(
    () => (payload !== null && payload.direction !== null ? layoutRing(n, { ...payload, direction: payload.direction }) : null),
    [payload, n],
  );

  // Runs after the items are rendered enabled, so the first one can take the focus.
  useLayoutEffect(() => {
    if (phase !== "opening" && phase !== "closing") return;
    const gen = ++generation.current;
    const elements = items.current.slice(0, n).filter((el): el is HTMLButtonElement => el !== null);
    for (const el of [...elements, halo.current]) el?.getAnimations().forEach((a) => a.cancel());
    const orbX = payload?.orbX ?? 0;
    const orbY = payload?.orbY ?? 0;
    const running: Animation[] = [];

    if (phase === "opening") {
      if (layout === null) {
        dispatch({ type: "phase", phase: "open" });
        return;
      }
      elements.forEach((el, i) => {
        const point = layout.points[i];
        const dx = orbX - point.x;
        const dy = orbY - point.y;
        if (reducedMotion) {
          running.push(el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: FADE_IN_MS, fill: "both" }));
          return;
        }
        const frames = spring.map((s, k) => ({
          offset: k / (spring.length - 1),
          transform: `translate(${dx * (1 - s)}px, ${dy * (1 - s)}px) scale(${0.35 + 0.65 * s})`,
          opacity: Math.min(1, Math.max(0, 2.4 * s)),
        }));
        running.push(el.animate(frames, { duration: springMs, delay: OPEN_STAGGER_MS * i, easing: "linear", fill: "both" }));
      });
      if (halo.current !== null)
        running.push(
          reducedMotion
            ? halo.current.animate([{ opacity: 0 }, { opacity: 1 }], { duration: FADE_IN_MS, fill: "both" })
            : halo.current.animate(
                [
                  { opacity: 0, transform: "scale(0.4)" },
                  { opacity: 1, transform: "scale(1)" },
                ],
                {
                  duration: HALO_IN_MS,
                  easing: "cubic-bezier(0.22, 1, 0.36, 1)",
                  fill: "both",
                },
              ),
        );
      elements[0]?.focus({ preventScroll: true });
      void finished(running).then(() => {
        if (generation.current === gen) dispatch({ type: "phase", phase: "open" });
      });
      return;
    }

    elements.forEach((el, i) => {
      if (layout === null) return;
      const point = layout.points[i];
      if (reducedMotion) {
        running.push(el.animate([{ opacity: 1 }, { opacity: 0 }], { duration: FADE_OUT_MS, fill: "both" }));
        return;
      }
      running.push(
        el.animate(
          [
            { transform: "translate(0px, 0px) scale(1)", opacity: 1 },
            { transform: `translate(${orbX - point.x}px, ${orbY - point.y}px) scale(0.35)`, opacity: 0 },
          ],
          { duration: CLOSE_MS, delay: CLOSE_STAGGER_MS * (n - 1 - i), easing: "cubic-bezier(0.4, 0, 1, 1)", fill: "both" },
        ),
      );
    });
    if (halo.current !== null)
      running.push(
        halo.current.animate([{ opacity: 1 }, { opacity: 0 }], {
          duration: reducedMotion ? FADE_OUT_MS : HALO_OUT_MS,
          easing: "ease-in",
          fill: "both",
        }),
      );
    void finished(running).then(() => {
      if (generation.current !== gen) return;
      dispatch({ type: "phase", phase: "closed" });
      void ballCommands.menuHidden();
    });
    // Only a change of phase, or a new opening, starts a run; the count restarts an opening that
    // is already under way.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase, model.opened]);

  const active = phase === "opening" || phase === "open";
  const labelled = labelledItem(model);
  const radius = layout?.radius ?? 104;
  const haloSize = 2 * (radius + 48);

  const focusItem = (index: number) => {
    dispatch({ type: "focus", index });
    items.current[index]?.focus({ preventScroll: true });
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const result = ringKey(event.key, event.shiftKey, model.focused, n);
    if (result === null) return;
    event.preventDefault();
    if (result.kind === "toggle") {
      dispatch({ type: "keyboard", on: false });
      void ballCommands.toggleMenu();
      return;
    }
    dispatch({ type: "keyboard", on: true });
    focusItem(result.index);
  };
  const onBackground = (event: PointerEvent<HTMLDivElement>) => {
    if (!active || (event.target as Element).closest(".ring-item") !== null) return;
    void ballCommands.toggleMenu();
  };

  return (
    <div
      className="ring"
      role="menu"
      aria-label="Schnellaktionen"
      aria-hidden={phase === "closed" ? true : undefined}
      data-phase={phase}
      data-direction={payload?.direction ?? "left"}
      data-keyboard={model.keyboard ? "true" : "false"}
      data-hovering={model.hovered !== null ? "true" : undefined}
      onKeyDown={onKeyDown}
      onPointerDown={onBackground}
      onPointerMove={() => dispatch({ type: "keyboard", on: false })}
    >
      <div
        ref={halo}
        className="ring-halo"
        style={{ left: (payload?.orbX ?? 0) - haloSize / 2, top: (payload?.orbY ?? 0) - haloSize / 2, width: haloSize, height: haloSize }}
      />
      {!inApp && payload !== null && (
        <div className="ring-preview-orb" style={{ left: payload.orbX - 32, top: payload.orbY - 32 }}>
          <Mascot mood="idle" size={36} />
        </div>
      )}
      {actions.map((action, i) => {
        const point = layout?.points[i] ?? { x: -100, y: -100 };
        const Icon = action.icon;
        const count = action.id === "unread" && model.unread > 0 ? badgeText(model.unread) : null;
        const place =
          payload !== null && payload.direction !== null
            ? labelPlacement(point, { ...payload, direction: payload.direction })
            : { dx: -ITEM_SIZE / 2 - LABEL_BESIDE, dy: 0, alignX: -1, alignY: 0 };
        return (
          <button
            key={action.id}
            ref={(el) => {
              items.current[i] = el;
            }}
            type="button"
            role="menuitem"
            className="ring-item"
            data-action={action.id}
            data-labelled={labelled === i ? "true" : undefined}
            style={{ left: point.x - ITEM_SIZE / 2, top: point.y - ITEM_SIZE / 2 }}
            tabIndex={i === model.focused ? 0 : -1}
            disabled={!active}
            aria-label={count !== null ? `${action.label} (${model.unread})` : action.label}
            onPointerEnter={() => dispatch({ type: "hover", index: i })}
            onPointerLeave={() => dispatch({ type: "hover", index: null })}
            onFocus={() => dispatch({ type: "focus", index: i })}
            onClick={() => void ballCommands.action(action.id)}
          >
            <Icon size={21} strokeWidth={2} aria-hidden="true" />
            {count !== null && (
              <span className="ring-count" aria-hidden="true">
                {count}
              </span>
            )}
            {labelled === i && (
              <span
                className="ring-label"
                aria-hidden="true"
                style={{
                  // From the item's centre; the button's border makes its inner box smaller.
                  left: `calc(50% + ${place.dx}px)`,
                  top: `calc(50% + ${place.dy}px)`,
                  translate: `${(place.alignX - 1) * 50}% ${(place.alignY - 1) * 50}%`,
                }}
              >
                {action.label}
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}
