// The mascot figure as one tree of SVG nodes per mood: the start and update pages insert it as
// text, the component renders the same tree as elements.
import { compileMood, type MoodName, type PartName } from "./moods";

export const OUTLINE =
  "M45.6 0C45.6 5.97 51.88 13.5 52.08 21.57C52.29 29.65 48.53 37.61 41.71 41.71C34.9 45.82 26.95 48.19 18.89 45.6C10.82 43.02 5.21 39.77 0 39.77C-5.21 39.77 -10.82 43.02 -18.89 45.6C-26.95 48.19 -34.9 45.82 -41.71 41.71C-48.53 37.61 -52.29 29.65 -52.08 21.57C-51.88 13.5 -45.6 5.97 -45.6 0C-45.6 -5.97 -51.88 -13.5 -52.08 -21.57C-52.29 -29.65 -48.53 -37.61 -41.71 -41.71C-34.9 -45.82 -26.95 -48.19 -18.89 -45.6C-10.82 -43.02 -5.21 -39.77 0 -39.77C5.21 -39.77 10.82 -43.02 18.89 -45.6C26.95 -48.19 34.9 -45.82 41.71 -41.71C48.53 -37.61 52.29 -29.65 52.08 -21.57C51.88 -13.5 45.6 -5.97 45.6 0Z";
export const OUTLINE_LENGTH = 360.81;

const ARCS =
  "M30.97 -58.24Q54.87 -55.96 62.9 -33.44M40.19 -64.32Q59.04 -59.72 67.97 -42.47M-30.97 58.24Q-54.87 55.96 -62.9 33.44M-40.19 64.32Q-59.04 59.72 -67.97 42.47";
const JOY = "M-7 4C-7 -5.5 7 -5.5 7 4";

// A closed smooth curve around the centre whose radius wobbles with even harmonics only, so a
// half turn maps it onto itself and the rotating blobs loop without a jump.
function wobblyOutline(radius: number, wobbles: [number, number, number][]): string {
  const n = 16;
  const points = Array.from({ length: n }, (_, i) => {
    const angle = (i / n) * 2 * Math.PI;
    let r = radius;
    for (const [harmonic, amount, phase] of wobbles) r += radius * amount * Math.cos(harmonic * angle + phase);
    return [r * Math.cos(angle), r * Math.sin(angle)] as const;
  });
  const f = (v: number) => String(Math.round(v * 100) / 100 + 0);
  let d = `M${f(points[0][0])} ${f(points[0][1])}`;
  for (let i = 0; i < n; i++) {
    const p0 = points[(i - 1 + n) % n];
    const p1 = points[i];
    const p2 = points[(i + 1) % n];
    const p3 = points[(i + 2) % n];
    // Catmull-Rom through the points, written as cubic Béziers like the outline.
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    d += `C${f(c1[0])} ${f(c1[1])} ${f(c2[0])} ${f(c2[1])} ${f(p2[0])} ${f(p2[1])}`;
  }
  return `${d}Z`;
}

const BLOBS: Record<"blobA" | "blobB" | "blobC", string> = {
  blobA: wobblyOutline(48, [
    [4, 0.06, 0.3],
    [2, 0.04, 1.1],
  ]),
  blobB: wobblyOutline(50, [
    [6, 0.05, 0.8],
    [2, 0.05, 2.4],
  ]),
  blobC: wobblyOutline(49, [
    [4, 0.07, 2.0],
    [8, 0.02, 0.5],
  ]),
};

export interface SvgNode {
  tag: string;
  attrs: [string, string][];
  children: SvgNode[];
}

const node = (tag: string, attrs: [string, string | number][] = [], children: SvgNode[] = []): SvgNode => ({
  tag,
  attrs: attrs.map(([k, v]) => [k, String(v)]),
  children,
});

export function strokeWidth(size: number): number {
  return size < 28 ? 12.5 : 10;
}

const pivots: Partial<Record<PartName, [number, number]>> = {
  figure: [0, 51.8],
  eyeL: [-14, 0],
  eyeR: [14, 0],
  shutL: [-14, 0],
  shutR: [14, 0],
  joyL: [-14, 0],
  joyR: [14, 0],
  z1: [52, -52],
  z2: [52, -52],
  z3: [52, -52],
};

// The part's group; with a pivot away from the centre it turns and scales around that point.
function partGroup(part: PartName, content: SvgNode[]): SvgNode {
  const pivot = pivots[part];
  if (pivot === undefined) return node("g", [["class", `m-${part}`]], content);
  const [x, y] = pivot;
  return node(
    "g",
    [["transform", `translate(${x} ${y})`]],
    [node("g", [["class", `m-${part}`]], [node("g", [["transform", `translate(${-x} ${-y})`]], content)])],
  );
}

const outlinePath = (attrs: [string, string | number][]) => node("path", [["d", OUTLINE], ...attrs]);

export function figureTree(mood: MoodName, id: string, size: number): SvgNode[] {
  const compiled = compileMood(mood);
  const has = new Set<string>(compiled.parts);
  const sw = strokeWidth(size);
  const stroke: [string, string | number][] = [
    ["fill", "none"],
    ["stroke", "currentColor"],
  ];
  const eyeBar = (cx: number) =>
    node("rect", [
      ["x", cx - 6.25],
      ["y", -14.25],
      ["width", 12.5],
      ["height", 28.5],
      ["rx", 6.25],
      ["fill", "currentColor"],
    ]);
  const shutBar = (cx: number) =>
    node("rect", [
      ["x", cx - 9],
      ["y", -3.5],
      ["width", 18],
      ["height", 7],
      ["rx", 3.5],
      ["fill", "currentColor"],
    ]);
  const joyArc = (cx: number) =>
    node("path", [["d", JOY], ["transform", `translate(${cx} 0)`], ...stroke, ["stroke-width", 6], ["stroke-linecap", "round"]]);
  const letterZ = () =>
    node("path", [["d", "M45 -59H59L45 -45H59"], ...stroke, ["stroke-width", 4], ["stroke-linecap", "round"], ["stroke-linejoin", "round"]]);

  const shapes: Partial<Record<PartName, SvgNode[]>> = {
    ripple: [outlinePath([...stroke, ["stroke-width", 0.6 * sw]])],
    glow: [outlinePath([...stroke, ["stroke-width", 1.6 * sw], ["filter", `url(#${id}-glow)`]])],
    body: [outlinePath([...stroke, ["stroke-width", sw], ["stroke-linejoin", "round"]])],
    dash: [
      outlinePath([
        ...stroke,
        ["stroke-width", sw],
        ["stroke-linecap", "round"],
        ["stroke-dasharray", `${0.3 * OUTLINE_LENGTH} ${0.7 * OUTLINE_LENGTH}`],
      ]),
    ],
    eyeL: [eyeBar(-14)],
    eyeR: [eyeBar(14)],
    shutL: [shutBar(-14)],
    shutR: [shutBar(14)],
    joyL: [joyArc(-14)],
    joyR: [joyArc(14)],
    arcs: [node("path", [["d", ARCS], ...stroke, ["stroke-width", 4], ["stroke-linecap", "round"]])],
    z1: [letterZ()],
    z2: [letterZ()],
    z3: [letterZ()],
  };
  const draw = (part: PartName): SvgNode[] => {
    if (!has.has(part)) return [];
    if (part === "blobA" || part === "blobB" || part === "blobC") {
      // The mask stays still while the blob turns inside it.
      const blob = node("path", [
        ["d", BLOBS[part]],
        ["fill", "currentColor"],
        ["filter", `url(#${id}-soft)`],
      ]);
      return [node("g", [["mask", `url(#${id}-out)`]], [partGroup(part, [blob])])];
    }
    if (part === "figure") return [partGroup(part, [...draw("glow"), ...draw("body"), ...draw("dash"), ...draw("gaze")])];
    if (part === "gaze") return [node("g", [["class", "m-gaze"]], draw("face"))];
    if (part === "face") return [partGroup(part, (["eyeL", "eyeR", "shutL", "shutR", "joyL", "joyR"] as const).flatMap(draw))];
    return [partGroup(part, shapes[part] ?? [])];
  };

  const defs: SvgNode[] = [];
  const blobs = has.has("blobA") || has.has("blobB") || has.has("blobC");
  const blur = (suffix: string, deviation: number) =>
    node(
      "filter",
      [
        ["id", `${id}-${suffix}`],
        ["x", "-50%"],
        ["y", "-50%"],
        ["width", "200%"],
        ["height", "200%"],
      ],
      [node("feGaussianBlur", [["stdDeviation", deviation]])],
    );
  if (blobs) {
    defs.push(blur("soft", 2.5));
    defs.push(
      node(
        "mask",
        [
          ["id", `${id}-out`],
          ["maskUnits", "userSpaceOnUse"],
          ["x", -128],
          ["y", -128],
          ["width", 256],
          ["height", 256],
        ],
        [
          node("rect", [
            ["x", -128],
            ["y", -128],
            ["width", 256],
            ["height", 256],
            ["fill", "white"],
          ]),
          outlinePath([
            ["fill", "black"],
            ["fill-opacity", 0.8],
          ]),
        ],
      ),
    );
  }
  if (has.has("glow")) defs.push(blur("glow", 6));

  const top: PartName[] = ["blobA", "blobB", "blobC", "ripple", "figure", "arcs", "z1", "z2", "z3"];
  return [...(defs.length > 0 ? [node("defs", [], defs)] : []), ...top.flatMap(draw)];
}

export interface SvgOptions {
  label?: string;
  extraClass?: string;
}

// The root element's attributes, in the order the pages write them.
export function rootAttributes(mood: MoodName, size: number, options: SvgOptions = {}): [string, string][] {
  const attrs: [string, string][] = [
    ["class", options.extraClass ? `ts-mascot ${options.extraClass}` : "ts-mascot"],
    ["data-mood", mood],
    ["viewBox", "-64 -64 128 128"],
    ["width", String(size)],
    ["height", String(size)],
    ["focusable", "false"],
  ];
  if (options.label !== undefined) attrs.push(["role", "img"], ["aria-label", options.label]);
  else attrs.push(["aria-hidden", "true"]);
  return attrs;
}

const escapeAttribute = (value: string) => value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

function nodeText(n: SvgNode): string {
  const attrs = n.attrs.map(([k, v]) => ` ${k}="${escapeAttribute(v)}"`).join("");
  return `<${n.tag}${attrs}>${n.children.map(nodeText).join("")}</${n.tag}>`;
}

// The figure as one `svg` element in text, for pages that set it as markup.
export function mascotSvg(mood: MoodName, id: string, size = 48, options: SvgOptions = {}): string {
  return nodeText({ tag: "svg", attrs: rootAttributes(mood, size, options), children: figureTree(mood, id, size) });
}
