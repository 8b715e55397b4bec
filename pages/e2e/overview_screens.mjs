// Screenshots of the start page, the clean-up page, the storage map and the duplicate finder in
// light and dark, for a person to look at.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { HOME_DIR } from "./files_harness.mjs";
import { launch, openPage, pageBuild, serve } from "./harness.mjs";
import { openOverview } from "./overview_fakes.mjs";

const out = process.argv[2] ?? "/tmp/overview-screens";
mkdirSync(out, { recursive: true });
const server = await serve(pageBuild());
const browser = await launch();
const pages = { open: (path, options) => openPage(browser, `${server.url}${path}`, options) };
const shots = [
  ["start", async () => {}],
  [
    "new",
    async (page) => {
      await page.getByRole("button", { name: "Neue Dateien", exact: false }).first().click();
      await page.locator(".ov-new-row").first().waitFor();
    },
  ],
  [
    "cleanup",
    async (page) => {
      await page.getByRole("button", { name: "Speicher freigeben" }).first().click();
      await page.getByRole("tab", { name: /Grosse Dateien/ }).waitFor();
      await page.getByRole("checkbox").first().check();
    },
  ],
  [
    "storage",
    async (page) => {
      await page.getByRole("button", { name: "Speicher freigeben" }).first().click();
      await page.getByRole("button", { name: "Speicherkarte anzeigen" }).click();
      await page.locator(".st-tile").first().waitFor();
      await page.locator(".st-tile").nth(2).click();
    },
  ],
  [
    "duplicates",
    async (page) => {
      await page.getByRole("button", { name: "Speicher freigeben" }).first().click();
      await page.getByRole("button", { name: "Duplikate finden" }).click();
      await page.locator(".st-group").first().waitFor();
    },
  ],
];
for (const scheme of ["light", "dark"]) {
  for (const [name, go] of shots) {
    const opened = await openOverview(pages, {
      colorScheme: scheme,
      viewport: { width: 1180, height: 760 },
      storage: {
        "filesSystem.favorites": JSON.stringify([`${HOME_DIR}/Projekte`, `${HOME_DIR}/Dokumente`]),
        "filesSystem.newFilesSeenAt": String(Math.floor(Date.now() / 1000) - 2 * 86_400),
      },
    });
    await opened.page.getByRole("region", { name: "Start" }).waitFor();
    await go(opened.page);
    await opened.page.waitForTimeout(400);
    const file = join(out, `${name}-${scheme}.png`);
    await opened.page.screenshot({ path: file });
    console.log(file, opened.errors);
    await opened.close();
  }
}
await browser.close();
await server.close();
