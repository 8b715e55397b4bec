// The mascot as a component: the same figure as the SVG text, with a gaze, a tempo and a report
// when a mood that plays once has ended.
import { createElement, useId, type AnimationEvent, type CSSProperties, type ReactNode } from "react";

import { figureTree, rootAttributes, type SvgNode } from "./figure";
import { endAnimationName, type MoodName } from "./moods";
import "virtual:mascot.css";

export interface MascotProps {
  mood?: MoodName;
  size?: number;
  label?: string;
  gaze?: { x: number; y: number };
  tempo?: number;
  className?: string;
  style?: CSSProperties;
  onDone?: () => void;
}

// SVG attribute names as React spells them.
const reactNames: Record<string, string> = {
  class: "className",
  "stroke-width": "strokeWidth",
  "stroke-linecap": "strokeLinecap",
  "stroke-linejoin": "strokeLinejoin",
  "stroke-dasharray": "strokeDasharray",
  "fill-opacity": "fillOpacity",
};

function toElement(node: SvgNode, key: number, gaze: CSSProperties | undefined): ReactNode {
  const props: Record<string, unknown> = { key };
  for (const [name, value] of node.attrs) props[reactNames[name] ?? name] = value;
  if (gaze !== undefined && props.className === "m-gaze") props.style = gaze;
  return createElement(node.tag, props, ...node.children.map((child, i) => toElement(child, i, gaze)));
}

export function Mascot({ mood = "idle", size = 48, label, gaze, tempo, className, style, onDone }: MascotProps) {
  const id = `m${useId().replace(/[^a-zA-Z0-9]/g, "")}`;
  const props: Record<string, unknown> = {};
  for (const [name, value] of rootAttributes(mood, size, { label, extraClass: className })) props[reactNames[name] ?? name] = value;
  const rootStyle: Record<string, unknown> = { ...style };
  if (tempo !== undefined) rootStyle["--ts-mascot-tempo"] = String(tempo);
  props.style = rootStyle;
  const endName = endAnimationName(mood);
  if (endName !== null && onDone !== undefined) {
    props.onAnimationEnd = (event: AnimationEvent) => {
      if (event.animationName === endName) onDone();
    };
  }
  const gazeStyle = gaze === undefined ? undefined : { transform: `translate(${gaze.x}px, ${gaze.y}px)` };
  return createElement("svg", props, ...figureTree(mood, id, size).map((child, i) => toElement(child, i, gazeStyle)));
}
