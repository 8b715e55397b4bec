// The mascot's style sheet, made from the mood table at build time: one keyframe animation per
// mood and animated part, plain styles for tracks that do not move, and the rules for reduced
// motion and for the hover glance.
import { easings, type CompiledFrame, type CompiledTrack } from "./keyframes.ts";
import { animationName, compileMood, moodNames, type MoodName } from "./moods.ts";

const hiddenByDefault = ["blobA", "blobB", "blobC", "ripple", "glow", "dash", "shutL", "shutR", "joyL", "joyR", "arcs", "z1", "z2", "z3"];

const num = (v: number) => String(Math.round(v * 10000) / 10000 + 0);

function declarations(frame: CompiledFrame, track: Pick<CompiledTrack, "moves" | "fades" | "dashes">): string[] {
  const out: string[] = [];
  if (track.moves)
    out.push(
      `transform:translate(${num(frame.x)}px,${num(frame.y)}px) rotate(${num(frame.r)}deg) scale(${num(frame.s * frame.sx)},${num(frame.s * frame.sy)})`,
    );
  if (track.fades) out.push(`opacity:${num(frame.o)}`);
  if (track.dashes) out.push(`stroke-dashoffset:${num(frame.dash)}`);
  return out;
}

const timing = (frame: CompiledFrame) => `animation-timing-function:cubic-bezier(${easings[frame.ease].join(",")})`;

function keyframesRule(mood: MoodName, track: CompiledTrack): string {
  const steps = track.frames.map((frame) => `${num(frame.at)}%{${[...declarations(frame, track), timing(frame)].join(";")}}`);
  return `@keyframes ${animationName(mood, track.part)}{${steps.join("")}}`;
}

const seconds = (ms: number) => `calc(${num(ms / 1000)}s * var(--ts-mascot-tempo, 1))`;

function animationDeclaration(mood: MoodName, track: CompiledTrack): string {
  const repeat = track.loop ? "infinite" : "1";
  return `animation:${animationName(mood, track.part)} ${seconds(track.duration)} linear ${seconds(-track.phase)} ${repeat} both`;
}

export function mascotStyleSheet(): string {
  const rules: string[] = [
    ".ts-mascot{display:block;overflow:visible;color:inherit}",
    // Transforms of a part act around its own group's origin: the pivot the figure moved it to.
    ".ts-mascot g{transform-box:view-box;transform-origin:0 0}",
    `${hiddenByDefault.map((part) => `.ts-mascot .m-${part}`).join(",")}{opacity:0}`,
    ".ts-mascot .m-gaze{transition:transform 0.42s cubic-bezier(0.22,1,0.36,1)}",
  ];
  const animated: string[] = [];
  for (const mood of moodNames) {
    for (const track of compileMood(mood).tracks) {
      const selector = `.ts-mascot[data-mood="${mood}"] .m-${track.part}`;
      if (track.fixed) {
        rules.push(`${selector}{${declarations(track.frames[0], track).join(";")}}`);
      } else {
        animated.push(keyframesRule(mood, track), `${selector}{${animationDeclaration(mood, track)}}`);
      }
    }
  }
  // A still figure looks aside once while the element around it is hovered.
  const glance = compileMood("glance")
    .tracks.filter((track) => !track.fixed)
    .map((track) => `.ts-mascot-hover:hover .ts-mascot[data-mood="static"] .m-${track.part}{${animationDeclaration("glance", track)}}`);
  return [
    ...rules,
    `@media (prefers-reduced-motion:no-preference){${animated.join("")}}`,
    `@media (hover:hover) and (prefers-reduced-motion:no-preference){${glance.join("")}}`,
    // Later and as specific as the fixed styles, so these win over them.
    "@media (prefers-reduced-motion:reduce){.ts-mascot[data-mood] .m-dash{opacity:0}.ts-mascot[data-mood] .m-body{opacity:1}.ts-mascot .m-gaze{transition:none}}",
  ].join("\n");
}
