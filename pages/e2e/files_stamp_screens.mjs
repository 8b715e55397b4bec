// Screenshots of the stamp dialog with a stamp placed on the page, in light and dark.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { HOME_DIR, openFiles } from "./files_harness.mjs";
import { stampInit } from "./files_stamp_bridge.mjs";
import { launch, openPage, pageBuild, serve } from "./harness.mjs";

const out = process.argv[2] ?? "/tmp/stamp-screens";
mkdirSync(out, { recursive: true });
const server = await serve(pageBuild());
const browser = await launch();
const pages = { open: (path, options) => openPage(browser, `${server.url}${path}`, options) };
for (const scheme of ["light", "dark"]) {
  const opened = await openFiles(pages, {
    path: `/files.html?path=${encodeURIComponent(`${HOME_DIR}/Dokumente`)}`,
    colorScheme: scheme,
    viewport: { width: 1280, height: 800 },
    storage: { "filesSystem.theme": scheme },
    init: await stampInit(),
  });
  const { page } = opened;
  await page.locator('.file-view .item[aria-label="Rechnung 2026-114.pdf"]').click({ button: "right" });
  await page.getByRole("menuitem", { name: "Stempeln …" }).click();
  const dialog = page.getByRole("dialog", { name: "PDF stempeln" });
  await dialog.waitFor();
  try {
    const view = dialog.getByLabel("Seite 1: Klicke, um den gewählten Stempel zu setzen");
    await view.waitFor({ timeout: 15_000 });
    await page.waitForTimeout(500);
    const box = await view.boundingBox();
    await page.mouse.click(box.x + box.width * 0.7, box.y + box.height * 0.25);
    await dialog.getByLabel("Name auf dem Stempel").fill("Anna Muster");
    await page.waitForTimeout(300);
  } catch (error) {
    console.log("dialog shows:", await dialog.innerText(), String(error).slice(0, 200));
  }
  const file = join(out, `stamp-dialog-${scheme}.png`);
  await page.screenshot({ path: file });
  console.log(file, opened.errors, await page.evaluate(() => window.__test.violations));
  await opened.close();
}
await browser.close();
await server.close();
