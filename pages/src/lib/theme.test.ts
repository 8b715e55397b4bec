import { afterEach, describe, expect, it, vi } from "vitest";

import { followSystemTheme } from "./theme";

// A stand-in for the system setting that can be switched while a page follows it.
function fakeColorScheme(initiallyDark: boolean) {
  const listeners = new Set<(event: MediaQueryListEvent) => void>();
  const query = {
    matches: initiallyDark,
    addEventListener: (_: string, listener: (event: MediaQueryListEvent) => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: (event: MediaQueryListEvent) => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", (text: string) => {
    expect(text).toBe("(prefers-color-scheme: dark)");
    return query;
  });
  return {
    switchTo(dark: boolean) {
      query.matches = dark;
      for (const listener of listeners) listener({ matches: dark } as MediaQueryListEvent);
    },
    listenerCount: () => listeners.size,
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  document.documentElement.className = "";
});

describe("followSystemTheme", () => {
  it.each([
    [true, true],
    [false, false],
  ])("starts dark=%s and sets the class accordingly", (dark, expected) => {
    fakeColorScheme(dark);
    followSystemTheme();
    expect(document.documentElement.classList.contains("dark")).toBe(expected);
  });

  it("follows changes both ways, keeps other classes, and stops when asked", () => {
    const scheme = fakeColorScheme(false);
    document.documentElement.classList.add("other");
    const stop = followSystemTheme();
    scheme.switchTo(true);
    expect(document.documentElement.className).toBe("other dark");
    scheme.switchTo(false);
    expect(document.documentElement.className).toBe("other");
    stop();
    expect(scheme.listenerCount()).toBe(0);
    scheme.switchTo(true);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });
});
