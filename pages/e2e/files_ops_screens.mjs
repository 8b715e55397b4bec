// Screenshots of the conflict question, the batch rename dialog and the recycle-bin question in
// light and dark.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { openFiles, HOME_DIR, record, sampleTree } from "./files_harness.mjs";
import { withOps } from "./files_ops_fake.mjs";
import { launch, openPage, pageBuild, serve } from "./harness.mjs";

const out = process.argv[2] ?? "/tmp/ops-screens";
mkdirSync(out, { recursive: true });
const server = await serve(pageBuild());
const browser = await launch();
const pages = { open: (path, options) => openPage(browser, `${server.url}${path}`, options) };
const docs = `${HOME_DIR}/Dokumente`;
for (const scheme of ["light", "dark"]) {
  const tree = sampleTree();
  tree[`${HOME_DIR}/Projekte`] = [record(`${HOME_DIR}/Projekte/Rechnung 2026-114.pdf`)];
  const opened = await openFiles(pages, {
    path: `/files.html?path=${encodeURIComponent(docs)}`,
    colorScheme: scheme,
    viewport: { width: 1180, height: 720 },
    tree,
  });
  const { page } = opened;
  await page.locator(".file-view .item[data-path]").first().waitFor();
  await withOps(opened);
  await page.locator('.file-view .item[aria-label="Rechnung 2026-114.pdf"]').click();
  await page.locator('.file-view .item[aria-label="Rechnung 2026-115.pdf"]').click({ modifiers: ["Control"] });
  await page.locator('.file-view .item[aria-label="Vorlagen"]').click({ modifiers: ["Control"] });
  await page.keyboard.press("F2");
  const batch = page.getByRole("dialog");
  await batch.getByRole("textbox", { name: "Text davor" }).fill("2026-");
  await batch.getByRole("textbox", { name: "Text danach" }).fill("_final");
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(out, `batch-rename-${scheme}.png`) });
  await batch.getByRole("button", { name: "Abbrechen" }).click();

  await page.locator('.file-view .item[aria-label="Rechnung 2026-114.pdf"]').click();
  await page.keyboard.press("Delete");
  await page.getByRole("dialog", { name: "In den Papierkorb legen?" }).waitFor();
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(out, `trash-${scheme}.png`) });
  await page.getByRole("dialog").getByRole("button", { name: "Abbrechen" }).click();

  await page.locator('.file-view .item[aria-label="Rechnung 2026-114.pdf"]').click();
  await page.keyboard.press("Control+c");
  await page.locator(".file-view").focus();
  await page.keyboard.press("Alt+ArrowUp");
  await page.locator('.file-view .item[aria-label="Projekte"]').dblclick();
  await page.getByRole("tab", { selected: true, name: "Projekte" }).waitFor();
  await page.locator(".file-view").focus();
  await page.keyboard.press("Control+v");
  await page.getByRole("dialog").waitFor();
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(out, `conflict-${scheme}.png`) });
  console.log(scheme, opened.errors);
  await opened.close();
}
await browser.close();
await server.close();
