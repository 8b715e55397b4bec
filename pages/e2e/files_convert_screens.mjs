// Screenshots of the convert dialog (choosing, running, done, failed) in light and dark, for a
// person to look at: node e2e/files_convert_screens.mjs [folder]
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { bmp, fakeFiles, PICTURES, treeWith } from "./files_convert_helpers.mjs";
import { helpers, openFiles } from "./files_harness.mjs";
import { launch, openPage, pageBuild, serve } from "./harness.mjs";

const out = process.argv[2] ?? "/tmp/convert";
mkdirSync(out, { recursive: true });
const server = await serve(pageBuild());
const browser = await launch();
const pages = { open: (path, options) => openPage(browser, `${server.url}${path}`, options) };
const files = { [`${PICTURES}/Bild.neu.bmp`]: bmp(24, 16), [`${PICTURES}/Bild.png`]: [1, 2, 3] };

async function dialogFor(scheme, options = {}) {
  const opened = await openFiles(pages, {
    path: `/files.html?path=${encodeURIComponent(PICTURES)}`,
    colorScheme: scheme,
    viewport: { width: 1180, height: 720 },
    tree: treeWith(files),
    beforeLoad: fakeFiles(files),
    ...options,
  });
  const { page } = opened;
  await page.locator('.file-view .item[aria-label="Bild.neu.bmp"]').click({ button: "right" });
  await page.getByRole("menuitem", { name: "Konvertieren…" }).click();
  const dialog = page.getByRole("dialog", { name: "Datei konvertieren" });
  await dialog.getByLabel("Zielformat").waitFor({ timeout: 240_000 });
  await dialog.getByLabel("Zielformat").selectOption("png");
  return { opened, page, dialog };
}

const shot = async (page, name) => {
  await page.waitForTimeout(200);
  const file = join(out, `${name}.png`);
  await page.screenshot({ path: file });
  console.log(file);
};

for (const scheme of ["light", "dark"]) {
  {
    const { opened, page, dialog } = await dialogFor(scheme, { hold: ["read_file_bytes"] });
    await shot(page, `convert-choose-${scheme}`);
    await dialog.getByRole("button", { name: "Konvertieren" }).click();
    await helpers(opened).waitForCalls("read_file_bytes");
    await shot(page, `convert-running-${scheme}`);
    await helpers(opened).release("read_file_bytes");
    await dialog.getByText("Konvertierung abgeschlossen").waitFor({ timeout: 240_000 });
    await shot(page, `convert-done-${scheme}`);
    await opened.close();
  }
  {
    const { opened, page, dialog } = await dialogFor(scheme, {
      fail: { read_file_bytes: "Die Datei ist zu gross zum Einlesen (höchstens 64 MB)." },
    });
    await dialog.getByRole("button", { name: "Konvertieren" }).click();
    await dialog.getByRole("alert").waitFor();
    await shot(page, `convert-error-${scheme}`);
    await opened.close();
  }
}
await browser.close();
await server.close();
