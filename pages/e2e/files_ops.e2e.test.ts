import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { helpers, HOME_DIR, openFiles, record, sampleTree } from "./files_harness.mjs";
import { DRAG_ICON, folderNames, withOps } from "./files_ops_fake.mjs";
import { servedPages } from "./harness.mjs";

const pages = servedPages(beforeAll, afterAll);
const DOCS = `${HOME_DIR}/Dokumente`;
const PROJECTS = `${HOME_DIR}/Projekte`;
const at = (path: string) => `/files.html?path=${encodeURIComponent(path)}`;
const viewport = { width: 1180, height: 720 };

// Projekte already holds a "Bericht Q4.docx" and a "Reisekosten.xlsx".
function treeWithTakenNames() {
  const tree = sampleTree();
  tree[PROJECTS] = [record(`${PROJECTS}/Bericht Q4.docx`, { size: 5 }), record(`${PROJECTS}/Reisekosten.xlsx`, { size: 6 })];
  return tree;
}

async function open(path: string, options: Record<string, unknown> = {}, fake: Record<string, unknown> = {}) {
  const opened = await openFiles(pages, { path: at(path), viewport, ...options });
  await opened.page.locator(".file-view .item[data-path]").first().waitFor();
  await withOps(opened, fake);
  return opened;
}

type Opened = Awaited<ReturnType<typeof open>>;
const item = (opened: Opened, name: string) => opened.page.locator(`.file-view .item[aria-label="${name}"]`);
const status = (opened: Opened) => opened.page.locator(".toasts .toast[role='status']:not(.ops-progress) .toast-text");

async function selectNames(opened: Opened, names: string[]) {
  await item(opened, names[0]).click();
  for (const name of names.slice(1)) await item(opened, name).click({ modifiers: ["Control"] });
}

// From a folder of the home folder into its sibling.
async function goToSibling(opened: Opened, name: string) {
  await opened.page.locator(".file-view").focus();
  await opened.page.keyboard.press("Alt+ArrowUp");
  await item(opened, name).dblclick();
  await opened.page.getByRole("tab", { selected: true, name }).waitFor();
}

describe("item operations in Chromium", () => {
  it.each([
    ["copy", "skip", "1 Objekt kopiert · 1 übersprungen", ["Bericht Q4.docx", "Notiz.md", "Reisekosten.xlsx"], true],
    ["copy", "keep_both", "2 Objekte kopiert", ["Bericht Q4 - Copy.docx", "Bericht Q4.docx", "Notiz.md", "Reisekosten.xlsx"], true],
    ["copy", "replace", "2 Objekte kopiert", ["Bericht Q4.docx", "Notiz.md", "Reisekosten.xlsx"], true],
    ["move", "skip", "1 Objekt bewegt · 1 übersprungen", ["Bericht Q4.docx", "Notiz.md", "Reisekosten.xlsx"], true],
    ["move", "keep_both", "2 Objekte bewegt", ["Bericht Q4 - Copy.docx", "Bericht Q4.docx", "Notiz.md", "Reisekosten.xlsx"], false],
    ["move", "replace", "2 Objekte bewegt", ["Bericht Q4.docx", "Notiz.md", "Reisekosten.xlsx"], false],
  ] as const)("pastes a %s with the conflict answered %s", async (operation, policy, message, names, keepsClipboard) => {
    const tree = treeWithTakenNames();
    tree[DOCS].push(record(`${DOCS}/Notiz.md`, { size: 9 }));
    const opened = await open(DOCS, { tree });
    const { page } = opened;
    const h = helpers(opened);
    await selectNames(opened, ["Notiz.md", "Bericht Q4.docx"]);
    await page.keyboard.press(operation === "copy" ? "Control+c" : "Control+x");
    await status(opened)
      .getByText(`2 Objekte zum ${operation === "copy" ? "Kopieren" : "Bewegen"} bereit`)
      .waitFor();
    await goToSibling(opened, "Projekte");
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+v");

    const dialog = page.getByRole("dialog", { name: "„Bericht Q4.docx“ ist bereits vorhanden" });
    await dialog.waitFor();
    expect(await dialog.innerText()).toContain(`${PROJECTS}/Bericht Q4.docx`);
    // Escape does not answer the question.
    await page.keyboard.press("Escape");
    await dialog.waitFor();
    const label = { skip: "Überspringen", keep_both: "Beide behalten", replace: "Ersetzen" }[policy];
    await dialog.getByRole("button", { name: label }).click();
    await status(opened).getByText(message, { exact: true }).waitFor();

    const command = operation === "copy" ? "copy_items" : "move_items";
    expect((await h.calls(command)).map((call: { args: unknown }) => call.args)).toEqual([
      // The order the view lists the selection in.
      { sources: [`${DOCS}/Bericht Q4.docx`], destinationDirectory: PROJECTS, conflictPolicy: policy },
      { sources: [`${DOCS}/Notiz.md`], destinationDirectory: PROJECTS },
    ]);
    await page.waitForFunction(
      (expected) => {
        const shown = Array.from(document.querySelectorAll(".file-view .item[data-path]"), (element) => element.getAttribute("aria-label")).sort();
        return JSON.stringify(shown) === JSON.stringify(expected);
      },
      [...names],
    );
    expect(await page.getByRole("button", { name: "Einfügen" }).count()).toBe(keepsClipboard ? 1 : 0);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("answers every further conflict of a paste when the box is ticked", async () => {
    const tree = treeWithTakenNames();
    const opened = await open(DOCS, { tree });
    const { page } = opened;
    const h = helpers(opened);
    await selectNames(opened, ["Bericht Q4.docx", "Reisekosten.xlsx"]);
    await page.keyboard.press("Control+c");
    await goToSibling(opened, "Projekte");
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+v");
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("checkbox", { name: "Für alle weiteren Konflikte übernehmen" }).check();
    await dialog.getByRole("button", { name: "Beide behalten" }).click();
    await status(opened).getByText("2 Objekte kopiert", { exact: true }).waitFor();
    expect((await h.calls("copy_items")).map((call: { args: { conflictPolicy?: string } }) => call.args.conflictPolicy)).toEqual([
      "keep_both",
      "keep_both",
    ]);
    expect(await folderNames(opened, PROJECTS)).toEqual(["Bericht Q4 - Copy.docx", "Bericht Q4.docx", "Reisekosten - Copy.xlsx", "Reisekosten.xlsx"]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("renames an item, undoes and redoes it, and keeps the dialog open on a refusal", async () => {
    const opened = await open(DOCS);
    const { page } = opened;
    await item(opened, "Bericht Q4.docx").click();
    await page.keyboard.press("F2");
    const dialog = page.getByRole("dialog", { name: "Umbenennen" });
    const box = dialog.getByRole("textbox", { name: "Name" });
    await box.waitFor();
    // Only the stem is selected: typing replaces it and keeps the ending.
    await page.waitForFunction(() => (document.activeElement as HTMLInputElement | null)?.selectionEnd === 10);
    expect(await dialog.getByRole("button", { name: "Umbenennen" }).isDisabled()).toBe(true);
    await page.keyboard.type("Reisekosten");
    await box.fill("Reisekosten.xlsx");
    await dialog.getByRole("button", { name: "Umbenennen" }).click();
    await dialog.getByText("A file or folder named 'Reisekosten.xlsx' already exists").waitFor();
    await box.fill("Bericht Q4 final.docx");
    await box.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await status(opened).getByText("Umbenannt in „Bericht Q4 final.docx“").waitFor();
    await item(opened, "Bericht Q4 final.docx").waitFor();

    await page.locator(".toasts").getByRole("button", { name: "Widerrufen" }).click();
    await status(opened).getByText("Umbenennen widerrufen").waitFor();
    await page.locator(".file-view").focus();
    await item(opened, "Bericht Q4.docx").waitFor();
    await page.keyboard.press("Control+Shift+z");
    await status(opened).getByText("Umbenennen wiederholt").waitFor();
    await item(opened, "Bericht Q4 final.docx").waitFor();
    const renames = (await helpers(opened).calls("rename_item")).map((call: { args: unknown }) => call.args);
    expect(renames.slice(-2)).toEqual([
      { path: `${DOCS}/Bericht Q4 final.docx`, newName: "Bericht Q4.docx" },
      { path: `${DOCS}/Bericht Q4.docx`, newName: "Bericht Q4 final.docx" },
    ]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("creates a new folder with its dialog", async () => {
    const opened = await open(PROJECTS, { tree: treeWithTakenNames() });
    const { page } = opened;
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+Shift+N");
    const dialog = page.getByRole("dialog", { name: "Neuer Ordner" });
    const box = dialog.getByRole("textbox", { name: "Name" });
    expect(await box.inputValue()).toBe("Neuer Ordner");
    await box.fill("a/b");
    expect(await dialog.getByRole("button", { name: "Erstellen" }).isDisabled()).toBe(true);
    await box.fill("  Angebote  ");
    await box.press("Enter");
    await status(opened).getByText("Ordner „Angebote“ erstellt").waitFor();
    await item(opened, "Angebote").waitFor();
    expect((await helpers(opened).calls("create_folder")).map((call: { args: unknown }) => call.args)).toEqual([{ path: `${PROJECTS}/Angebote` }]);
    await opened.close();
  });

  it("batch renames the selection with a preview and undoes it in one step", async () => {
    const opened = await open(DOCS);
    const { page } = opened;
    await selectNames(opened, ["Rechnung 2026-114.pdf", "Rechnung 2026-115.pdf", "Vorlagen"]);
    await page.keyboard.press("F2");
    const dialog = page.getByRole("dialog", { name: "Ausgewählte Objekte umbenennen" });
    await dialog.getByText("3 Objekte umbenennen").waitFor();
    expect(await dialog.getByRole("button", { name: "Alle umbenennen" }).isDisabled()).toBe(true);
    await dialog.getByRole("textbox", { name: "Text davor" }).fill("2026-");
    await dialog.getByRole("textbox", { name: "Text danach" }).fill("_final");
    expect(await dialog.locator(".ops-new").allInnerTexts()).toEqual([
      "2026-Rechnung 2026-114_final.pdf",
      "2026-Rechnung 2026-115_final.pdf",
      "2026-Vorlagen_final",
    ]);
    await dialog.getByRole("button", { name: "Alle umbenennen" }).click();
    await status(opened).getByText("Umbenannt: 3").waitFor();
    await item(opened, "2026-Vorlagen_final").waitFor();
    expect(await helpers(opened).selected()).toEqual([]);
    await page.getByRole("button", { name: "Weitere Optionen" }).click();
    expect(await page.getByRole("menuitem", { name: "Umbenennen wiederholen" }).getAttribute("data-disabled")).toBe("");
    await page.getByRole("menuitem", { name: "Umbenennen widerrufen" }).click();
    await status(opened).getByText("Umbenennen widerrufen").waitFor();
    await item(opened, "Vorlagen").waitFor();
    expect(await folderNames(opened, DOCS)).toContain("Rechnung 2026-114.pdf");
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("compresses an item into a ZIP archive and extracts it again", async () => {
    const tree = sampleTree();
    tree[DOCS].push(record(`${DOCS}/bericht.final.pdf`, { size: 300 }));
    const opened = await open(DOCS, { tree });
    const { page } = opened;
    await item(opened, "bericht.final.pdf").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Als ZIP komprimieren" }).click();
    await status(opened).getByText("ZIP-Archiv „bericht.final.zip“ erstellt").waitFor();
    expect((await helpers(opened).calls("create_zip_archive"))[0].args).toEqual({
      sources: [`${DOCS}/bericht.final.pdf`],
      destinationDirectory: DOCS,
      archiveName: "bericht.final.zip",
    });
    await item(opened, "bericht.final.zip").click({ button: "right" });
    await page.getByRole("menuitem", { name: "ZIP entpacken" }).click();
    await status(opened).getByText("Entpackt nach „bericht.final“").waitFor();
    await item(opened, "bericht.final").waitFor();
    // A second extraction meets the folder and reports the refusal.
    await item(opened, "bericht.final.zip").click({ button: "right" });
    await page.getByRole("menuitem", { name: "ZIP entpacken" }).click();
    await page.getByRole("alert").getByText(`Extraction folder already exists: ${DOCS}/bericht.final`).waitFor();
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("asks before items go to the recycle bin and reports the one that failed", async () => {
    const opened = await open(DOCS, {}, { failPaths: { [`${DOCS}/Reisekosten.xlsx`]: "The file is in use" } });
    const { page } = opened;
    await selectNames(opened, ["Bericht Q4.docx", "Reisekosten.xlsx", "Zugangsdaten.lnk"]);
    await page.keyboard.press("Delete");
    const dialog = page.getByRole("dialog", { name: "In den Papierkorb legen?" });
    await dialog.getByText("3 Objekte werden in den Papierkorb verschoben. Du kannst sie jederzeit aus dem Papierkorb wiederherstellen.").waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Abbrechen");
    // The confirming button warns in the danger colour, not in the accent of the other buttons.
    const [background, danger] = await dialog.getByRole("button", { name: "In den Papierkorb legen" }).evaluate((button) => {
      const probe = document.createElement("span");
      probe.style.setProperty("color", "var(--color-danger)");
      document.body.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return [getComputedStyle(button).backgroundColor, colour];
    });
    expect(background).toBe(danger);
    await dialog.getByRole("button", { name: "Abbrechen" }).click();
    expect(await helpers(opened).calls("delete_item")).toEqual([]);

    await page.locator(".file-view").focus();
    await page.keyboard.press("Delete");
    await page.getByRole("dialog").getByRole("button", { name: "In den Papierkorb legen" }).click();
    await status(opened).getByText("1 Objekt konnte nicht in den Papierkorb gelegt werden").waitFor();
    await page.getByRole("alert").getByText("Reisekosten.xlsx: The file is in use").waitFor();
    expect((await helpers(opened).calls("delete_item")).map((call: { args: { path: string } }) => call.args.path)).toEqual([
      `${DOCS}/Bericht Q4.docx`,
      `${DOCS}/Reisekosten.xlsx`,
      `${DOCS}/Zugangsdaten.lnk`,
    ]);
    await page.waitForFunction(() => document.querySelector('.file-view .item[aria-label="Bericht Q4.docx"]') === null);
    expect(opened.errors.filter((error: string) => !error.includes("Delete failures"))).toEqual([]);
    await opened.close();
  });

  it.each([
    ["the second pane", ".second-pane .pane-list"],
    ["a sidebar place", ".sidebar [title='Persönlicher Ordner']"],
  ])("moves items dragged from the main view onto %s", async (_name, target) => {
    const opened = await open(`${DOCS}/Vorlagen`);
    const { page } = opened;
    const h = helpers(opened);
    if (target.startsWith(".second-pane")) {
      await page.getByRole("button", { name: "Zwei Dateibereiche" }).click();
      await page.getByRole("textbox", { name: "Pfad im zweiten Dateibereich" }).fill(PROJECTS);
      await page.getByRole("textbox", { name: "Pfad im zweiten Dateibereich" }).press("Enter");
      await page.locator(".second-pane .pane-note").getByText("Dieser Ordner ist leer.").waitFor();
    }
    const destination = target.startsWith(".second-pane") ? PROJECTS : HOME_DIR;
    await item(opened, "Brief.odt").dragTo(page.locator(target).first());
    await status(opened).getByText("1 Objekt bewegt", { exact: true }).waitFor();
    expect((await h.calls("preferred_drop_operation"))[0].args).toEqual({
      sources: [`${DOCS}/Vorlagen/Brief.odt`],
      destinationDirectory: destination,
    });
    expect((await h.calls("move_items")).map((call: { args: unknown }) => call.args)).toEqual([
      { sources: [`${DOCS}/Vorlagen/Brief.odt`], destinationDirectory: destination },
    ]);
    expect(await folderNames(opened, destination)).toContain("Brief.odt");
    if (target.startsWith(".second-pane")) await page.locator(".second-pane .item[aria-label='Brief.odt']").waitFor();
    await page.waitForFunction(() => document.querySelector('.file-view .item[aria-label="Brief.odt"]') === null);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("drops dragged items without the target folder itself and leaves items in their own folder", async () => {
    const opened = await open(DOCS);
    const { page } = opened;
    const h = helpers(opened);
    await selectNames(opened, ["Bericht Q4.docx", "Vorlagen"]);
    await item(opened, "Bericht Q4.docx").dragTo(item(opened, "Vorlagen"));
    await status(opened).getByText("1 Objekt bewegt", { exact: true }).waitFor();
    expect((await h.calls("move_items")).map((call: { args: unknown }) => call.args)).toEqual([
      { sources: [`${DOCS}/Bericht Q4.docx`], destinationDirectory: `${DOCS}/Vorlagen` },
    ]);
    // A drop onto the folder the item is already in asks nothing and moves nothing.
    await item(opened, "Angebot Meier.pdf").dragTo(page.locator(".file-view"), { targetPosition: { x: 600, y: 500 } });
    await page.locator(".toolbar-status").getByText("8 Objekte", { exact: true }).waitFor();
    expect(await h.calls("find_file_conflicts")).toHaveLength(1);
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("a copy dragged onto its own folder asks about the item itself, and keeping both makes a copy", async () => {
    const opened = await open(DOCS);
    const { page } = opened;
    const h = helpers(opened);
    await page.keyboard.down("Control");
    await item(opened, "Angebot Meier.pdf").dragTo(page.locator(".file-view"), { targetPosition: { x: 600, y: 500 } });
    await page.keyboard.up("Control");
    const dialog = page.getByRole("dialog", { name: "„Angebot Meier.pdf“ ist bereits vorhanden" });
    await dialog.getByRole("button", { name: "Beide behalten" }).click();
    await status(opened).getByText("1 Objekt kopiert", { exact: true }).waitFor();
    expect((await h.calls("copy_items")).map((call: { args: unknown }) => call.args)).toEqual([
      { sources: [`${DOCS}/Angebot Meier.pdf`], destinationDirectory: DOCS, conflictPolicy: "keep_both" },
    ]);
    expect(await folderNames(opened, DOCS)).toContain("Angebot Meier - Copy.pdf");
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("highlights the sidebar place and the second pane under a drag as the drop target", async () => {
    const opened = await open(`${DOCS}/Vorlagen`);
    const { page } = opened;
    await page.getByRole("button", { name: "Zwei Dateibereiche" }).click();
    await page.getByRole("textbox", { name: "Pfad im zweiten Dateibereich" }).fill(PROJECTS);
    await page.getByRole("textbox", { name: "Pfad im zweiten Dateibereich" }).press("Enter");
    await page.locator(".second-pane .pane-note").getByText("Dieser Ordner ist leer.").waitFor();
    const marked = () =>
      page.locator("[data-drop-target]").evaluateAll((all) => all.map((element) => element.getAttribute("title") ?? element.className));
    const centre = async (selector: string) => {
      const box = await page.locator(selector).first().boundingBox();
      if (box === null) throw new Error(`${selector} is not shown`);
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    };
    const from = await centre(".file-view .item[aria-label='Brief.odt']");
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    const home = await centre(".sidebar [title='Persönlicher Ordner']");
    await page.mouse.move(home.x, home.y, { steps: 8 });
    await expect.poll(marked).toEqual(["Persönlicher Ordner"]);
    const pane = await centre(".second-pane .pane-list");
    await page.mouse.move(pane.x, pane.y, { steps: 8 });
    await expect.poll(marked).toEqual(["pane-list"]);
    await page.mouse.up();
    await status(opened).getByText("1 Objekt bewegt", { exact: true }).waitFor();
    expect(await marked()).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("drops files from other applications into the folder under the pointer, without the folder itself", async () => {
    const opened = await open(DOCS, {}, { preferred: "copy" });
    const { page } = opened;
    const h = helpers(opened);
    const box = await item(opened, "Vorlagen").boundingBox();
    if (box === null) throw new Error("no box");
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    const position = { x: (box.x + box.width / 2) * ratio, y: (box.y + box.height / 2) * ratio };
    const paths = ["/tmp/Scan 1.pdf", `${DOCS}/Vorlagen`];
    await h.emit("drag-drop", { type: "over", paths, position });
    await page.locator(".toolbar-status").getByText("9 Objekte · Kopieren nach „Vorlagen“").waitFor();
    await h.emit("drag-drop", { type: "drop", paths, position });
    await h.waitForCalls("copy_items");
    expect((await h.calls("preferred_drop_operation"))[0].args).toEqual({ sources: ["/tmp/Scan 1.pdf"], destinationDirectory: `${DOCS}/Vorlagen` });
    expect((await h.calls("copy_items"))[0].args).toEqual({ sources: ["/tmp/Scan 1.pdf"], destinationDirectory: `${DOCS}/Vorlagen` });
    await page.locator(".toolbar-status").getByText("9 Objekte", { exact: true }).waitFor();
    await opened.close();
  });

  it("starts a drag out of the app with the Meta key", async () => {
    const opened = await open(DOCS);
    const { page } = opened;
    await selectNames(opened, ["Bericht Q4.docx", "Reisekosten.xlsx"]);
    await page.evaluate(() => {
      const element = document.querySelector('.file-view .item[aria-label="Reisekosten.xlsx"]');
      element?.dispatchEvent(
        new DragEvent("dragstart", { bubbles: true, cancelable: true, metaKey: true, shiftKey: true, dataTransfer: new DataTransfer() }),
      );
    });
    await page.waitForFunction(() =>
      (window as unknown as { __test: { calls: { cmd: string }[] } }).__test.calls.some((call) => call.cmd === "plugin:drag|start_drag"),
    );
    const calls = await page.evaluate(() =>
      (window as unknown as { __test: { calls: { cmd: string; args: unknown }[] } }).__test.calls.filter(
        (call) => call.cmd === "plugin:drag|start_drag",
      ),
    );
    expect(calls[0].args).toEqual({ item: [`${DOCS}/Bericht Q4.docx`, `${DOCS}/Reisekosten.xlsx`], image: DRAG_ICON, options: { mode: "move" } });
    await opened.close();
  });

  it("undoes a cancelled move only for the items that arrived", async () => {
    const opened = await open(DOCS, { tree: sampleTree() }, { cancelAfter: 1 });
    const { page } = opened;
    const h = helpers(opened);
    await selectNames(opened, ["Bericht Q4.docx", "Reisekosten.xlsx", "Zugangsdaten.lnk"]);
    await page.keyboard.press("Control+x");
    await page.locator(".file-view").focus();
    await page.keyboard.press("Alt+ArrowUp");
    await item(opened, "Dokumente").waitFor();
    await page.keyboard.press("Control+v");
    await status(opened).getByText("1 Objekt bewegt · 2 fehlgeschlagen").waitFor();
    await page.getByRole("alert").getByText(`${DOCS}/Reisekosten.xlsx: Operation cancelled`).waitFor();
    // The clipboard keeps the paths of an incomplete move.
    await page.getByRole("button", { name: "Einfügen" }).waitFor();
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+z");
    await status(opened).getByText("Verschieben widerrufen").waitFor();
    const moves = (await h.calls("move_items")).map((call: { args: unknown }) => call.args);
    expect(moves.slice(1)).toEqual([{ sources: [`${HOME_DIR}/Bericht Q4.docx`], destinationDirectory: DOCS }]);
    expect(await folderNames(opened, DOCS)).toContain("Bericht Q4.docx");
    expect(opened.errors.filter((error: string) => !error.includes("failures"))).toEqual([]);
    await opened.close();
  });
});
