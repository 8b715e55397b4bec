// Keyframe tracks of the mascot: how a mood's tracks are written, the helpers that build the
// recurring motions (blinks, winks, orbits), and how a track is compiled into the full list of
// values that the style sheet turns into one keyframe animation.

export type Easing = "linear" | "inOut" | "in" | "out" | "back" | "snap";

export const easings: Record<Easing, readonly [number, number, number, number]> = {
  linear: [0, 0, 1, 1],
  inOut: [0.37, 0, 0.63, 1],
  in: [0.55, 0, 1, 0.45],
  out: [0.22, 1, 0.36, 1],
  back: [0.34, 1.56, 0.64, 1],
  snap: [0.5, 0, 0.1, 1],
};

export interface FrameValues {
  x: number;
  y: number;
  s: number;
  sx: number;
  sy: number;
  r: number;
  o: number;
  dash: number;
}

// A keyframe as written: `at` in percent of the track, any values, the easing of the segment
// that starts here.
export type Keyframe = { at: number; ease?: Easing } & Partial<FrameValues>;

export interface Track {
  part: string;
  frames: Keyframe[];
  duration?: number;
  phase?: number;
  ease?: Easing;
}

export interface Mood {
  duration: number;
  loop: boolean;
  tracks: Track[];
}

export interface CompiledFrame extends FrameValues {
  at: number;
  ease: Easing;
}

export interface CompiledTrack {
  part: string;
  duration: number;
  phase: number;
  loop: boolean;
  frames: CompiledFrame[];
  fixed: boolean;
  moves: boolean;
  fades: boolean;
  dashes: boolean;
}

const start: FrameValues = { x: 0, y: 0, s: 1, sx: 1, sy: 1, r: 0, o: 1, dash: 0 };
const valueKeys = Object.keys(start) as (keyof FrameValues)[];

export function compileTrack(track: Track, mood: Mood): CompiledTrack {
  for (const frame of track.frames) {
    if (!(frame.at >= 0 && frame.at <= 100)) throw new Error(`Mascot frame outside 0–100: ${frame.at}`);
  }
  // Stable sort, then merge equal positions with the later frame's values winning.
  const sorted = [...track.frames].sort((a, b) => a.at - b.at);
  const merged: Keyframe[] = [];
  for (const frame of sorted) {
    const last = merged[merged.length - 1];
    if (last !== undefined && last.at === frame.at) merged[merged.length - 1] = { ...last, ...frame };
    else merged.push({ ...frame });
  }
  if (merged.length > 0 && merged[0].at !== 0) merged.unshift({ ...merged[0], at: 0 });
  if (merged.length > 0 && merged[merged.length - 1].at !== 100) merged.push({ ...merged[merged.length - 1], at: 100 });

  let carried: FrameValues = { ...start };
  const frames: CompiledFrame[] = merged.map((frame) => {
    const values = { ...carried };
    for (const key of valueKeys) if (frame[key] !== undefined) values[key] = frame[key] as number;
    carried = values;
    return { ...values, at: frame.at, ease: frame.ease ?? track.ease ?? "inOut" };
  });

  const set = (keys: (keyof FrameValues)[]) => track.frames.some((f) => keys.some((k) => f[k] !== undefined));
  const sameValues = (a: FrameValues, b: FrameValues) => valueKeys.every((k) => a[k] === b[k]);
  return {
    part: track.part,
    duration: track.duration ?? mood.duration,
    phase: track.phase ?? 0,
    loop: mood.loop,
    frames,
    fixed: frames.every((f) => sameValues(f, frames[0])),
    moves: set(["x", "y", "s", "sx", "sy", "r"]),
    fades: set(["o"]),
    dashes: set(["dash"]),
  };
}

// Blinks of both eyes for a mood of `duration` ms starting at the given percentages: the eyes
// squeeze and vanish while the shut bars stand in for them.
export function blinkTracks(duration: number, starts: number[]): Track[] {
  const c = (80 / duration) * 100;
  const h = (70 / duration) * 100;
  const p = (120 / duration) * 100;
  const eye: Keyframe[] = [{ at: 0, o: 1, sy: 1 }];
  const bar: Keyframe[] = [{ at: 0, o: 0, sx: 1 }];
  for (const t of starts) {
    eye.push(
      { at: t, sy: 1, o: 1, ease: "in" },
      { at: t + c - 0.01, sy: 0.24 },
      { at: t + c, o: 0 },
      { at: t + c + h, o: 0 },
      { at: t + c + h + 0.01, o: 1, ease: "out" },
      { at: t + c + h + p, sy: 1 },
    );
    bar.push({ at: t + c - 0.01, o: 0, sx: 0.8 }, { at: t + c, o: 1, ease: "out" }, { at: t + c + h, sx: 1 }, { at: t + c + h + 0.01, o: 0 });
  }
  eye.push({ at: 100 });
  bar.push({ at: 100 });
  return [
    { part: "eyeL", frames: eye },
    { part: "eyeR", frames: eye },
    { part: "shutL", frames: bar },
    { part: "shutR", frames: bar },
  ];
}

// One or both eyes close at `t` into happy arcs and open again at `n` (percent).
export function winkTracks(side: "L" | "R" | "both", t: number, n: number): Track[] {
  const eye: Keyframe[] = [
    { at: 0, o: 1, sy: 1 },
    { at: t, o: 1, sy: 1, ease: "in" },
    { at: t + 5 - 0.01, sy: 0.24 },
    { at: t + 5, o: 0 },
    { at: n, o: 0 },
    { at: n + 0.01, o: 1, ease: "out" },
    { at: n + 8, sy: 1 },
    { at: 100 },
  ];
  const joy: Keyframe[] = [
    { at: 0, o: 0, s: 0.7 },
    { at: t + 5 - 0.01, o: 0, s: 0.7 },
    { at: t + 5, o: 1, ease: "back" },
    { at: t + 14, s: 1 },
    { at: n - 0.01, o: 1, s: 1 },
    { at: n, o: 0, s: 0.7 },
    { at: 100 },
  ];
  const sides = side === "both" ? (["L", "R"] as const) : [side];
  return sides.flatMap((s) => [
    { part: `eye${s}`, frames: eye },
    { part: `joy${s}`, frames: joy },
  ]);
}

// k + 1 points on an ellipse with radii a and b, from angle s (degrees) in direction d.
export function orbitFrames(k: number, a: number, b: number, s: number, d: 1 | -1): Keyframe[] {
  const round = (v: number) => Math.round(v * 100) / 100 + 0;
  return Array.from({ length: k + 1 }, (_, j) => {
    const angle = ((s + (d * 360 * j) / k) * Math.PI) / 180;
    return { at: (100 * j) / k, x: round(a * Math.cos(angle)), y: round(b * Math.sin(angle)), ease: "linear" as const };
  });
}

// Where the eyes look toward a point (dx, dy) relative to the figure's centre.
export function gazeToward(dx: number, dy: number): { x: number; y: number } {
  const reach = 7;
  const length = Math.hypot(dx, dy);
  if (length < 0.000001) return { x: 0, y: 0 };
  const m = Math.min(1, length / 120) * reach;
  return { x: (dx / length) * m, y: (dy / length) * m * 0.75 };
}
