// The mascot's moods: one table of keyframe tracks per mood, from which both the drawn figure
// (which parts exist) and the style sheet (which animations run) are made.
import { blinkTracks, compileTrack, orbitFrames, winkTracks, type CompiledTrack, type Keyframe, type Mood, type Track } from "./keyframes.ts";

export const moodNames = [
  "static",
  "idle",
  "breathe",
  "blink",
  "look",
  "think",
  "load",
  "type",
  "happy",
  "error",
  "sleep",
  "wink",
  "alert",
  "hello",
  "dizzy",
  "surprised",
  "glance",
] as const;

export type MoodName = (typeof moodNames)[number];

const breath = (sx: number, sy: number): Keyframe[] => [
  { at: 0, sx: 1, sy: 1 },
  { at: 50, sx, sy },
  { at: 100, sx: 1, sy: 1 },
];

// Three hops in one cycle: lift with a slight stretch, land with a squash.
function hops(): Keyframe[] {
  return [0, 1, 2].flatMap((i) => {
    const b = i * 33.3;
    return [
      { at: b, y: 0, sy: 1, ease: "out" as const },
      { at: b + 9, y: -7, sy: 1.03, ease: "in" as const },
      { at: b + 18, y: 0, sy: 0.96 },
      { at: b + 26, y: 0, sy: 1 },
    ];
  });
}

// The rise of one "z" of the sleeping figure; the three run a third of the cycle apart.
const zFrames: Keyframe[] = [
  { at: 0, x: 0, y: 0, s: 0.55, r: -12, o: 0 },
  { at: 14, x: 3.1, y: -5.8, s: 0.66, r: -7.8, o: 1 },
  { at: 72, x: 16, y: -30, s: 1.1, r: 10, o: 0 },
];

export const moods: Record<MoodName, Mood> = {
  static: { duration: 0, loop: false, tracks: [] },
  idle: {
    duration: 7200,
    loop: true,
    tracks: [
      { part: "figure", duration: 3600, frames: breath(0.992, 1.025) },
      {
        part: "face",
        frames: [
          { at: 0, x: 0, y: 0 },
          { at: 40, x: 0, y: 0 },
          { at: 43, x: -5, y: 0.5 },
          { at: 56, x: -5, y: 0.5 },
          { at: 61, x: 4, y: -1 },
          { at: 70, x: 4, y: -1 },
          { at: 75, x: 0, y: 0 },
        ],
      },
      ...blinkTracks(7200, [37, 84, 88.5]),
    ],
  },
  breathe: {
    duration: 4000,
    loop: true,
    tracks: [
      {
        part: "figure",
        frames: [
          { at: 0, s: 1 },
          { at: 50, s: 1.045 },
          { at: 100, s: 1 },
        ],
      },
      {
        part: "glow",
        frames: [
          { at: 0, o: 0, s: 0.98 },
          { at: 50, o: 0.5, s: 1.07 },
          { at: 100, o: 0, s: 0.98 },
        ],
      },
      ...blinkTracks(4000, [72]),
    ],
  },
  blink: { duration: 3200, loop: true, tracks: blinkTracks(3200, [30, 70, 80]) },
  look: {
    duration: 5600,
    loop: true,
    tracks: [
      {
        part: "face",
        frames: [
          { at: 0, x: 0, y: 0 },
          { at: 17, x: -7, y: -1 },
          { at: 44, x: 7, y: -2 },
          { at: 70, x: 1, y: -6 },
          { at: 94, x: 0, y: 0 },
        ],
      },
      {
        part: "figure",
        frames: [
          { at: 0, r: 0 },
          { at: 17, r: -4 },
          { at: 44, r: 4 },
          { at: 70, r: 0 },
        ],
      },
      {
        part: "arcs",
        frames: [
          { at: 0, o: 0 },
          { at: 10, o: 0 },
          { at: 16, o: 0.8 },
          { at: 24, o: 0 },
          { at: 37, o: 0 },
          { at: 43, o: 0.8 },
          { at: 51, o: 0 },
        ],
      },
      ...blinkTracks(5600, [38, 66]),
    ],
  },
  think: {
    duration: 6000,
    loop: true,
    tracks: [
      {
        part: "blobA",
        duration: 9000,
        ease: "linear",
        frames: [
          { at: 0, r: 0, s: 1.12, o: 0.13 },
          { at: 50, r: 90, s: 1.2 },
          { at: 100, r: 180, s: 1.12 },
        ],
      },
      {
        part: "blobB",
        duration: 7000,
        ease: "linear",
        frames: [
          { at: 0, r: 0, s: 1.24, o: 0.09 },
          { at: 50, r: -90, s: 1.16 },
          { at: 100, r: -180, s: 1.24 },
        ],
      },
      {
        part: "blobC",
        duration: 11000,
        ease: "linear",
        frames: [
          { at: 0, r: 30, s: 1.06, o: 0.11 },
          { at: 50, r: 120, s: 1.13 },
          { at: 100, r: 210, s: 1.06 },
        ],
      },
      { part: "figure", duration: 3000, frames: breath(0.992, 1.025) },
      {
        part: "face",
        frames: [
          { at: 0, x: 0, y: 0 },
          { at: 8, x: 4, y: -5 },
          { at: 42, x: 4, y: -5 },
          { at: 52, x: -3, y: -5 },
          { at: 86, x: -3, y: -5 },
          { at: 96, x: 0, y: 0 },
        ],
      },
      ...blinkTracks(6000, [46]),
    ],
  },
  load: {
    duration: 1600,
    loop: true,
    tracks: [
      { part: "body", frames: [{ at: 0, o: 0.16 }] },
      {
        part: "dash",
        ease: "linear",
        frames: [
          { at: 0, dash: 0, o: 1 },
          { at: 100, dash: -360.81 },
        ],
      },
      { part: "face", frames: orbitFrames(12, 5, 4, 54, 1) },
    ],
  },
  type: {
    duration: 1500,
    loop: true,
    tracks: [
      {
        part: "face",
        ease: "snap",
        frames: [
          { at: 0, x: -5, y: 3 },
          { at: 22, x: -1.5 },
          { at: 44, x: 2 },
          { at: 66, x: 5.5 },
          { at: 88, x: -5 },
        ],
      },
      { part: "figure", frames: hops() },
    ],
  },
  happy: {
    duration: 2400,
    loop: true,
    tracks: [
      {
        part: "figure",
        frames: [
          { at: 0, y: 0, sx: 1, sy: 1 },
          { at: 8, sx: 1.08, sy: 0.9 },
          { at: 22, y: -14, sx: 0.95, sy: 1.07 },
          { at: 34, y: 0, sx: 1.1, sy: 0.88 },
          { at: 52, y: 0, sx: 1, sy: 1 },
        ],
      },
      { part: "eyeL", frames: [{ at: 0, o: 0 }] },
      { part: "eyeR", frames: [{ at: 0, o: 0 }] },
      { part: "joyL", frames: [{ at: 0, o: 1 }] },
      { part: "joyR", frames: [{ at: 0, o: 1 }] },
    ],
  },
  error: {
    duration: 3200,
    loop: true,
    tracks: [
      {
        part: "figure",
        frames: [
          { at: 0, x: 0, sx: 1, sy: 1 },
          { at: 3, x: -5 },
          { at: 7, x: 5 },
          { at: 11, x: -4 },
          { at: 15, x: 3 },
          { at: 19, x: 0 },
          { at: 28, sx: 1.02, sy: 0.96 },
          { at: 88, sx: 1.02, sy: 0.96 },
          { at: 100, sx: 1, sy: 1 },
        ],
      },
      {
        part: "face",
        frames: [
          { at: 0, y: 0 },
          { at: 30, y: 5 },
          { at: 88, y: 5 },
          { at: 100, y: 0 },
        ],
      },
      ...["eyeL", "eyeR"].map((part): Track => ({
        part,
        frames: [
          { at: 0, sy: 1 },
          { at: 30, sy: 0.6 },
          { at: 88, sy: 0.6 },
          { at: 100, sy: 1 },
        ],
      })),
    ],
  },
  sleep: {
    duration: 4800,
    loop: true,
    tracks: [
      {
        part: "figure",
        frames: [
          { at: 0, sy: 1 },
          { at: 50, sy: 1.04 },
          { at: 100, sy: 1 },
        ],
      },
      { part: "eyeL", frames: [{ at: 0, o: 0 }] },
      { part: "eyeR", frames: [{ at: 0, o: 0 }] },
      { part: "shutL", frames: [{ at: 0, o: 1 }] },
      { part: "shutR", frames: [{ at: 0, o: 1 }] },
      { part: "face", frames: [{ at: 0, y: 4 }] },
      { part: "z1", phase: 0, frames: zFrames },
      { part: "z2", phase: 1600, frames: zFrames },
      { part: "z3", phase: 3200, frames: zFrames },
    ],
  },
  wink: {
    duration: 1800,
    loop: false,
    tracks: [
      {
        part: "figure",
        frames: [
          { at: 0, r: 0 },
          { at: 14, r: 5 },
          { at: 60, r: 5 },
          { at: 80, r: 0 },
        ],
      },
      {
        part: "face",
        frames: [
          { at: 0, x: 0 },
          { at: 14, x: 2 },
          { at: 60, x: 2 },
          { at: 80, x: 0 },
        ],
      },
      ...winkTracks("R", 2, 62),
    ],
  },
  alert: {
    duration: 1600,
    loop: false,
    tracks: [
      {
        part: "figure",
        frames: [
          { at: 0, y: 0, sx: 1, sy: 1 },
          { at: 8, sx: 1.07, sy: 0.91 },
          { at: 22, y: -12, sx: 1, sy: 1 },
          { at: 36, y: 0, sx: 1.07, sy: 0.93 },
          { at: 56, y: 0, sx: 1, sy: 1 },
        ],
      },
      {
        part: "face",
        frames: [
          { at: 0, s: 1 },
          { at: 26, s: 1, ease: "back" },
          { at: 40, s: 1.18 },
          { at: 66, s: 1.18 },
          { at: 80, s: 1 },
        ],
      },
      {
        part: "ripple",
        frames: [
          { at: 0, o: 0, s: 1 },
          { at: 20, o: 0, s: 1 },
          { at: 33, o: 0.5, s: 1.1 },
          { at: 80, o: 0, s: 1.42 },
        ],
      },
    ],
  },
  hello: {
    duration: 2600,
    loop: false,
    tracks: [
      {
        part: "figure",
        frames: [
          { at: 0, r: 0 },
          { at: 12, r: -8 },
          { at: 28, r: 8 },
          { at: 44, r: -6 },
          { at: 58, r: 4 },
          { at: 70, r: 0 },
        ],
      },
      {
        part: "face",
        frames: [
          { at: 0, x: 0 },
          { at: 12, x: -2 },
          { at: 28, x: 2 },
          { at: 44, x: -1.5 },
          { at: 58, x: 1 },
          { at: 70, x: 0 },
        ],
      },
      ...winkTracks("both", 0, 72),
    ],
  },
  dizzy: {
    duration: 1400,
    loop: true,
    tracks: [
      { part: "face", frames: orbitFrames(12, 5, 4, 0, -1) },
      {
        part: "figure",
        duration: 700,
        frames: [
          { at: 0, r: -3 },
          { at: 50, r: 3 },
          { at: 100, r: -3 },
        ],
      },
      { part: "eyeL", frames: [{ at: 0, s: 0.88 }] },
      { part: "eyeR", frames: [{ at: 0, s: 0.88 }] },
    ],
  },
  surprised: {
    duration: 2400,
    loop: true,
    tracks: [
      { part: "figure", frames: [{ at: 0, sx: 0.98, sy: 1.04 }] },
      { part: "face", frames: [{ at: 0, s: 1.16, y: -1 }] },
      ...blinkTracks(2400, [62]),
    ],
  },
  glance: {
    duration: 1300,
    loop: false,
    tracks: [
      {
        part: "face",
        frames: [
          { at: 0, x: 0, y: 0 },
          { at: 14, x: -4, y: -1 },
          { at: 56, x: -4, y: -1 },
          { at: 76, x: 0, y: 0 },
        ],
      },
      ...blinkTracks(1300, [0, 58]),
    ],
  },
};

// Drawing order of every part; the first eight are drawn in every mood.
export const partOrder = [
  "blobA",
  "blobB",
  "blobC",
  "ripple",
  "figure",
  "glow",
  "body",
  "dash",
  "gaze",
  "face",
  "eyeL",
  "eyeR",
  "shutL",
  "shutR",
  "joyL",
  "joyR",
  "arcs",
  "z1",
  "z2",
  "z3",
] as const;

export type PartName = (typeof partOrder)[number];

const alwaysPresent = new Set<string>(["figure", "body", "gaze", "face", "eyeL", "eyeR", "shutL", "shutR"]);

export interface CompiledMood {
  name: MoodName;
  duration: number;
  loop: boolean;
  tracks: CompiledTrack[];
  parts: PartName[];
}

const cache = new Map<string, CompiledMood>();

export function compileMood(name: MoodName): CompiledMood {
  const cached = cache.get(name);
  if (cached !== undefined) return cached;
  const mood = moods[name];
  const tracks = mood.tracks.map((track) => compileTrack(track, mood));
  const animated = new Set(tracks.map((track) => track.part));
  const compiled: CompiledMood = {
    name,
    duration: mood.duration,
    loop: mood.loop,
    tracks,
    parts: partOrder.filter((part) => alwaysPresent.has(part) || animated.has(part)),
  };
  cache.set(name, compiled);
  return compiled;
}

export function moodDuration(name: MoodName): number {
  return moods[name].duration;
}

// The animation whose end means that a "once" mood has played: the first track that animates.
// None for moods that loop or have nothing to animate.
export function endAnimationName(name: MoodName): string | null {
  const mood = compileMood(name);
  if (mood.loop) return null;
  const first = mood.tracks.find((track) => !track.fixed);
  return first === undefined ? null : animationName(name, first.part);
}

export function animationName(mood: MoodName, part: string): string {
  return `ts-mascot-${mood}-${part}`;
}
