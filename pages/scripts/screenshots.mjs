// Renders the start page's states, the quick-action ring and the update window's states with
// Chromium into PNG files:
//   node scripts/screenshots.mjs [output folder]     (default /tmp/diver-pages-shots)
// Uses the page build in DIVER_PAGES_DIST, or builds one.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { ballState, launch, openPage, pageBuild, serve } from "../e2e/harness.mjs";

const out = process.argv[2] ?? "/tmp/diver-pages-shots";
mkdirSync(out, { recursive: true });
const server = await serve(pageBuild());
const browser = await launch();
const written = [];

async function shot(name, opened, selector) {
  const file = join(out, `${name}.png`);
  // Text that appeared late (a hovered label) may not have asked for its font yet.
  await opened.page.evaluate(() => document.fonts.load("600 12px 'Inter Variable'").then(() => document.fonts.ready));
  await (selector ? opened.page.locator(selector).screenshot({ path: file }) : opened.page.screenshot({ path: file }));
  written.push(file);
  await opened.close();
}

const startViewport = { width: 720, height: 560 };
const offlineReply = {
  value: { ok: false, portal: "https://portal.diver.example", error: "portal.diver.example ist nicht erreichbar (Connection refused)" },
};
for (const scheme of ["light", "dark"]) {
  const suffix = scheme === "dark" ? "-dark" : "";
  // Reduced motion freezes the mascot, so every picture shows the same frame.
  const options = { viewport: startViewport, colorScheme: scheme, reducedMotion: "reduce" };

  const connecting = await openPage(browser, `${server.url}/index.html`, {
    ...options,
    answers: { "plugin:desktop|info": { value: { version: "0.13.0" } }, "plugin:desktop|portal_connect": "hold" },
  });
  await connecting.page.getByRole("heading", { name: "Portal wird geöffnet" }).waitFor();
  await connecting.page.locator("[data-version]:text('0.13.0')").waitFor();
  await shot(`start-connecting${suffix}`, connecting);

  const offline = await openPage(browser, `${server.url}/index.html`, {
    ...options,
    answers: { "plugin:desktop|info": { value: { version: "0.13.0" } }, "plugin:desktop|portal_connect": offlineReply },
  });
  await offline.page.getByRole("heading", { name: "Keine Verbindung" }).waitFor();
  await shot(`start-offline${suffix}`, offline);

  const slow = await openPage(browser, `${server.url}/index.html`, {
    ...options,
    answers: {
      "plugin:desktop|info": { value: { version: "0.13.0" } },
      "plugin:desktop|portal_connect": { value: { ok: true, portal: "https://portal.diver.example", error: null } },
    },
    beforeLoad: (page) => page.clock.install(),
  });
  await slow.page.getByRole("heading", { name: "Portal wird geöffnet" }).waitFor();
  await slow.page.clock.runFor(20_000);
  await slow.page.getByRole("heading", { name: "Das dauert länger als üblich" }).waitFor();
  await shot(`start-slow${suffix}`, slow);

  const browserOnly = await openPage(browser, `${server.url}/index.html`, { ...options, answers: null });
  await browserOnly.page.getByRole("heading", { name: "Desktop-Startseite" }).waitFor();
  await shot(`start-browser${suffix}`, browserOnly);

  // The ring as the program opens it to the left of a ball at the right edge, with its
  // preview orb standing in for the ball window beneath; the pointer rests on one item.
  const ring = await openPage(browser, `${server.url}/ball-menu.html`, { viewport: { width: 460, height: 360 }, colorScheme: scheme, answers: null });
  await ring.page.locator(".ring[data-phase='open']").waitFor();
  await ring.page.hover("[data-action='unread']");
  await ring.page.locator(".ring-label").waitFor();
  await shot(`ring-open${suffix}`, ring);

  const ball = await openPage(browser, `${server.url}/ball.html`, {
    viewport: { width: 88, height: 88 },
    colorScheme: scheme,
    reducedMotion: "reduce",
    answers: { "plugin:desktop|ball_ready": { value: ballState({ count: 7, unread: 7 }) } },
  });
  await ball.page.locator(".ball-badge:text('7')").waitFor();
  await shot(`ball-unread${suffix}`, ball);

  // The update window at its own size, one picture per preview state.
  for (const state of ["available", "downloading", "installing", "restarting", "latest", "error", "error-retry"]) {
    const update = await openPage(browser, `${server.url}/update.html?state=${state}`, {
      viewport: { width: 440, height: 380 },
      colorScheme: scheme,
      reducedMotion: "reduce",
      answers: null,
    });
    await update.page.waitForFunction(() => document.body.dataset.state !== "loading");
    await shot(`update-${state}${suffix}`, update);
  }
}

// Every mood of the mascot, each stopped at 10, 30, 50 and 70 % of its run (one row per point).
{
  const { createServer } = await import("vite");
  const vite = await createServer({ root: join(import.meta.dirname, ".."), server: { middlewareMode: true }, appType: "custom", logLevel: "error" });
  const { mascotSvg } = await vite.ssrLoadModule("/src/mascot/figure.ts");
  const { moodNames, moodDuration } = await vite.ssrLoadModule("/src/mascot/moods.ts");
  const { mascotStyleSheet } = await vite.ssrLoadModule("/src/mascot/stylesheet.ts");
  await vite.close();
  const points = [0.1, 0.3, 0.5, 0.7];
  const cells = points
    .map((at, row) =>
      moodNames
        .map(
          (mood) =>
            `<figure data-at="${at}" data-duration="${moodDuration(mood)}">${mascotSvg(mood, `g${row}${mood}`, 56)}<figcaption>${mood}</figcaption></figure>`,
        )
        .join(""),
    )
    .join("");
  const context = await browser.newContext({ viewport: { width: 17 * 72 + 16, height: points.length * 92 + 16 }, deviceScaleFactor: 2 });
  const page = await context.newPage();
  await page.setContent(
    `<style>${mascotStyleSheet()} body{margin:8px;font:10px sans-serif;display:grid;grid-template-columns:repeat(17,72px)} figure{margin:0;display:grid;justify-items:center;gap:4px;padding:8px 0}</style>${cells}`,
  );
  await page.evaluate(() => {
    for (const figure of document.querySelectorAll("figure")) {
      const at = Number(figure.dataset.at);
      const duration = Number(figure.dataset.duration);
      for (const animation of figure.getAnimations({ subtree: true })) {
        animation.pause();
        animation.currentTime = at * duration;
      }
    }
  });
  const file = join(out, "mascot-moods.png");
  await page.screenshot({ path: file });
  written.push(file);
  await context.close();
}

await browser.close();
await server.close();
console.log(written.join("\n"));
