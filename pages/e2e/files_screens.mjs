// Screenshots of the file manager's views in light and dark, for a person to look at.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { openFiles, helpers, HOME_DIR } from "./files_harness.mjs";
import { launch, pageBuild, serve } from "./harness.mjs";

const out = process.argv[2] ?? "/tmp/files-screens";
mkdirSync(out, { recursive: true });
const server = await serve(pageBuild());
const browser = await launch();
const pages = { open: (path, options) => import("./harness.mjs").then(({ openPage }) => openPage(browser, `${server.url}${path}`, options)) };
for (const scheme of ["light", "dark"]) {
  for (const view of ["grid", "list", "tiles"]) {
    const opened = await openFiles(pages, {
      path: `/files.html?path=${encodeURIComponent(`${HOME_DIR}/Dokumente`)}`,
      colorScheme: scheme,
      viewport: { width: 1180, height: 720 },
      storage: { "filesSystem.viewMode": view, "filesSystem.favorites": JSON.stringify([`${HOME_DIR}/Projekte`]) },
    });
    const h = helpers(opened);
    await opened.page.locator(".file-view .item[data-path]").first().waitFor();
    await opened.page.locator('.file-view .item[aria-label="Rechnung 2026-114.pdf"]').click();
    await opened.page.keyboard.down("Shift");
    await opened.page.keyboard.press("ArrowRight");
    await opened.page.keyboard.up("Shift");
    await opened.page.waitForTimeout(300);
    const file = join(out, `files-${view}-${scheme}.png`);
    await opened.page.screenshot({ path: file });
    console.log(file, (await h.violations()).length, "violations", opened.errors);
    await opened.close();
  }
}
await browser.close();
await server.close();
