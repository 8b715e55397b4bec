// Screenshots of the quick look, the details pane and the PDF tools dialog, for a person to look at.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { HOME_DIR } from "./files_harness.mjs";
import { buildFixtures, openWithPdfs } from "./files_pdf_helper.mjs";
import { launch, openPage, pageBuild, serve } from "./harness.mjs";

const out = process.argv[2] ?? "/tmp/preview";
mkdirSync(out, { recursive: true });
const server = await serve(pageBuild());
const browser = await launch();
const pages = { open: (path, options) => openPage(browser, `${server.url}${path}`, options) };
const fixtures = await buildFixtures();
const landscape =
  "data:image/svg+xml;base64," +
  Buffer.from(
    '<svg xmlns="http://www.w3.org/2000/svg" width="960" height="640"><rect width="960" height="640" fill="#9cc7e8"/>' +
      '<circle cx="760" cy="150" r="70" fill="#ffd65c"/><path d="M0 520 L260 260 L470 470 L640 330 L960 600 L960 640 L0 640Z" fill="#4f7f5a"/></svg>',
  ).toString("base64");
const viewport = { width: 1180, height: 760 };
const item = (page, name) => page.locator(`.file-view .item[aria-label="${name}"]`);

async function shot(opened, name) {
  const file = join(out, `${name}.png`);
  await opened.page.screenshot({ path: file });
  console.log(file, opened.errors);
}

for (const scheme of ["light", "dark"]) {
  // Quick look on an image.
  let opened = await openWithPdfs(pages, fixtures, {
    viewport,
    colorScheme: scheme,
    icon: landscape,
    path: `/files.html?path=${encodeURIComponent(`${HOME_DIR}/Bilder`)}`,
  });
  await item(opened.page, "Ferien.jpg").click();
  await opened.page.keyboard.press("Space");
  await opened.page.locator(".quick-look .preview-image").waitFor();
  await shot(opened, `quicklook-image-${scheme}`);
  await opened.close();

  // Quick look on a PDF, drawn by pdf.js.
  opened = await openWithPdfs(pages, fixtures, { viewport, colorScheme: scheme });
  await item(opened.page, "Brief.pdf").click();
  await opened.page.keyboard.press("Space");
  await opened.page.locator(".preview-pdf[data-drawn='true']").waitFor({ timeout: 30_000 });
  await shot(opened, `quicklook-pdf-${scheme}`);
  await opened.page.keyboard.press("Escape");

  // The details pane with tags and a project.
  await opened.page.getByRole("button", { name: "Dateidetails ein- oder ausblenden" }).click();
  await item(opened.page, "Brief.pdf").click();
  await opened.page.locator(".details-pane .preview-pdf[data-drawn='true']").waitFor({ timeout: 30_000 });
  await opened.page.getByRole("button", { name: "Tag hinzufügen" }).click();
  await opened.page.getByRole("combobox", { name: "Neuer Tag" }).fill("Steuern");
  await opened.page.keyboard.press("Enter");
  await opened.page.getByRole("button", { name: "Tag „Steuern“ entfernen" }).waitFor();
  await opened.page.getByRole("button", { name: "Tag hinzufügen" }).click();
  await opened.page.getByRole("combobox", { name: "Neuer Tag" }).fill("Wichtig");
  await shot(opened, `details-${scheme}`);
  await opened.close();

  // The PDF tools dialog, merging and compressing.
  opened = await openWithPdfs(pages, fixtures, { viewport, colorScheme: scheme });
  await item(opened.page, "Brief.pdf").click();
  await item(opened.page, "Anhang.PDF").click({ modifiers: ["Control"] });
  await item(opened.page, "Zwölf.pdf").click({ modifiers: ["Control"] });
  await item(opened.page, "Zwölf.pdf").click({ button: "right" });
  await opened.page.getByRole("menuitem", { name: "PDF-Werkzeuge…" }).click();
  const dialog = opened.page.getByRole("dialog", { name: "PDF-Werkzeuge" });
  await dialog.waitFor();
  await shot(opened, `pdftools-merge-${scheme}`);
  await dialog.getByRole("button", { name: "Komprimieren", exact: true }).click();
  await dialog.getByRole("button", { name: "PDFs komprimieren" }).click();
  await dialog.getByRole("button", { name: "Bitte warten…" }).waitFor({ state: "detached", timeout: 60_000 });
  await shot(opened, `pdftools-compress-${scheme}`);
  await opened.close();
}
await browser.close();
await server.close();
