import { PDFDocument } from "pdf-lib";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { helpers } from "./files_harness.mjs";
import { buildFixtures, openWithPdfs, PDF_DIR, saved } from "./files_pdf_helper.mjs";
import { servedPages } from "./harness.mjs";

const pages = servedPages(beforeAll, afterAll);
const viewport = { width: 1180, height: 760 };
let fixtures: Record<string, Uint8Array>;

beforeAll(async () => {
  fixtures = await buildFixtures();
});

const item = (page: Page, name: string) => page.locator(`.file-view .item[aria-label="${name}"]`);

// Selects `names` with Ctrl+click and opens the PDF tools from the context menu of the last.
async function openTools(page: Page, names: string[]) {
  await item(page, names[0]).click();
  for (const name of names.slice(1)) await item(page, name).click({ modifiers: ["Control"] });
  await item(page, names[names.length - 1]).click({ button: "right" });
  await page.getByRole("menuitem", { name: "PDF-Werkzeuge…" }).click();
  const dialog = page.getByRole("dialog", { name: "PDF-Werkzeuge" });
  await dialog.waitFor();
  return dialog;
}

// The dialog's status line once the run is over.
async function finished(dialog: ReturnType<Page["getByRole"]>) {
  await dialog.getByRole("button", { name: "Bitte warten…" }).waitFor({ state: "detached", timeout: 45_000 });
}

describe("PDF tools in Chromium through pdf.js and pdf-lib", () => {
  it("merges in the shown order under a cleaned name, refuses a bad one, and runs pdf.js in its own worker", async () => {
    const opened = await openWithPdfs(pages, fixtures, { viewport });
    const { page } = opened;
    const workers: string[] = [];
    page.on("worker", (worker) => workers.push(worker.url()));
    await item(page, "Brief.pdf").waitFor();
    const dialog = await openTools(page, ["Brief.pdf", "Anhang.PDF"]);
    expect(await dialog.getByText("2 PDFs ausgewählt").count()).toBe(1);
    expect(await dialog.getByText(`Zielordner: ${PDF_DIR}`).count()).toBe(1);
    expect(await dialog.getByRole("button", { name: "Zusammenfügen", exact: true }).getAttribute("aria-pressed")).toBe("true");
    expect(await dialog.locator(".pdf-name").allInnerTexts()).toEqual(["Brief.pdf", "Anhang.PDF"]);
    await dialog.getByRole("button", { name: "Anhang.PDF nach oben verschieben" }).click();
    expect(await dialog.locator(".pdf-name").allInnerTexts()).toEqual(["Anhang.PDF", "Brief.pdf"]);

    const name = dialog.getByRole("textbox", { name: "Dateiname" });
    expect(await name.inputValue()).toBe("Zusammengefügt.pdf");
    await name.fill("a/b");
    await dialog.getByRole("button", { name: "PDFs zusammenfügen" }).click();
    await dialog.getByText("Gib einen gültigen Dateinamen für die PDF ein.").waitFor();
    expect(await saved(opened)).toEqual([]);

    await name.fill("  Bericht.PDF ");
    await dialog.getByRole("button", { name: "PDFs zusammenfügen" }).click();
    await dialog.getByText("Gespeichert als „Bericht.pdf“").waitFor({ timeout: 30_000 });
    const [merged] = await saved(opened);
    expect(merged.path).toBe(`${PDF_DIR}/Bericht.pdf`);
    const document = await PDFDocument.load(Uint8Array.from(merged.bytes));
    // Anhang's page is 200 wide, Brief's two pages are 400 wide: the order shown is kept.
    expect(document.getPages().map((p) => p.getWidth())).toEqual([200, 400, 400]);
    await page.getByText("PDF-Werkzeuge: 1 Datei erstellt").waitFor();

    // The preview draws the first page; pdf.js parses in a module worker of the build.
    await dialog.getByRole("button", { name: "Schliessen", exact: true }).click();
    await item(page, "Brief.pdf").click();
    await page.keyboard.press("Space");
    await page.locator(".preview-pdf[data-drawn='true']").waitFor({ timeout: 30_000 });
    expect(workers.some((url) => /\/assets\/pdf\.worker[^/]*\.mjs$/.test(url))).toBe(true);
    // The dialogs' scroll lock tries to add a style element, which the policy refuses and which
    // changes nothing here; nothing else may be refused, the worker and its script least of all.
    const refused = (await helpers(opened).violations()).filter((entry: string) => entry !== "style-src-elem inline");
    expect(refused).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("pages through a PDF in its preview frame, and offers the standard app when drawing fails", async () => {
    const opened = await openWithPdfs(pages, fixtures, { viewport });
    const { page } = opened;
    await item(page, "Zwölf.pdf").click();
    await page.keyboard.press("Space");
    const frame = page.getByRole("document", { name: "Vorschau von Zwölf.pdf" });
    await frame.locator(".preview-pdf[data-page='0']").waitFor({ timeout: 30_000 });
    await frame.getByText("Seite 1 von 12").waitFor();
    expect(await frame.getByRole("button", { name: "Vorherige Seite" }).isDisabled()).toBe(true);
    await frame.getByRole("button", { name: "Nächste Seite" }).click();
    await frame.getByRole("button", { name: "Nächste Seite" }).click();
    await frame.locator(".preview-pdf[data-page='2']").waitFor({ timeout: 30_000 });
    await frame.getByText("Seite 3 von 12").waitFor();
    await frame.getByRole("button", { name: "Vorherige Seite" }).click();
    await frame.locator(".preview-pdf[data-page='1']").waitFor({ timeout: 30_000 });
    await page.keyboard.press("Escape");

    // Bytes that are no PDF: the failure shows, and the file can still be opened natively.
    await page.evaluate(() => {
      (window as unknown as { __fakeCommands: Record<string, unknown> }).__fakeCommands.get_pdf_preview = () =>
        "data:application/pdf;base64,bm8gcGRm";
    });
    await item(page, "Brief.pdf").click();
    await page.keyboard.press("Space");
    const look = page.getByRole("dialog", { name: "Vorschau von Brief.pdf" });
    await look.getByRole("button", { name: "In Standard-App öffnen" }).click();
    await helpers(opened).waitForCalls("open_native_preview");
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("merging fails as a whole when one source has no pages", async () => {
    const opened = await openWithPdfs(pages, fixtures, { viewport });
    const { page } = opened;
    await item(page, "Brief.pdf").waitFor();
    const dialog = await openTools(page, ["Brief.pdf", "Leer.pdf"]);
    await dialog.getByRole("button", { name: "PDFs zusammenfügen" }).click();
    await dialog.getByText(`${PDF_DIR}/Leer.pdf enthält keine Seiten.`).waitFor({ timeout: 30_000 });
    expect(await saved(opened)).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("compresses file by file: the big ones shrink, the small one is reported and saves nothing", async () => {
    const opened = await openWithPdfs(pages, fixtures, { viewport });
    const { page } = opened;
    await item(page, "Brief.pdf").waitFor();
    const dialog = await openTools(page, ["Scan gross.pdf", "Brief.pdf", "Plan gross.pdf"]);
    await dialog.getByRole("button", { name: "Komprimieren", exact: true }).click();
    await dialog.getByText("Die Seiten werden als JPEG-Bilder gespeichert.", { exact: false }).waitFor();
    await dialog.getByRole("combobox", { name: "Komprimierung" }).selectOption("small");
    await dialog.getByRole("button", { name: "PDFs komprimieren" }).click();
    await finished(dialog);
    await dialog.getByText(`2 Dateien in ${PDF_DIR} erstellt`).waitFor();
    expect(await dialog.locator(".pdf-error").innerText()).toBe(
      "Brief.pdf: Die PDF ist bereits kleiner als die komprimierte Fassung. Es wurde nichts gespeichert.",
    );
    const outputs = await saved(opened);
    expect(outputs.map((output) => output.name)).toEqual(["Scan gross komprimiert.pdf", "Plan gross komprimiert.pdf"]);
    for (const [output, source] of [
      [outputs[0], "Scan gross.pdf"],
      [outputs[1], "Plan gross.pdf"],
    ] as const) {
      expect(output.bytes.length).toBeLessThan(fixtures[source].length);
      const document = await PDFDocument.load(Uint8Array.from(output.bytes));
      const original = await PDFDocument.load(fixtures[source]);
      expect(document.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual(original.getPages().map((p) => [p.getWidth(), p.getHeight()]));
    }
    await page.getByText("PDF-Werkzeuge: 2 Dateien erstellt").waitFor();
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("converts every page to numbered images and a document to text with page breaks", async () => {
    const opened = await openWithPdfs(pages, fixtures, { viewport });
    const { page } = opened;
    await item(page, "Zwölf.pdf").waitFor();
    let dialog = await openTools(page, ["Zwölf.pdf"]);
    expect(await dialog.getByRole("button", { name: "Zusammenfügen", exact: true }).isDisabled()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Konvertieren", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await dialog.getByRole("button", { name: "PDFs konvertieren" }).click();
    await finished(dialog);
    await dialog.getByText(`12 Dateien in ${PDF_DIR} erstellt`).waitFor();
    const images = await saved(opened);
    expect(images.map((image) => image.name)).toEqual(
      Array.from({ length: 12 }, (_, index) => `Zwölf Seite ${String(index + 1).padStart(2, "0")}.png`),
    );
    for (const image of images) expect(image.bytes.slice(0, 4)).toEqual([0x89, 0x50, 0x4e, 0x47]);
    await dialog.getByRole("button", { name: "Schliessen", exact: true }).click();

    dialog = await openTools(page, ["Brief.pdf"]);
    await dialog.getByRole("combobox", { name: "Zielformat" }).selectOption("txt");
    await dialog.getByRole("button", { name: "PDFs konvertieren" }).click();
    await finished(dialog);
    await dialog.getByText(`1 Datei in ${PDF_DIR} erstellt`).waitFor();
    const text = (await saved(opened))[12];
    expect(text.name).toBe("Brief.txt");
    expect(new TextDecoder().decode(Uint8Array.from(text.bytes))).toBe("Guten Tag\n\n--- Seitenumbruch ---\n\nFreundliche Grüsse");

    // JPEG pages start with the JPEG marker.
    await dialog.getByRole("combobox", { name: "Zielformat" }).selectOption("jpg");
    await dialog.getByRole("button", { name: "PDFs konvertieren" }).click();
    await finished(dialog);
    const jpegs = (await saved(opened)).slice(13);
    expect(jpegs.map((image) => image.name)).toEqual(["Brief Seite 1.jpg", "Brief Seite 2.jpg"]);
    for (const image of jpegs) expect(image.bytes.slice(0, 3)).toEqual([0xff, 0xd8, 0xff]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });
});

describe("quick look and the details pane", () => {
  it("steps through the list, stops at its ends, closes on Space and gives the focus back", async () => {
    const opened = await openWithPdfs(pages, fixtures, { viewport });
    const { page } = opened;
    const h = helpers(opened);
    await item(page, "Zwölf.pdf").waitFor();
    const names = await h.names();
    await item(page, names[names.length - 2]).click();
    await page.keyboard.press("Space");
    const dialog = page.getByRole("dialog", { name: `Vorschau von ${names[names.length - 2]}` });
    await dialog.waitFor();
    expect(await dialog.locator(".quick-look-position").innerText()).toBe(`${names.length - 1} von ${names.length}`);
    await page.keyboard.press("ArrowRight");
    const last = page.getByRole("dialog", { name: `Vorschau von ${names[names.length - 1]}` });
    await last.waitFor();
    expect(await last.getByRole("button", { name: "Nächste Datei" }).isDisabled()).toBe(true);
    await page.keyboard.press("ArrowRight");
    expect(await last.locator(".quick-look-position").innerText()).toBe(`${names.length} von ${names.length}`);
    expect(await last.locator(".quick-look-path").innerText()).toBe(`${PDF_DIR}/${names[names.length - 1]}`);
    await page.keyboard.press("Space");
    await last.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.classList.contains("file-view") ?? false, null, { timeout: 10_000 });
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("shows a folder, an office document, a file without preview and a failed preview with their lines", async () => {
    const opened = await openWithPdfs(pages, fixtures, {
      viewport,
      path: `/files.html?path=${encodeURIComponent("/home/anna/Dokumente")}`,
      fail: { get_pdf_preview: "PDF is too large for an embedded preview" },
    });
    const { page } = opened;
    await item(page, "Vorlagen").waitFor();
    await item(page, "Vorlagen").click();
    await page.keyboard.press("Space");
    let dialog = page.getByRole("dialog", { name: "Vorschau von Vorlagen" });
    await dialog.getByText("Ordner", { exact: true }).waitFor();
    expect(await dialog.getByRole("button", { name: "In Standard-App öffnen" }).count()).toBe(0);
    await page.keyboard.press("Escape");
    await item(page, "Bericht Q4.docx").click();
    await page.keyboard.press("Space");
    dialog = page.getByRole("dialog", { name: "Vorschau von Bericht Q4.docx" });
    await dialog.getByText("Office-Dokumente lassen sich in der Standard-App ansehen.").waitFor();
    await page.keyboard.press("ArrowLeft");
    dialog = page.getByRole("dialog", { name: "Vorschau von Archiv 2025.tar.gz" });
    await dialog.getByText("Keine Vorschau verfügbar").waitFor();
    await page.keyboard.press("ArrowLeft");
    dialog = page.getByRole("dialog", { name: "Vorschau von Angebot Meier.pdf" });
    await dialog.getByText("PDF is too large for an embedded preview").waitFor();
    await dialog.getByRole("button", { name: "In Standard-App öffnen" }).click();
    await helpers(opened).waitForCalls("open_native_preview");
    expect((await helpers(opened).calls("open_native_preview"))[0].args).toEqual({ path: "/home/anna/Dokumente/Angebot Meier.pdf" });
    expect(await dialog.getByRole("button", { name: "Vorherige Datei" }).isDisabled()).toBe(true);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("the details pane shows the cursor item and adds and removes a tag", async () => {
    const opened = await openWithPdfs(pages, fixtures, { viewport, tags: [{ id: 7, name: "Steuern", color: "#ef4444" }] });
    const { page } = opened;
    const h = helpers(opened);
    await item(page, "Brief.pdf").waitFor();
    await page.getByRole("button", { name: "Dateidetails ein- oder ausblenden" }).click();
    const pane = page.getByRole("complementary", { name: "Informationen" });
    await pane.getByText("Wähle eine Datei aus, um Informationen zu sehen.").waitFor();
    await item(page, "Brief.pdf").click();
    await pane.getByRole("heading", { name: "Brief.pdf" }).waitFor();
    expect(await pane.locator(".details-row dt").allInnerTexts()).toEqual(["Art", "Grösse", "Geändert", "Erstellt", "Ort"]);
    expect(await pane.locator(".details-row dd").first().innerText()).toBe("PDF-Datei");
    expect(await pane.locator(".details-row dd").nth(4).innerText()).toBe(PDF_DIR);
    await h.waitForCalls("get_all_tags");

    await pane.getByRole("button", { name: "Tag hinzufügen" }).click();
    const box = pane.getByRole("combobox", { name: "Neuer Tag" });
    await box.fill("   ");
    await box.press("Enter");
    expect(await h.calls("add_tag_to_path")).toEqual([]);
    await box.fill("  Wichtig ");
    await box.press("Enter");
    await pane.getByRole("button", { name: "Tag „Wichtig“ entfernen" }).waitFor();
    expect((await h.calls("add_tag_to_path")).map((call: { args: unknown }) => call.args)).toEqual([
      { path: `${PDF_DIR}/Brief.pdf`, tagName: "Wichtig" },
    ]);
    expect(await pane.getByRole("combobox", { name: "Neuer Tag" }).count()).toBe(0);

    const reads = (await h.calls("read_directory")).length;
    await pane.getByRole("button", { name: "Tag „Wichtig“ entfernen" }).click();
    await pane.getByRole("button", { name: "Tag „Wichtig“ entfernen" }).waitFor({ state: "detached" });
    const [removal] = await h.calls("remove_tag");
    expect(removal.args).toEqual({ fileId: 100, tagId: 501 });
    expect((await h.calls("read_directory")).length).toBeGreaterThan(reads);

    await pane.getByRole("button", { name: "Informationen schliessen" }).click();
    await pane.waitFor({ state: "detached" });
    expect(opened.errors).toEqual([]);
    await opened.close();
  });
});
