import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { HOME_DIR } from "./files_harness.mjs";
import { servedPages } from "./harness.mjs";
import { ORG_A, ORG_B, openWithPortal, portalFile, portalHelpers, sampleFiles, signedOutSession } from "./portal_bridge.mjs";

const pages = servedPages(beforeAll, afterAll);
const DOCS = `${HOME_DIR}/Dokumente`;
const atDocs = `/files.html?path=${encodeURIComponent(DOCS)}`;
const viewport = { width: 1280, height: 760 };

type Opened = Awaited<ReturnType<typeof openWithPortal>>;

async function openPane(opened: Opened) {
  await opened.page.locator(".file-view .item[data-path]").first().waitFor();
  await opened.page.getByRole("button", { name: "Firmenablage", exact: true }).click();
  return opened.page.getByRole("region", { name: "Firmenablage" });
}

const rowNames = (opened: Opened) => opened.page.locator(".portal-row").evaluateAll((rows) => rows.map((row) => row.getAttribute("aria-label")));

describe("portal files pane in Chromium", () => {
  it("signs in through the browser, lists the organisation's files and remembers the organisation", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport, portal: { session: signedOutSession, hold: ["zuvevu_sign_in"] } });
    const { page } = opened;
    const h = portalHelpers(opened);
    const pane = await openPane(opened);
    await pane.getByText("Nicht angemeldet").waitFor();
    expect(await pane.locator(".portal-note p").innerText()).toContain("Die Anmeldung öffnet dein Portal im Standardbrowser;");
    expect(await pane.locator("svg").count()).toBeGreaterThan(0);

    await pane.getByRole("button", { name: "Im Browser anmelden" }).click();
    await pane.getByText("Warte auf die Anmeldung im Browser …").waitFor();
    await pane.getByRole("button", { name: "Browser erneut öffnen" }).click();
    await h.waitForCalls("zuvevu_reopen_browser");
    await h.release("zuvevu_sign_in");

    await pane.locator(".portal-row").first().waitFor();
    expect(await rowNames(opened)).toEqual(sampleFiles.map((file: { name: string }) => file.name));
    expect((await h.calls("zuvevu_list_files")).map((call: { args: unknown }) => call.args)).toEqual([{ organizationId: ORG_A }]);
    expect(await pane.locator(".portal-footer span").innerText()).toBe("Angemeldet als anna@muster.ch (nur bis zum Beenden der App)");
    expect(await pane.locator(".portal-status").innerText()).toBe("4 Dateien · Doppelklick lädt in „Dokumente“");

    await pane.getByRole("combobox", { name: "Firma" }).selectOption(ORG_B);
    await pane.getByText("Noch keine Dateien in der Firmenablage.", { exact: false }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("filesSystem.zuvevuOrganization"))).toBe(ORG_B);
    expect(await portalHelpers(opened).calls("zuvevu_list_files")).toHaveLength(2);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("drops organisations and files that fail validation and shows the module switched off", async () => {
    const opened = await openWithPortal(pages, {
      path: atDocs,
      viewport,
      portal: {
        organizations: [
          { id: "muster", name: "Falsch" },
          { id: ORG_B.toUpperCase(), name: "Beispiel GmbH" },
        ],
        listings: { [ORG_B]: { moduleEnabled: false, files: [] } },
      },
    });
    const pane = await openPane(opened);
    await pane.getByText("Das Modul „Dateien“ ist für deine Firma ausgeschaltet.", { exact: false }).waitFor();
    expect(await pane.locator(".portal-organization").innerText()).toBe("Beispiel GmbH");
    expect(await pane.getByRole("combobox", { name: "Firma" }).count()).toBe(0);
    expect(await pane.getByRole("button", { name: "Stempelabläufe im Portal öffnen" }).isDisabled()).toBe(true);
    expect((await portalHelpers(opened).calls("zuvevu_list_files"))[0].args).toEqual({ organizationId: ORG_B });
    await opened.close();

    const second = await openWithPortal(pages, {
      path: atDocs,
      viewport,
      portal: {
        listings: {
          [ORG_A]: {
            files: [
              sampleFiles[0],
              { id: "kaputt", name: "Ohne gültige ID.pdf" },
              portalFile(sampleFiles[1].id.toUpperCase(), "Gross geschrieben.png"),
            ],
          },
        },
      },
    });
    const pane2 = await openPane(second);
    await pane2.locator(".portal-row").first().waitFor();
    expect(await rowNames(second)).toEqual(["Offerte Umbau Küche.pdf", "Gross geschrieben.png"]);
    await second.close();
  });

  it("selects rows, filters and sorts, and downloads into the current folder with progress", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport });
    const { page } = opened;
    const h = portalHelpers(opened);
    const pane = await openPane(opened);
    await pane.locator(".portal-row").first().waitFor();
    const row = (name: string) => pane.locator(`.portal-row[aria-label="${name}"]`);

    await row("Lageplan.png").click();
    await row("Fotos Baustelle.zip").click({ modifiers: ["Shift"] });
    expect(await pane.locator(".portal-status").innerText()).toBe("3 Dateien ausgewählt · Doppelklick lädt in „Dokumente“");
    await row("Protokoll 2026-11.docx").click({ modifiers: ["Control"] });
    expect(await pane.locator(".portal-row[data-selected]").count()).toBe(2);
    expect(await row("Offerte Umbau Küche.pdf").getAttribute("title")).toBe(
      "Offerte Umbau Küche.pdf\nCtrl-Klick: mehrere auswählen · ziehen: in einen lokalen Ordner laden · Rechtsklick: im Portal stempeln",
    );
    await pane.locator(".portal-list").click({ position: { x: 5, y: 300 } });
    expect(await pane.locator(".portal-row[data-selected]").count()).toBe(0);

    await pane.getByRole("combobox", { name: "Sortieren nach" }).selectOption("size");
    expect(await rowNames(opened)).toEqual(["Lageplan.png", "Offerte Umbau Küche.pdf", "Protokoll 2026-11.docx", "Fotos Baustelle.zip"]);
    await pane.getByRole("button", { name: "Absteigend sortiert" }).click();
    expect((await rowNames(opened))[0]).toBe("Fotos Baustelle.zip");
    await pane.getByRole("searchbox", { name: "Dateien der Firmenablage filtern" }).fill("xyz");
    await pane.getByText("Keine Datei passt zum Filter.").waitFor();
    await pane.getByRole("searchbox", { name: "Dateien der Firmenablage filtern" }).fill("  LAGE ");
    expect(await rowNames(opened)).toEqual(["Lageplan.png"]);

    await h.set({ holdTransfers: true });
    await row("Lageplan.png").dblclick();
    await h.waitForCalls("zuvevu_download");
    const [download] = await h.calls("zuvevu_download");
    expect(download.args).toMatchObject({ organizationId: ORG_A, fileId: sampleFiles[1].id, name: "Lageplan.png", destinationDirectory: DOCS });
    expect(download.args.transferId).toMatch(/^dl-[0-9a-z]+-\d+$/);
    const transfers = page.getByRole("list", { name: "Übertragungen" });
    await transfers.getByRole("progressbar", { name: "Lageplan.png: Wird geladen …" }).waitFor();
    await h.emit("zuvevu-transfer", {
      id: download.args.transferId,
      kind: "download",
      name: "Lageplan.png",
      state: "running",
      done: 250,
      total: 1000,
    });
    await page.waitForFunction(() => document.querySelector(".portal-progress")?.getAttribute("aria-valuenow") === "25");
    await transfers.getByRole("button", { name: "Lageplan.png abbrechen" }).click();
    await h.waitForCalls("zuvevu_cancel_transfer");
    expect((await h.calls("zuvevu_cancel_transfer"))[0].args).toEqual({ transferId: download.args.transferId });
    await h.emit("zuvevu-transfer", { id: "dl-x-99", kind: "upload", name: "Bericht.pdf", state: "failed", done: 10, total: 20 });
    await transfers.getByText("Hochladen fehlgeschlagen").waitFor();
    await transfers.getByRole("button", { name: "Meldung schliessen" }).click();
    await transfers.getByText("Bericht.pdf").waitFor({ state: "detached" });
    await page.getByText("„Lageplan.png“ nach „Dokumente“ geladen").waitFor();
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("stops the remaining downloads of an action when one is cancelled, without a message", async () => {
    const cancelled = { code: "cancelled", message: "Die Übertragung wurde abgebrochen." };
    const opened = await openWithPortal(pages, { path: atDocs, viewport, portal: { failNames: { "Lageplan.png": cancelled } } });
    const h = portalHelpers(opened);
    const pane = await openPane(opened);
    await pane.locator(".portal-row").first().waitFor();
    await pane.locator(".portal-row").nth(0).click();
    await pane
      .locator(".portal-row")
      .nth(2)
      .click({ modifiers: ["Shift"] });
    await pane.getByRole("button", { name: "Auswahl herunterladen" }).click();
    await opened.page.getByText("„Offerte Umbau Küche.pdf“ nach „Dokumente“ geladen").waitFor();
    expect((await h.calls("zuvevu_download")).map((call: { args: { name: string } }) => call.args.name)).toEqual([
      "Offerte Umbau Küche.pdf",
      "Lageplan.png",
    ]);
    expect(await opened.page.locator(".toasts").innerText()).not.toContain("abgebrochen");
    await opened.close();
  });

  it("shows going offline as a warning and reloads the listing when the network returns", async () => {
    const opened = await openWithPortal(pages, {
      path: atDocs,
      viewport,
      portal: { fail: { zuvevu_list_files: { code: "offline", message: "Keine Verbindung zum Portal." } } },
    });
    const h = portalHelpers(opened);
    const pane = await openPane(opened);
    const band = pane.locator(".portal-band-warning");
    await band.waitFor();
    expect(await band.innerText()).toBe("Keine Verbindung zum Portal. Die lokalen Dateien funktionieren weiter. Erneut versuchen");
    await opened.page.evaluate(() => window.dispatchEvent(new Event("online")));
    await pane.locator(".portal-row").first().waitFor();
    expect(await band.count()).toBe(0);
    expect(await h.calls("zuvevu_list_files")).toHaveLength(2);
    await opened.close();
  });

  it("goes back to the sign-in view when the session expires", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport });
    const h = portalHelpers(opened);
    const pane = await openPane(opened);
    await pane.locator(".portal-row").first().waitFor();
    await h.set({
      session: { ...signedOutSession, state: "expired" },
      fail: { zuvevu_list_files: { code: "session_expired", message: "Deine Sitzung ist abgelaufen. Melde dich erneut an." } },
    });
    await pane.getByRole("button", { name: "Aktualisieren" }).click();
    await pane.getByText("Deine Sitzung ist abgelaufen.", { exact: true }).waitFor();
    await pane.getByText("Melde dich erneut an, um die Dateien deiner Firma zu sehen.", { exact: false }).waitFor();
    expect(await pane.locator(".portal-row").count()).toBe(0);
    await opened.close();
  });

  it("carries dragged rows as portal drag data and uploads local paths dropped on the pane", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport });
    const { page } = opened;
    const h = portalHelpers(opened);
    const pane = await openPane(opened);
    await pane.locator(".portal-row").first().waitFor();
    await pane.locator(".portal-row").nth(0).click();
    await pane
      .locator(".portal-row")
      .nth(1)
      .click({ modifiers: ["Control"] });
    const dragged = await pane
      .locator(".portal-row")
      .nth(1)
      .evaluate((row) => {
        const data = new DataTransfer();
        row.dispatchEvent(new DragEvent("dragstart", { bubbles: true, cancelable: true, dataTransfer: data }));
        return { portal: data.getData("application/x-zuvevu-suite-files"), text: data.getData("text/plain") };
      });
    expect(JSON.parse(dragged.portal)).toEqual({
      organizationId: ORG_A,
      files: [
        { id: sampleFiles[0].id, name: sampleFiles[0].name },
        { id: sampleFiles[1].id, name: sampleFiles[1].name },
      ],
    });
    expect(dragged.text).toBe("Offerte Umbau Küche.pdf\nLageplan.png");

    const paths = [`${DOCS}/Angebot Meier.pdf`, `${DOCS}/Bericht Q4.docx`];
    const highlighted = await pane.evaluate((element, dropped) => {
      const data = new DataTransfer();
      data.setData("application/x-files-system-paths", JSON.stringify(dropped));
      element.dispatchEvent(new DragEvent("dragenter", { bubbles: true, cancelable: true, dataTransfer: data }));
      const over = new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data });
      element.dispatchEvent(over);
      return over.defaultPrevented;
    }, paths);
    expect(highlighted).toBe(true);
    await page.waitForSelector(".portal-pane[data-drag-over]");
    await pane.evaluate((element, dropped) => {
      const data = new DataTransfer();
      data.setData("application/x-files-system-paths", JSON.stringify(dropped));
      element.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));
    }, paths);
    await h.waitForCalls("zuvevu_upload", 2);
    expect(
      (await h.calls("zuvevu_upload")).map((call: { args: { sourcePath: string; organizationId: string } }) => [
        call.args.sourcePath,
        call.args.organizationId,
      ]),
    ).toEqual([
      [paths[0], ORG_A],
      [paths[1], ORG_A],
    ]);
    await page.getByText("2 Dateien in die Firmenablage hochgeladen").waitFor();
    expect(await page.locator(".portal-pane[data-drag-over]").count()).toBe(0);
    await opened.close();
  });

  it("uploads the local selection and opens PDF files in the portal from their menu", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport, portal: { openAnswer: false } });
    const { page } = opened;
    const h = portalHelpers(opened);
    const pane = await openPane(opened);
    await pane.locator(".portal-row").first().waitFor();
    const upload = pane.getByRole("button", { name: "Auswahl aus dem lokalen Bereich hochladen" });
    expect(await upload.getAttribute("title")).toBe("Wähle links Dateien aus, um sie hochzuladen");
    await page.locator('.file-view .item[aria-label="Bericht Q4.docx"]').click();
    await page.locator('.file-view .item[aria-label="Vorlagen"]').click({ modifiers: ["Control"] });
    expect(await upload.getAttribute("title")).toBe("1 Datei aus dem lokalen Bereich hochladen");
    await upload.click();
    await h.waitForCalls("zuvevu_upload");
    expect((await h.calls("zuvevu_upload"))[0].args.sourcePath).toBe(`${DOCS}/Bericht Q4.docx`);
    await page.getByText("Datei in die Firmenablage hochgeladen").waitFor();

    await pane.locator('.portal-row[aria-label="Offerte Umbau Küche.pdf"]').click({ button: "right" });
    await page.getByRole("menuitem", { name: "Im Portal stempeln" }).click();
    await h.waitForCalls("zuvevu_open_in_portal");
    expect((await h.calls("zuvevu_open_in_portal"))[0].args).toEqual({ organizationId: ORG_A, target: { kind: "stamp", fileId: sampleFiles[0].id } });
    await page.getByText("Das Hauptfenster ist noch nicht mit dem Portal verbunden.", { exact: false }).waitFor();
    await opened.close();
  });

  it("opens with its shortcut in place of the second pane and closes again", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport });
    const { page } = opened;
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.getByRole("button", { name: "Zwei Dateibereiche" }).click();
    await page.locator(".second-pane").waitFor();
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+Shift+Digit1");
    await page.getByRole("region", { name: "Firmenablage" }).waitFor();
    expect(await page.locator(".second-pane").count()).toBe(0);
    await page.getByRole("button", { name: "Firmenablage schliessen" }).click();
    expect(await page.getByRole("region", { name: "Firmenablage" }).count()).toBe(0);
    // Closed, the portal state listens to nothing.
    expect(await page.evaluate(() => ["zuvevu-session", "zuvevu-transfer"].map((event) => window.__test.listeners.get(event)?.size ?? 0))).toEqual([
      0, 0,
    ]);
    await opened.close();
  });
});
