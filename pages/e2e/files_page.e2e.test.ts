import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { helpers, HOME_DIR, openFiles, record, sampleTree } from "./files_harness.mjs";
import { servedPages } from "./harness.mjs";

const pages = servedPages(beforeAll, afterAll);
const DOCS = `${HOME_DIR}/Dokumente`;
const atDocs = `/files.html?path=${encodeURIComponent(DOCS)}`;
const viewport = { width: 1180, height: 720 };

describe("file manager page in Chromium", () => {
  it("opens the folder of its address, lists it and follows a double click into a subfolder", async () => {
    const opened = await openFiles(pages, { path: atDocs, viewport });
    const { page } = opened;
    const h = helpers(opened);
    expect(await page.title()).toBe("Dateien – Diver");
    await page.locator(".file-view .item[data-path]").first().waitFor();
    const [resolve] = await h.calls("resolve_directory_path");
    expect(resolve.args).toEqual({ path: DOCS, currentPath: "Home" });
    expect((await h.calls("read_directory")).map((call: { args: unknown }) => call.args)).toEqual([{ path: DOCS }]);
    expect((await h.names()).slice(0, 3)).toEqual(["Angebot Meier.pdf", "Archiv 2025.tar.gz", "Bericht Q4.docx"]);
    expect(await page.getByRole("tab", { selected: true }).innerText()).toBe("Dokumente");
    expect(await page.getByRole("list", { name: "Ordnerpfad" }).getByRole("button").allInnerTexts()).toEqual(["anna", "Dokumente"]);
    expect(await page.locator(".toolbar-status").innerText()).toBe("9 Objekte");

    await page.locator('.file-view .item[aria-label="Vorlagen"]').dblclick();
    await page.locator('.file-view .item[aria-label="Brief.odt"]').waitFor();
    expect(await page.getByRole("tab", { selected: true }).innerText()).toBe("Vorlagen");
    await page.getByRole("button", { name: "Zurück" }).first().click();
    await page.locator('.file-view .item[aria-label="Vorlagen"]').waitFor();
    expect(await h.violations()).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("searches once after typing, keeps the folder listing apart, and returns to it when cleared", async () => {
    // The page's clock stands still between the keys, however long a loaded machine takes for
    // them; the keys even come slower than the search waits, and still one search goes out.
    const opened = await openFiles(pages, { path: atDocs, viewport, clock: true });
    const { page } = opened;
    const h = helpers(opened);
    await page.locator(".file-view .item[data-path]").first().waitFor();
    const search = page.getByRole("searchbox", { name: "Dateien suchen" });
    await search.pressSequentially("rech", { delay: 200 });
    await page.clock.runFor(179);
    expect(await h.calls("search_files_indexed")).toEqual([]);
    await page.clock.runFor(1);
    await page.locator('.file-view .item[aria-label="Rechnung 2026-114.pdf"]').waitFor();
    await h.waitForCalls("search_files_indexed");
    const searches = await h.calls("search_files_indexed");
    expect(searches.map((call: { args: unknown }) => call.args)).toEqual([{ query: "rech", limit: 200, offset: 0 }]);
    expect(await h.names()).toEqual(["Rechnung 2026-114.pdf", "Rechnung 2026-115.pdf"]);
    expect(await page.locator(".toolbar-status").innerText()).toBe("2 angezeigt · 2 Treffer");
    await page.locator(".filter-bar").getByText("3 ms").waitFor();

    // The folder scope sends the tab's folder.
    await page.locator(".filter-bar select").first().selectOption("folder");
    await h.waitForCalls("search_files_indexed", 2);
    expect((await h.calls("search_files_indexed"))[1].args).toEqual({ query: "rech", limit: 200, offset: 0, scopePath: DOCS });

    await page.getByRole("button", { name: "Suche leeren" }).click();
    await page.clock.runFor(180);
    await page.locator('.file-view .item[aria-label="Vorlagen"]').waitFor();
    expect((await h.calls("read_directory")).length).toBe(2);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("switches between symbols, list and tiles and keeps the choice", async () => {
    const opened = await openFiles(pages, { path: atDocs, viewport });
    const { page } = opened;
    await page.locator(".file-view.view-grid .item[data-path]").first().waitFor();
    await page.getByRole("button", { name: "Liste", exact: true }).click();
    await page.locator(".file-view.view-list table").waitFor();
    expect(await page.getByRole("columnheader").allInnerTexts()).toEqual(["Name", "Geändert", "Grösse"]);
    // "Grösse" sorts descending first.
    await page.getByRole("button", { name: "Grösse" }).click();
    const first = await page.locator(".file-view .item[data-path]").first().getAttribute("aria-label");
    expect(first).toBe("Archiv 2025.tar.gz");
    expect(await page.getByRole("columnheader", { name: "Grösse" }).getAttribute("aria-sort")).toBe("descending");
    // The keyboard follows the order the header sort draws.
    await page.locator(".file-view").focus();
    await page.keyboard.press("Home");
    await page.keyboard.press("Shift+ArrowDown");
    expect(await helpers(opened).selected()).toEqual(["Archiv 2025.tar.gz", "Vertrag Langfassung mit Anhängen und Unterschriften.pdf"]);

    await page.locator(".file-view").click({ position: { x: 600, y: 600 } });
    await page.keyboard.press("Control+3");
    await page.locator(".file-view.view-tiles .item[data-path]").first().waitFor();
    expect(await page.evaluate(() => localStorage.getItem("filesSystem.viewMode"))).toBe("tiles");
    expect(await page.locator('.tile[aria-label="Vorlagen"] .item-meta').innerText()).toMatch(/^Ordner · /);
    await page.reload();
    await page.locator(".file-view.view-tiles .item[data-path]").first().waitFor();
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("opens, switches, closes and reopens tabs, each with its own folder", async () => {
    const opened = await openFiles(pages, { path: atDocs, viewport });
    const { page } = opened;
    await page.locator(".file-view .item[data-path]").first().waitFor();
    const tabs = page.getByRole("tablist", { name: "Ordner-Tabs" });
    expect(await tabs.getByRole("button", { name: /schliessen$/ }).count()).toBe(0);

    await page.getByRole("button", { name: "Neuer Tab" }).click();
    await page.getByRole("region", { name: "Start" }).waitFor();
    expect(await tabs.getByRole("tab").allInnerTexts()).toEqual(["Dokumente", "Start"]);
    await page.getByRole("button", { name: "Bilder" }).first().click();
    await page.locator('.file-view .item[aria-label="Ferien.jpg"]').waitFor();
    expect(await tabs.getByRole("tab").allInnerTexts()).toEqual(["Dokumente", "Bilder"]);

    await page.keyboard.press("Control+Tab");
    await page.locator('.file-view .item[aria-label="Vorlagen"]').waitFor();
    expect(await tabs.getByRole("tab", { selected: true }).innerText()).toBe("Dokumente");

    await tabs.getByRole("button", { name: "Bilder schliessen" }).click();
    expect(await tabs.getByRole("tab").allInnerTexts()).toEqual(["Dokumente"]);
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+Shift+T");
    await page.locator('.file-view .item[aria-label="Ferien.jpg"]').waitFor();
    expect(await tabs.getByRole("tab").allInnerTexts()).toEqual(["Dokumente", "Bilder"]);

    // Keys on a focused tab move between the tabs.
    await tabs.getByRole("tab", { selected: true }).focus();
    await page.keyboard.press("ArrowRight");
    await page.locator('.file-view .item[aria-label="Vorlagen"]').waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Dokumente");
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("moves the cursor with the arrows and jumps by typed letters", async () => {
    // The page's clock stands still but for the pause the test makes, so the keys of "re" make one
    // text however slowly a loaded machine delivers them.
    const opened = await openFiles(pages, { path: atDocs, viewport, storage: { "filesSystem.viewMode": "list" }, clock: true });
    const { page } = opened;
    const h = helpers(opened);
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.locator(".file-view").focus();
    await page.keyboard.press("ArrowDown");
    expect(await h.cursor()).toBe("Angebot Meier.pdf");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Shift+ArrowDown");
    expect(await h.selected()).toEqual(["Archiv 2025.tar.gz", "Bericht Q4.docx"]);
    await page.keyboard.press("End");
    expect(await h.cursor()).toBe("Zugangsdaten.lnk");

    await page.keyboard.type("re");
    expect(await h.cursor()).toBe("Rechnung 2026-114.pdf");
    expect(await h.selected()).toEqual(["Rechnung 2026-114.pdf"]);
    // After a pause (as a person makes it) a single letter steps to the next name with that letter.
    await page.clock.runFor(700);
    await page.keyboard.type("r");
    expect(await h.cursor()).toBe("Rechnung 2026-115.pdf");
    await page.keyboard.type("r");
    expect(await h.cursor()).toBe("Reisekosten.xlsx");
    // A capital letter, typed with Shift, is a letter like any other.
    await page.clock.runFor(700);
    await page.keyboard.press("Shift+V");
    expect(await h.cursor()).toBe("Vertrag Langfassung mit Anhängen und Unterschriften.pdf");

    await page.keyboard.press("Escape");
    expect(await h.selected()).toEqual([]);
    await page.keyboard.press("Control+a");
    expect((await h.selected()).length).toBe(9);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("in list view says it is loading while a folder loads, and a search without hits has only its own note", async () => {
    const opened = await openFiles(pages, { path: atDocs, viewport, storage: { "filesSystem.viewMode": "list" }, hold: ["read_directory"] });
    const { page } = opened;
    const h = helpers(opened);
    await h.waitForCalls("read_directory");
    await page.locator(".loading-note").getByText("Wird geladen…").waitFor();
    expect(await page.locator(".toolbar-status").innerText()).toContain("Wird geladen…");
    expect(await page.getByText("Keine Einträge").count()).toBe(0);
    expect(await page.getByText("0 Objekte").count()).toBe(0);
    await h.hold("read_directory", false);
    await h.release("read_directory");
    await page.locator(".file-view .item[data-path]").first().waitFor();
    expect(await page.locator(".toolbar-status").innerText()).toContain("9 Objekte");

    await page.getByRole("searchbox", { name: "Dateien suchen" }).fill("gibtesnirgends");
    await page.getByText("Keine passenden Dateien").waitFor();
    expect(await page.getByText("Keine Einträge").count()).toBe(0);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("a change reported during a load reloads once when the load ends", async () => {
    const opened = await openFiles(pages, { path: atDocs, viewport, hold: ["read_directory"], clock: true });
    const { page } = opened;
    const h = helpers(opened);
    await h.waitForCalls("read_directory");
    await opened.listening("file-change");
    await h.emit("file-change", "updated");
    await h.emit("scan-finished");
    await page.clock.runFor(1000);
    expect((await h.calls("read_directory")).length).toBe(1);
    await h.hold("read_directory", false);
    await h.release("read_directory");
    await h.waitForCalls("read_directory", 2);
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.clock.runFor(1000);
    expect((await h.calls("read_directory")).length).toBe(2);

    // A burst with no load running reloads once, 180 ms after its last event.
    for (let i = 0; i < 4; i += 1) {
      await h.emit("file-change", "updated");
      await page.clock.runFor(100);
    }
    await page.clock.runFor(79);
    expect((await h.calls("read_directory")).length).toBe(2);
    await page.clock.runFor(1);
    await h.waitForCalls("read_directory", 3);
    await page.clock.runFor(1000);
    expect((await h.calls("read_directory")).length).toBe(3);
    await opened.close();
  });

  it("draws 300 of 1,000 items and 300 more on request", async () => {
    const tree = sampleTree();
    tree[`${HOME_DIR}/Viele`] = Array.from({ length: 1000 }, (_, i) => record(`${HOME_DIR}/Viele/Datei ${String(i).padStart(4, "0")}.txt`));
    tree[HOME_DIR].push(record(`${HOME_DIR}/Viele`, { dir: true }));
    const opened = await openFiles(pages, { path: `/files.html?path=${encodeURIComponent(`${HOME_DIR}/Viele`)}`, viewport, tree });
    const { page } = opened;
    const more = page.getByRole("button", { name: "Mehr anzeigen (300 von 1.000)" });
    await more.waitFor();
    expect(await page.locator(".file-view .item[data-path]").count()).toBe(300);
    await more.click();
    await page.getByRole("button", { name: "Mehr anzeigen (600 von 1.000)" }).waitFor();
    expect(await page.locator(".file-view .item[data-path]").count()).toBe(600);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("opens the second pane on the current folder and moves the focus with F6", async () => {
    const opened = await openFiles(pages, { path: atDocs, viewport });
    const { page } = opened;
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+Shift+Digit2");
    const pane = page.getByRole("region", { name: "Zweiter Dateibereich" });
    await pane.locator('.pane-row[aria-label="Vorlagen"]').waitFor();
    expect(await pane.getByRole("textbox", { name: "Pfad im zweiten Dateibereich" }).inputValue()).toBe(DOCS);
    expect(await page.getByRole("tab").allInnerTexts()).toEqual(["Dokumente", "Dokumente"]);
    expect(await page.getByLabel("Im rechten Bereich angezeigt").count()).toBe(1);
    await page.keyboard.press("F6");
    expect(await pane.evaluate((element) => element === document.activeElement)).toBe(true);
    await page.keyboard.press("ArrowDown");
    await pane.locator('.pane-row[data-cursor][aria-label="Vorlagen"]').waitFor();
    expect(await pane.locator(".pane-status").innerText()).toBe("1 ausgewählt · F6 wechselt den Bereich");
    await page.keyboard.press("Enter");
    await pane.locator('.pane-row[aria-label="Brief.odt"]').waitFor();
    await page.keyboard.press("F6");
    expect(await page.locator(".file-view").evaluate((element) => element === document.activeElement)).toBe(true);
    await pane.getByRole("button", { name: "Zweiten Dateibereich schliessen" }).click();
    expect(await pane.count()).toBe(0);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("saves a search as a smart folder and opens it again from the sidebar", async () => {
    // The clock stands still: the search is saved before the pause after typing has passed,
    // as a quick user may do, and still what was typed is saved.
    const opened = await openFiles(pages, { path: atDocs, viewport, clock: true });
    const { page } = opened;
    const h = helpers(opened);
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.getByRole("searchbox", { name: "Dateien suchen" }).fill("rechnung");
    await page.locator(".filter-bar select").nth(1).selectOption("documents");
    await page.getByRole("button", { name: "Suche speichern" }).click();
    const dialog = page.getByRole("dialog", { name: "Suche speichern" });
    await dialog.getByRole("textbox", { name: "Name" }).fill("Rechnungen");
    await dialog.getByRole("button", { name: "Speichern" }).click();
    await page.getByText("Intelligenter Ordner „Rechnungen“ gespeichert").waitFor();
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("filesSystem.smartFolders"))) ?? "[]");
    expect(stored).toMatchObject([{ name: "Rechnungen", query: "rechnung", scope: "all", scopePath: null, type: "documents", age: "any" }]);

    expect(await h.calls("search_files_indexed")).toEqual([]);
    await page.clock.runFor(180);
    await h.waitForCalls("search_files_indexed");

    await page.getByRole("button", { name: "Suche leeren" }).click();
    await page.clock.runFor(180);
    await page.locator('.file-view .item[aria-label="Vorlagen"]').waitFor();
    const searches = (await h.calls("search_files_indexed")).length;
    await page.getByRole("navigation", { name: "Seitenleiste" }).getByRole("button", { name: "Rechnungen", exact: true }).click();
    await page.clock.runFor(180);
    await h.waitForCalls("search_files_indexed", searches + 1);
    await page.locator('.file-view .item[aria-label="Rechnung 2026-114.pdf"]').waitFor();
    expect(await page.getByRole("searchbox", { name: "Dateien suchen" }).inputValue()).toBe("rechnung");
    expect(await page.locator(".filter-bar select").nth(1).inputValue()).toBe("documents");
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("starts at the start page when its folder does not resolve within two seconds", async () => {
    const opened = await openFiles(pages, { path: atDocs, viewport, hold: ["resolve_directory_path"], clock: true });
    const { page } = opened;
    const h = helpers(opened);
    await h.waitForCalls("resolve_directory_path");
    await page.clock.runFor(1999);
    expect(await page.getByRole("region", { name: "Start" }).count()).toBe(0);
    await page.clock.runFor(1);
    await page.getByRole("region", { name: "Start" }).waitFor();
    await h.release("resolve_directory_path");
    await page.clock.runFor(1000);
    expect(await page.getByRole("tab", { selected: true }).innerText()).toBe("Start");
    expect(await h.calls("read_directory")).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("shows a folder that cannot be resolved as a message in the path box", async () => {
    const opened = await openFiles(pages, { path: atDocs, viewport });
    const { page } = opened;
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.keyboard.press("Control+l");
    const box = page.getByRole("combobox", { name: "Ordnerpfad" });
    await box.waitFor();
    await box.fill("Vorl");
    await page.getByRole("listbox", { name: "Vorgeschlagene Ordner" }).waitFor();
    await box.fill("Nirgendwo");
    await box.press("Enter");
    await page.getByText(`Der Pfad wurde nicht gefunden: ${DOCS}/Nirgendwo`).waitFor();
    await box.fill("Vorlagen");
    await box.press("Enter");
    await page.locator('.file-view .item[aria-label="Brief.odt"]').waitFor();
    expect(opened.errors).toEqual([]);
    await opened.close();
  });
});

describe("file manager page outside the desktop app", () => {
  it("starts at the start page and reports that it runs only in the desktop app", async () => {
    const opened = await openFiles(pages, { bridge: false, path: atDocs, viewport });
    const { page } = opened;
    await page.getByRole("region", { name: "Start" }).waitFor();
    await page.keyboard.press("Control+l");
    const box = page.getByRole("combobox", { name: "Ordnerpfad" });
    await box.fill("/tmp");
    await box.press("Enter");
    await page.getByText("Der Dateimanager läuft nur in der Diver-Desktop-App.").waitFor();
    expect(opened.errors).toEqual([]);
    await opened.close();
  });
});
