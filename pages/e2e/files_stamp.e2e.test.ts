import { PDFArray, PDFDict, PDFDocument, PDFName, PDFString } from "pdf-lib";
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { helpers, HOME_DIR, openFiles } from "./files_harness.mjs";
import { ORGANIZATION, stampInit } from "./files_stamp_bridge.mjs";
import { servedPages } from "./harness.mjs";

const pages = servedPages(beforeAll, afterAll);
const DOCS = `${HOME_DIR}/Dokumente`;
const atDocs = `/files.html?path=${encodeURIComponent(DOCS)}`;
const viewport = { width: 1280, height: 800 };
const fonts = decodeURIComponent(new URL("../node_modules/pdfjs-dist/standard_fonts/", import.meta.url).pathname);

async function openStampDialog(options = {}) {
  const opened = await openFiles(pages, { path: atDocs, viewport, init: await stampInit(options) });
  const { page } = opened;
  const item = page.locator('.file-view .item[aria-label="Rechnung 2026-114.pdf"]');
  await item.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Stempeln …" }).click();
  const dialog = page.getByRole("dialog", { name: "PDF stempeln" });
  await dialog.waitFor();
  return { opened, page, dialog };
}

describe("stamp dialog in Chromium", () => {
  it("places a stamp on the page, moves it, saves a stamped copy with the layer and uploads it", async () => {
    const { opened, page, dialog } = await openStampDialog();
    const pageView = dialog.getByLabel("Seite 1: Klicke, um den gewählten Stempel zu setzen");
    await pageView.waitFor();
    expect(await dialog.getByRole("radio", { name: "Geprüft" }).isChecked()).toBe(true);
    await expect.poll(() => pageView.evaluate((element) => element.getBoundingClientRect().width)).toBeGreaterThan(100);
    expect(await dialog.getByText("Seite 1 von 2").isVisible()).toBe(true);
    await expect.poll(() => page.evaluate(() => document.querySelector(".stamp-page-canvas")?.width ?? 0)).toBeGreaterThan(0);

    // A click a quarter across and a fifth down places the chosen stamp there.
    const box = (await pageView.boundingBox())!;
    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.2);
    const placed = dialog.getByRole("button", { name: "Stempel „Geprüft“: ziehen oder mit den Pfeiltasten verschieben, Entf entfernt ihn" });
    await placed.waitFor();
    await dialog.getByText("1 Stempel gesetzt").waitFor();
    await dialog.getByRole("group", { name: "Stempel „Geprüft“" }).waitFor();
    // The stamp shows the name, so the name box is there; it also shows the date.
    await dialog.getByLabel("Name auf dem Stempel").fill("Anna Muster");
    await dialog.getByLabel("Datum und Uhrzeit auf dem Stempel").fill("2026-12-16T09:30");
    // Dragging keeps the grip: moving the pointer a tenth of the page to the right moves the centre
    // by as much, wherever on the stamp it was taken.
    const grip = (await placed.boundingBox())!;
    await page.mouse.move(grip.x + grip.width * 0.8, grip.y + grip.height * 0.3);
    await page.mouse.down();
    await page.mouse.move(grip.x + grip.width * 0.8 + box.width * 0.05, grip.y + grip.height * 0.3, { steps: 3 });
    await page.mouse.move(grip.x + grip.width * 0.8 + box.width * 0.1, grip.y + grip.height * 0.3, { steps: 3 });
    await page.mouse.up();
    await dialog.getByText("1 Stempel gesetzt").waitFor();
    // Shift+ArrowDown moves it by 0.05 of the page.
    await placed.focus();
    await page.keyboard.press("Shift+ArrowDown");

    await dialog.getByRole("button", { name: "Stempel setzen" }).click();
    await dialog.getByText("Gespeichert als „Rechnung 2026-114 (gestempelt).pdf“ neben dem Original.").waitFor();
    await page.getByText("Gestempelt gespeichert als „Rechnung 2026-114 (gestempelt).pdf“").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("filesSystem.stampName"))).toBe("Anna Muster");

    const saved = await page.evaluate(() => (window as unknown as { __stamp: { saved: { path: string; bytes: number[] }[] } }).__stamp.saved);
    expect(saved.map((entry) => entry.path)).toEqual([`${DOCS}/Rechnung 2026-114 (gestempelt).pdf`]);
    const bytes = Uint8Array.from(saved[0]!.bytes);
    const written = await PDFDocument.load(bytes);
    const groups = written.catalog.lookup(PDFName.of("OCProperties"), PDFDict).lookup(PDFName.of("OCGs"), PDFArray);
    expect(groups.size()).toBe(1);
    expect((written.context.lookup(groups.get(0), PDFDict).lookup(PDFName.of("Name")) as PDFString).decodeText()).toBe("Stempel");

    const document = await pdfjs.getDocument({ data: bytes, isEvalSupported: false, disableFontFace: true, standardFontDataUrl: fonts }).promise;
    const first = await document.getPage(1);
    const texts = (await first.getTextContent()).items.flatMap((item) => ("str" in item && item.str !== "" ? [item] : []));
    expect(texts.map((item) => item.str)).toEqual(["Rechnung 2026-114 · Seite 1", "GEPRÜFT", "Buchhaltung", "16.12.2026 · Anna Muster"]);
    // The title is centred 0.35 across (0.25 + the drag); the stamp's centre a quarter down (0.2 + 0.05).
    const title = texts[1]!;
    const titleCentre = title.transform[4]! + title.width / 2;
    expect(Math.abs(titleCentre - 595 * 0.35)).toBeLessThan(4);
    const titleBaseline = title.transform[5]!;
    expect(titleBaseline).toBeGreaterThan(842 * 0.75 - 10);
    expect(titleBaseline).toBeLessThan(842 * 0.75 + 25);
    const second = await document.getPage(2);
    expect((await second.getTextContent()).items.length).toBe(1);
    await document.destroy();

    await dialog.getByRole("button", { name: "In Firmenablage hochladen" }).click();
    await dialog.getByText("In die Firmenablage hochgeladen: „Rechnung 2026-114 (gestempelt).pdf“").waitFor();
    const uploads = await page.evaluate(() => (window as unknown as { __stamp: { uploads: Record<string, string>[] } }).__stamp.uploads);
    expect(uploads).toHaveLength(1);
    expect(uploads[0]!.organizationId).toBe(ORGANIZATION);
    expect(uploads[0]!.sourcePath).toBe(`${DOCS}/Rechnung 2026-114 (gestempelt).pdf`);
    expect(uploads[0]!.transferId).toMatch(/^up-[0-9a-z]+-\d+$/);
    await page.getByText("„Rechnung 2026-114 (gestempelt).pdf“ in die Firmenablage hochgeladen").waitFor();

    await dialog.getByRole("button", { name: "Schliessen" }).first().click();
    await dialog.waitFor({ state: "detached" });
    // The modal dialog's scroll lock inserts a <style> element the policy blocks (as every modal
    // dialog of the page does); nothing else may be blocked.
    expect((await helpers(opened).violations()).filter((entry: string) => entry !== "style-src-elem inline")).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("lists the uploaded stamped copy in the open portal pane without a refresh", async () => {
    const opened = await openFiles(pages, { path: atDocs, viewport, init: await stampInit() });
    const { page } = opened;
    await page.getByRole("button", { name: "Firmenablage", exact: true }).click();
    const pane = page.getByRole("region", { name: "Firmenablage" });
    await pane.getByText("Noch keine Dateien in der Firmenablage.", { exact: false }).waitFor();
    const lists = async () => (await opened.calls()).filter((call: { cmd: string }) => call.cmd === "plugin:zuvevu|zuvevu_list_files").length;
    const listedBefore = await lists();

    await page.locator('.file-view .item[aria-label="Rechnung 2026-114.pdf"]').click({ button: "right" });
    await page.getByRole("menuitem", { name: "Stempeln …" }).click();
    const dialog = page.getByRole("dialog", { name: "PDF stempeln" });
    const pageView = dialog.getByLabel("Seite 1: Klicke, um den gewählten Stempel zu setzen");
    await pageView.waitFor();
    await expect.poll(() => pageView.evaluate((element) => element.getBoundingClientRect().width)).toBeGreaterThan(100);
    const box = (await pageView.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await dialog.getByText("1 Stempel gesetzt").waitFor();
    await dialog.getByRole("button", { name: "Stempel setzen" }).click();
    await dialog.getByRole("button", { name: "In Firmenablage hochladen" }).click();
    await dialog.getByText("In die Firmenablage hochgeladen: „Rechnung 2026-114 (gestempelt).pdf“").waitFor();
    await dialog.getByRole("button", { name: "Schliessen" }).first().click();
    await dialog.waitFor({ state: "detached" });
    await pane.getByText("Rechnung 2026-114 (gestempelt).pdf").first().waitFor();
    expect(await lists()).toBeGreaterThan(listedBefore);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("refuses a stamp whose text the standard font cannot show, naming the character", async () => {
    const { opened, page, dialog } = await openStampDialog();
    const pageView = dialog.getByLabel("Seite 1: Klicke, um den gewählten Stempel zu setzen");
    await pageView.waitFor();
    await dialog.getByRole("radio", { name: "Erledigt" }).check({ force: true });
    await expect.poll(() => pageView.evaluate((element) => element.getBoundingClientRect().width)).toBeGreaterThan(100);
    const box = (await pageView.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await dialog.getByText("1 Stempel gesetzt").waitFor();
    await dialog
      .getByText("Diese Zeichen kann die Standardschrift nicht darstellen: ✓. Verwende lateinische Buchstaben, Ziffern und gängige Satzzeichen.")
      .waitFor();
    expect(await dialog.getByRole("button", { name: "Stempel setzen" }).isDisabled()).toBe(true);
    // Removing the stamp clears the refusal.
    await dialog.getByRole("button", { name: /^Stempel „Erledigt“/ }).focus();
    await page.keyboard.press("Delete");
    await dialog.getByText("0 Stempel gesetzt").waitFor();
    expect(await dialog.getByText(/Diese Zeichen kann die Standardschrift/).count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __stamp: { saved: unknown[] } }).__stamp.saved.length)).toBe(0);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("names the file when it is no PDF", async () => {
    const { opened, dialog } = await openStampDialog({ pdf: Array.from(new TextEncoder().encode("Das ist kein PDF.")) });
    await dialog.getByText("„Rechnung 2026-114.pdf“ konnte nicht gelesen werden. Die Datei ist beschädigt oder kein PDF.").waitFor();
    expect(await dialog.getByRole("button", { name: "Stempel setzen" }).count()).toBe(0);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("asks to sign in when the portal session is gone", async () => {
    const { opened, dialog } = await openStampDialog({
      session: { state: "expired", user: null, portal: "", persisted: false, notice: null },
    });
    await dialog.getByText("Deine Sitzung ist abgelaufen.").waitFor();
    await dialog.getByText(/Melde dich erneut an, um sie zu laden\./).waitFor();
    expect(await dialog.getByRole("button", { name: "Im Browser anmelden" }).isVisible()).toBe(true);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });
});
