import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

// The five pages the program embeds; each loads its own entry module.
const pages = ["index", "ball", "ball-menu", "update", "files"];

export default defineConfig({
  base: "/",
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
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
