import { describe, expect, it } from "vitest";

import { mascotSvg, strokeWidth } from "./figure";
import { compileTrack, gazeToward, orbitFrames, type Mood } from "./keyframes";
import { compileMood, endAnimationName, moodNames } from "./moods";
import { mascotStyleSheet } from "./stylesheet";

const mood: Mood = { duration: 1000, loop: true, tracks: [] };

describe("compiling a track", () => {
  it("sorts, merges equal positions, pads 0 and 100 and carries values forward", () => {
    const track = compileTrack(
      {
        part: "face",
        ease: "snap",
        frames: [
          { at: 60, x: 4 },
          { at: 20, x: 2, y: 1 },
          { at: 60, y: 3, ease: "back" },
        ],
      },
      mood,
    );
    expect(track.frames.map((f) => [f.at, f.x, f.y, f.ease])).toEqual([
      [0, 2, 1, "snap"],
      [20, 2, 1, "snap"],
      [60, 4, 3, "back"],
      [100, 4, 3, "back"],
    ]);
    expect(track.frames[0]).toMatchObject({ s: 1, sx: 1, sy: 1, r: 0, o: 1, dash: 0 });
    expect(track).toMatchObject({ duration: 1000, phase: 0, loop: true, fixed: false, moves: true, fades: false });
  });

  it.each([-0.5, 100.01, Number.NaN])("refuses a frame at %s", (at) => {
    expect(() => compileTrack({ part: "face", frames: [{ at }] }, mood)).toThrow(`Mascot frame outside 0–100: ${at}`);
  });

  it("treats a track whose frames are all equal as fixed, with the default easing", () => {
    const track = compileTrack(
      {
        part: "body",
        frames: [
          { at: 0, o: 0.16 },
          { at: 50, o: 0.16 },
        ],
      },
      mood,
    );
    expect(track.fixed).toBe(true);
    expect(track.frames.every((f) => f.ease === "inOut")).toBe(true);
  });
});

describe("figure", () => {
  it("draws smaller than 28 pixels with the bold stroke", () => {
    expect([strokeWidth(27), strokeWidth(28), strokeWidth(64)]).toEqual([12.5, 10, 10]);
    expect(mascotSvg("idle", "a", 27)).toContain('stroke-width="12.5"');
  });

  it("writes the root attributes in order, escaped, labelled or hidden", () => {
    const labelled = mascotSvg("load", "boot-mark", 64, { label: 'A "B" & <C>', extraClass: "big" });
    expect(labelled).toMatch(
      /^<svg class="ts-mascot big" data-mood="load" viewBox="-64 -64 128 128" width="64" height="64" focusable="false" role="img" aria-label="A &quot;B&quot; &amp; &lt;C>">/,
    );
    expect(mascotSvg("static", "x")).toMatch(
      /^<svg class="ts-mascot" data-mood="static" [^>]* width="48" height="48" focusable="false" aria-hidden="true">/,
    );
  });

  it("draws the always-present parts and the mood's own, with filters only where needed", () => {
    const parts = (svg: string) => [...svg.matchAll(/class="m-(\w+)"/g)].map((m) => m[1]);
    expect(parts(mascotSvg("static", "s"))).toEqual(["figure", "body", "gaze", "face", "eyeL", "eyeR", "shutL", "shutR"]);
    expect(parts(mascotSvg("sleep", "s"))).toEqual(["figure", "body", "gaze", "face", "eyeL", "eyeR", "shutL", "shutR", "z1", "z2", "z3"]);
    expect(mascotSvg("load", "s")).not.toContain("<filter");
    expect(mascotSvg("think", "t")).toContain('<filter id="t-soft"');
    expect(mascotSvg("think", "t")).toContain('<mask id="t-out"');
    expect(mascotSvg("breathe", "b")).toContain('<filter id="b-glow"');
  });
});

describe("moods", () => {
  it("compiles every mood and reports the end only of moods that play once and move", () => {
    for (const name of moodNames) expect(compileMood(name).name).toBe(name);
    expect(endAnimationName("static")).toBeNull();
    expect(endAnimationName("idle")).toBeNull();
    expect(endAnimationName("hello")).toBe("ts-mascot-hello-figure");
    expect(endAnimationName("glance")).toBe("ts-mascot-glance-face");
  });

  it("orbits in rounded steps in either direction", () => {
    const clockwise = orbitFrames(4, 5, 4, 0, 1);
    expect(clockwise.map((f) => [f.at, f.x, f.y])).toEqual([
      [0, 5, 0],
      [25, 0, 4],
      [50, -5, 0],
      [75, 0, -4],
      [100, 5, 0],
    ]);
    expect(orbitFrames(12, 5, 4, 54, -1)[1]).toMatchObject({ x: 4.57, y: 1.63 });
  });

  it.each([
    [0, 0, 0, 0],
    [120, 0, 7, 0],
    [60, 0, 3.5, 0],
    [0, -400, 0, -5.25],
    [30, 40, (30 / 50) * (50 / 120) * 7, (40 / 50) * (50 / 120) * 7 * 0.75],
  ])("looks toward (%s, %s)", (dx, dy, x, y) => {
    const gaze = gazeToward(dx, dy);
    expect(gaze.x).toBeCloseTo(x, 6);
    expect(gaze.y).toBeCloseTo(y, 6);
  });
});

describe("style sheet", () => {
  const sheet = mascotStyleSheet();

  it("scales durations and phases by the tempo, loops looping moods and plays others once", () => {
    expect(sheet).toContain(
      '.ts-mascot[data-mood="sleep"] .m-z2{animation:ts-mascot-sleep-z2 calc(4.8s * var(--ts-mascot-tempo, 1)) linear calc(-1.6s * var(--ts-mascot-tempo, 1)) infinite both}',
    );
    expect(sheet).toContain(
      ".m-figure{animation:ts-mascot-hello-figure calc(2.6s * var(--ts-mascot-tempo, 1)) linear calc(0s * var(--ts-mascot-tempo, 1)) 1 both}",
    );
  });

  it("writes each step with its easing and the part's transform, opacity and dash", () => {
    expect(sheet).toMatch(/@keyframes ts-mascot-load-dash\{0%\{opacity:1;stroke-dashoffset:0;animation-timing-function:cubic-bezier\(0,0,1,1\)\}/);
    expect(sheet).toContain("transform:translate(0px,-12px) rotate(0deg) scale(1,1)");
  });

  it("turns fixed tracks into plain styles and keeps animations out of reduced motion", () => {
    expect(sheet).toContain('.ts-mascot[data-mood="load"] .m-body{opacity:0.16}');
    expect(sheet).toContain('.ts-mascot[data-mood="surprised"] .m-face{transform:translate(0px,-1px) rotate(0deg) scale(1.16,1.16)}');
    expect(sheet).not.toMatch(/@keyframes ts-mascot-load-body/);
    const reducedStart = sheet.indexOf("@media (prefers-reduced-motion:no-preference)");
    expect(sheet.indexOf("@keyframes")).toBeGreaterThan(reducedStart);
  });
});
