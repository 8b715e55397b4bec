import { resolve } from "node:path";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

import { mascotStyleSheet } from "./src/mascot/stylesheet.ts";

// The five pages the program embeds; each loads its own entry module.
const pages = ["index", "ball", "ball-menu", "update", "files"];

// The mascot's animations are generated from the same mood table that draws the figure, so the
// two cannot drift apart; the sheet is built as an ordinary CSS file.
function mascotStyles(): Plugin {
  const id = "virtual:mascot.css";
  const resolved = "\0virtual:mascot.css";
  return {
    name: "diver-mascot-styles",
    resolveId: (source) => (source === id ? resolved : undefined),
    load: (source) => (source === resolved ? mascotStyleSheet() : undefined),
  };
}

export default defineConfig({
  base: "/",
  plugins: [mascotStyles()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and images must stay files: the pages' policy allows no data: fonts, and the
    // embedded table hashes every script it serves.
    assetsInlineLimit: 0,
    // The web view supports module preloading; the polyfill would only add code.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: Object.fromEntries(pages.map((page) => [page, resolve(import.meta.dirname, `${page}.html`)])),
      // The icon package marks its modules "use client", which means nothing without a server.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
  // The ffmpeg engine's worker is a module worker that imports its core script by URL.
  worker: { format: "es" },
  // Pre-bundling would move the ffmpeg wrapper away from the worker script it starts by URL.
  optimizeDeps: { exclude: ["@ffmpeg/ffmpeg"] },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Each worker starts its own jsdom; on a loaded machine one per core missed the runner's
    // one-minute start limit.
    maxWorkers: 4,
  },
});
