import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { Mascot } from "./Mascot";

// React picks the animation events' names when it loads; without this class jsdom gets the
// prefixed ones, which no browser the pages run in uses.
vi.hoisted(() => {
  if (!("AnimationEvent" in window)) Object.assign(window, { AnimationEvent: class extends Event {} });
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
const host = () => document.body.firstElementChild as HTMLElement;

function render(element: ReactNode) {
  if (root === null) {
    document.body.innerHTML = "<div></div>";
    root = createRoot(host());
  }
  act(() => root?.render(element));
  return host().querySelector("svg") as SVGSVGElement;
}

function endAnimation(svg: SVGSVGElement, name: string) {
  const event = new Event("animationend", { bubbles: true });
  Object.assign(event, { animationName: name });
  act(() => {
    svg.querySelector(".m-face")?.dispatchEvent(event);
  });
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

describe("Mascot", () => {
  it("reports the end of a mood that plays once only for its own first animation", () => {
    const done = vi.fn();
    const svg = render(<Mascot mood="hello" onDone={done} />);
    endAnimation(svg, "ts-mascot-hello-face");
    expect(done).not.toHaveBeenCalled();
    endAnimation(svg, "ts-mascot-hello-figure");
    expect(done).toHaveBeenCalledOnce();
  });

  it("never reports for a still or looping mood", () => {
    const done = vi.fn();
    endAnimation(render(<Mascot mood="static" onDone={done} />), "ts-mascot-static-figure");
    endAnimation(render(<Mascot mood="idle" onDone={done} />), "ts-mascot-idle-figure");
    expect(done).not.toHaveBeenCalled();
  });

  it("draws the gaze, the tempo and a letters-and-digits identifier", () => {
    const svg = render(<Mascot mood="think" size={36} gaze={{ x: 3, y: -2 }} tempo={2} label="Diver" />);
    expect(svg.getAttribute("data-mood")).toBe("think");
    expect(svg.getAttribute("aria-label")).toBe("Diver");
    expect(svg.style.getPropertyValue("--ts-mascot-tempo")).toBe("2");
    expect((svg.querySelector(".m-gaze") as SVGGElement).style.transform).toBe("translate(3px, -2px)");
    const id = svg.querySelector("filter")?.id ?? "";
    expect(id).toMatch(/^m[a-zA-Z0-9]+-soft$/);
    expect(svg.querySelector(".m-blobA")?.closest("[mask]")?.getAttribute("mask")).toBe(`url(#${id.replace("-soft", "-out")})`);
  });
});
