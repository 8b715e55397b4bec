import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { helpers, HOME_DIR, openFiles, record, sampleTree } from "./files_harness.mjs";
import { folderNames, withOps } from "./files_ops_fake.mjs";
import { servedPages } from "./harness.mjs";

const pages = servedPages(beforeAll, afterAll);
const DOCS = `${HOME_DIR}/Dokumente`;
const PROJECTS = `${HOME_DIR}/Projekte`;
const PICTURES = `${HOME_DIR}/Bilder`;
const MANY = `${HOME_DIR}/Viele`;
const at = (path: string) => `/files.html?path=${encodeURIComponent(path)}`;
const viewport = { width: 1280, height: 760 };

// Projekte holds two files and a folder; Viele holds 1,000 files.
function tree() {
  const folders = sampleTree();
  folders[PROJECTS] = [
    record(`${PROJECTS}/Entwurf.docx`, { size: 4_000 }),
    record(`${PROJECTS}/Plan.txt`, { size: 300 }),
    record(`${PROJECTS}/Skizzen`, { dir: true }),
  ];
  folders[`${PROJECTS}/Skizzen`] = [];
  folders[MANY] = Array.from({ length: 1000 }, (_, index) => record(`${MANY}/Datei ${String(index + 1).padStart(4, "0")}.txt`, { size: 10 }));
  folders[HOME_DIR] = [...folders[HOME_DIR], record(MANY, { dir: true })];
  return folders;
}

async function open(path: string, options: Record<string, unknown> = {}, fake: Record<string, unknown> = {}) {
  const opened = await openFiles(pages, { path: at(path), viewport, tree: tree(), ...options });
  await opened.page.locator(".file-view .item[data-path]").first().waitFor();
  await withOps(opened, fake);
  return opened;
}

type Opened = Awaited<ReturnType<typeof open>>;
const item = (opened: Opened, name: string) => opened.page.locator(`.file-view .item[aria-label="${name}"]`);
const paneItem = (opened: Opened, name: string) => opened.page.locator(`.second-pane .item[aria-label="${name}"]`);
const status = (opened: Opened) => opened.page.locator(".toasts .toast[role='status']:not(.ops-progress) .toast-text");
const progress = (opened: Opened) => opened.page.locator(".toasts .ops-progress");
const argsOf = async (opened: Opened, command: string) => (await helpers(opened).calls(command)).map((call: { args: unknown }) => call.args);
const tab = (opened: Opened, title: string) =>
  opened.page.locator(".tab").filter({ has: opened.page.locator(".tab-title", { hasText: new RegExp(`^${title}$`) }) });

// Opens the second pane and takes it to `path`.
async function openPane(opened: Opened, path: string) {
  const { page } = opened;
  await page.getByRole("button", { name: "Zwei Dateibereiche" }).click();
  const box = page.getByRole("textbox", { name: "Pfad im zweiten Dateibereich" });
  await box.fill(path);
  await box.press("Enter");
  await page.waitForFunction((expected) => (document.querySelector(".second-pane .pane-path") as HTMLInputElement | null)?.value === expected, path);
  await page.locator(".second-pane .item[data-path]").first().waitFor();
}

describe("file manager panes and commands in Chromium", () => {
  it("creates a folder from the address bar's button, which waits at the start page", async () => {
    const opened = await open(PROJECTS);
    const { page } = opened;
    const button = page.getByRole("button", { name: "Neuer Ordner", exact: true });
    await button.click();
    const dialog = page.getByRole("dialog", { name: "Neuer Ordner" });
    await dialog.getByRole("textbox", { name: "Name" }).fill("Angebote");
    await dialog.getByRole("button", { name: "Erstellen" }).click();
    await status(opened).getByText("Ordner „Angebote“ erstellt").waitFor();
    await item(opened, "Angebote").waitFor();
    expect(await argsOf(opened, "create_folder")).toEqual([{ path: `${PROJECTS}/Angebote` }]);

    // A new tab starts at the start page, where there is no folder to create it in.
    await page.keyboard.press("Control+t");
    await tab(opened, "Start").waitFor();
    await expect.poll(() => button.isDisabled()).toBe(true);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("carries out the item commands and the item menu in the second pane on its items and folder", async () => {
    const opened = await open(DOCS);
    const { page } = opened;
    await openPane(opened, PROJECTS);

    // Delete asks about the pane's item and moves it to the recycle bin.
    await paneItem(opened, "Plan.txt").click();
    await page.keyboard.press("Delete");
    const trash = page.getByRole("dialog", { name: "In den Papierkorb legen?" });
    await trash.getByText("„Plan.txt“ wird in den Papierkorb verschoben.", { exact: false }).waitFor();
    await trash.getByRole("button", { name: "In den Papierkorb legen" }).click();
    await status(opened).getByText("1 Objekt in den Papierkorb gelegt").waitFor();
    await page.waitForFunction(() => document.querySelector('.second-pane .item[aria-label="Plan.txt"]') === null);
    expect(await argsOf(opened, "delete_item")).toEqual([{ path: `${PROJECTS}/Plan.txt` }]);

    // F2 renames the pane's item.
    await paneItem(opened, "Entwurf.docx").click();
    await page.keyboard.press("F2");
    const rename = page.getByRole("dialog", { name: "Umbenennen" });
    const box = rename.getByRole("textbox", { name: "Name" });
    expect(await box.inputValue()).toBe("Entwurf.docx");
    await box.fill("Entwurf 2.docx");
    await box.press("Enter");
    await paneItem(opened, "Entwurf 2.docx").waitFor();
    expect(await argsOf(opened, "rename_item")).toEqual([{ path: `${PROJECTS}/Entwurf.docx`, newName: "Entwurf 2.docx" }]);

    // Ctrl+C in the pane takes its item; Ctrl+V in the main view pastes it there.
    await paneItem(opened, "Entwurf 2.docx").click();
    await page.keyboard.press("Control+c");
    await status(opened).getByText("1 Objekt zum Kopieren bereit").waitFor();
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+v");
    await status(opened).getByText("1 Objekt kopiert", { exact: true }).waitFor();
    // An item of the main view pasted with the focus in the pane lands in the pane's folder.
    await item(opened, "Reisekosten.xlsx").click();
    await page.keyboard.press("Control+c");
    await page.locator(".second-pane").focus();
    await page.keyboard.press("Control+v");
    await paneItem(opened, "Reisekosten.xlsx").waitFor();
    expect(await argsOf(opened, "copy_items")).toEqual([
      { sources: [`${PROJECTS}/Entwurf 2.docx`], destinationDirectory: DOCS },
      { sources: [`${DOCS}/Reisekosten.xlsx`], destinationDirectory: PROJECTS },
    ]);

    // Space previews the pane's item and steps through the pane's items.
    await paneItem(opened, "Entwurf 2.docx").click();
    await page.keyboard.press(" ");
    const look = page.getByRole("dialog", { name: "Vorschau von Entwurf 2.docx" });
    await look.getByText("2 von 3").waitFor();
    await page.keyboard.press("Escape");
    await look.waitFor({ state: "detached" });

    // The pane's own context menu; its actions take the pane's folder as their target.
    await paneItem(opened, "Skizzen").click({ button: "right" });
    await page.getByRole("menuitem", { name: "In den Papierkorb legen…" }).waitFor();
    await page.getByRole("menuitem", { name: "Als ZIP komprimieren" }).click();
    await status(opened).getByText("ZIP-Archiv „Skizzen.zip“ erstellt").waitFor();
    expect(await argsOf(opened, "create_zip_archive")).toEqual([
      { sources: [`${PROJECTS}/Skizzen`], destinationDirectory: PROJECTS, archiveName: "Skizzen.zip" },
    ]);

    // A new folder from the pane goes into its folder.
    await page.locator(".second-pane").focus();
    await page.keyboard.press("Control+Shift+N");
    await page.getByRole("dialog", { name: "Neuer Ordner" }).getByRole("button", { name: "Erstellen" }).click();
    await paneItem(opened, "Neuer Ordner").waitFor();
    expect(await argsOf(opened, "create_folder")).toEqual([{ path: `${PROJECTS}/Neuer Ordner` }]);
    expect(await folderNames(opened, DOCS)).toContain("Entwurf 2.docx");
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("drags the pane's whole selection onto the main view", async () => {
    const opened = await open(DOCS);
    const { page } = opened;
    await openPane(opened, PROJECTS);
    await paneItem(opened, "Entwurf.docx").click();
    await paneItem(opened, "Plan.txt").click({ modifiers: ["Control"] });
    await paneItem(opened, "Plan.txt").dragTo(page.locator(".file-view"), { targetPosition: { x: 40, y: 400 } });
    await status(opened).getByText("2 Objekte bewegt", { exact: true }).waitFor();
    expect(await argsOf(opened, "move_items")).toEqual([
      { sources: [`${PROJECTS}/Entwurf.docx`, `${PROJECTS}/Plan.txt`], destinationDirectory: DOCS },
    ]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("acts on all 1,000 selected items, drawn or not, in the menu and in a drag", async () => {
    const opened = await open(MANY);
    const { page } = opened;
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+a");
    await page.locator(".toolbar-status").getByText("1.000 Objekte ausgewählt").waitFor();
    expect(await page.locator(".file-view .item[data-path]").count()).toBe(300);

    await item(opened, "Datei 0002.txt").click({ button: "right" });
    await page.getByRole("menuitem", { name: "1.000 Objekte in den Papierkorb legen…" }).click();
    const trash = page.getByRole("dialog", { name: "In den Papierkorb legen?" });
    await trash.getByText("1.000 Objekte werden in den Papierkorb verschoben.", { exact: false }).waitFor();
    await trash.getByRole("button", { name: "Abbrechen" }).click();
    await trash.waitFor({ state: "detached" });

    await item(opened, "Datei 0002.txt").dragTo(page.locator(".sidebar [title='Persönlicher Ordner']"));
    await status(opened).getByText("1.000 Objekte bewegt", { exact: true }).waitFor();
    const [moved] = await argsOf(opened, "move_items");
    expect(moved.destinationDirectory).toBe(HOME_DIR);
    expect(new Set(moved.sources).size).toBe(1000);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("leaves each pane on its own tab's folder when the tab the pane shows is activated", async () => {
    const opened = await open(DOCS);
    const { page } = opened;
    await openPane(opened, PROJECTS);
    await tab(opened, "Projekte").locator(".tab-split-mark").waitFor();

    await tab(opened, "Projekte").click();
    await tab(opened, "Dokumente").locator(".tab-split-mark").waitFor();
    await item(opened, "Skizzen").waitFor();
    await paneItem(opened, "Reisekosten.xlsx").waitFor();
    expect(await page.getByRole("textbox", { name: "Pfad im zweiten Dateibereich" }).inputValue()).toBe(DOCS);

    // Navigating in the pane moves the pane's tab, not the active one.
    const box = page.getByRole("textbox", { name: "Pfad im zweiten Dateibereich" });
    await box.fill(PICTURES);
    await box.press("Enter");
    await paneItem(opened, "Ferien.jpg").waitFor();
    await tab(opened, "Bilder").locator(".tab-split-mark").waitFor();
    expect(await page.getByRole("tab", { selected: true }).locator(".tab-title").innerText()).toBe("Projekte");
    await item(opened, "Entwurf.docx").waitFor();
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it.each([
    ["copies the path and says so", null, "Pfad kopiert"],
    ["lists a failure with its context", "Write permission denied.", "Pfad konnte nicht kopiert werden: Write permission denied."],
  ])('"Pfad kopieren" %s', async (_what, failure, text) => {
    const init = {
      script: (refusal: string | null) => {
        const copied: string[] = [];
        (window as unknown as { __copied: string[] }).__copied = copied;
        Object.defineProperty(navigator, "clipboard", {
          configurable: true,
          value: { writeText: (value: string) => (refusal === null ? (copied.push(value), Promise.resolve()) : Promise.reject(new Error(refusal))) },
        });
      },
      arg: failure,
    };
    const opened = await open(DOCS, { init });
    const { page } = opened;
    // A selection of two: the menu's item alone gives its path.
    await item(opened, "Angebot Meier.pdf").click();
    await item(opened, "Bericht Q4.docx").click({ modifiers: ["Control"] });
    await item(opened, "Bericht Q4.docx").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Pfad kopieren" }).click();
    if (failure === null) {
      await status(opened).getByText(text, { exact: true }).waitFor();
      expect(await page.evaluate(() => (window as unknown as { __copied: string[] }).__copied)).toEqual([`${DOCS}/Bericht Q4.docx`]);
    } else {
      await page.getByRole("alert").getByText(text, { exact: true }).waitFor();
    }
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("keeps the status message while an operation runs and shows the progress in its place", async () => {
    const opened = await open(DOCS, { clock: true }, { preferred: "copy" });
    const { page } = opened;
    const h = helpers(opened);
    await item(opened, "Bericht Q4.docx").click();
    await page.keyboard.press("Control+c");
    await status(opened).getByText("1 Objekt zum Kopieren bereit").waitFor();

    // A copy dropped in from another application, held by the native side for 7 s.
    await h.hold("copy_items");
    const box = (await item(opened, "Vorlagen").boundingBox())!;
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    const position = { x: (box.x + box.width / 2) * ratio, y: (box.y + box.height / 2) * ratio };
    await h.emit("drag-drop", { type: "drop", paths: ["/tmp/Scan 1.pdf"], position });
    await progress(opened).getByText("Dateien werden verarbeitet…").waitFor();
    expect(await status(opened).count()).toBe(0);
    await page.clock.runFor(7000);
    expect(await status(opened).count()).toBe(0);
    await h.release("copy_items");
    await status(opened).getByText("1 Objekt kopiert", { exact: true }).waitFor();

    // An undo that fails reports no status of its own: the message from before it is still there.
    await item(opened, "Reisekosten.xlsx").click();
    await page.keyboard.press("F2");
    const rename = page.getByRole("dialog", { name: "Umbenennen" });
    await rename.getByRole("textbox", { name: "Name" }).fill("Spesen.xlsx");
    await rename.getByRole("textbox", { name: "Name" }).press("Enter");
    await status(opened).getByText("Umbenannt in „Spesen.xlsx“").waitFor();
    await page.evaluate((path) => {
      (window as unknown as { __test: { opsFail: Record<string, string> } }).__test.opsFail[path] = "The file is in use";
    }, `${DOCS}/Spesen.xlsx`);
    await h.hold("rename_item");
    await page.locator(".toasts").getByRole("button", { name: "Widerrufen" }).click();
    await progress(opened).waitFor();
    await page.clock.runFor(7000);
    await h.release("rename_item");
    await page.getByRole("alert").getByText("Umbenennen konnte nicht widerrufen werden: The file is in use").waitFor();
    await status(opened).getByText("Umbenannt in „Spesen.xlsx“").waitFor();
    // Once nothing runs, it goes six seconds later.
    await page.clock.runFor(6000);
    await status(opened).waitFor({ state: "detached" });
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("in list view beside the details pane at 1200 px lets the last row scroll clear of a sideways scrollbar", async () => {
    const many = `${HOME_DIR}/Vierzig`;
    const folders = tree();
    folders[many] = Array.from({ length: 40 }, (_, index) => record(`${many}/Datei ${index + 1}.txt`, { size: 10 }));
    const opened = await openFiles(pages, {
      path: at(many),
      viewport: { width: 1200, height: 760 },
      tree: folders,
      storage: { "filesSystem.viewMode": "list" },
    });
    const { page } = opened;
    await item(opened, "Datei 1.txt").click();
    await page.getByRole("button", { name: "Dateidetails ein- oder ausblenden" }).click();
    await page.locator(".details-pane").waitFor();
    const room = await page.locator(".file-view").evaluate((view) => {
      view.scrollTop = view.scrollHeight;
      const rows = view.querySelectorAll(".list-row");
      const last = rows[rows.length - 1].getBoundingClientRect();
      const box = view.getBoundingClientRect();
      return { sideways: view.scrollWidth > view.clientWidth, below: Math.round(box.top + view.clientTop + view.clientHeight - last.bottom) };
    });
    // The columns are wider than the view here, so a scrollbar runs along the bottom.
    expect(room.sideways).toBe(true);
    expect(room.below).toBeGreaterThanOrEqual(24);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("wraps the details pane's place between words and after separators, never inside a word", async () => {
    const deep = `${HOME_DIR}/Kundenunterlagen Zweitausendsechsundzwanzig/Abschlussberichte Quartal/Entwürfe`;
    const folders = tree();
    folders[deep] = [record(`${deep}/Bericht.txt`, { size: 300 })];
    const opened = await openFiles(pages, { path: at(deep), viewport: { width: 1200, height: 760 }, tree: folders });
    const { page } = opened;
    await item(opened, "Bericht.txt").click();
    await page.getByRole("button", { name: "Dateidetails ein- oder ausblenden" }).click();
    const place = page.locator(".details-place");
    await place.waitFor();
    // The rendered lines of the place, from where each character lies.
    const lines = await place.evaluate((element) => {
      const rows = new Map<number, string>();
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        const text = node.textContent ?? "";
        for (let i = 0; i < text.length; i += 1) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const top = Math.round(range.getBoundingClientRect().top);
          rows.set(top, (rows.get(top) ?? "") + text[i]);
        }
      }
      return [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, text]) => text);
    });
    expect(lines.length).toBeGreaterThan(1);
    expect(lines.join("")).toBe(deep);
    // Each line ends after a separator or a blank, never inside a word.
    for (const line of lines.slice(0, -1)) expect(line, `line ${JSON.stringify(line)}`).toMatch(/[/ ]$/);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("keeps the details pane closed when the user closed it, and opens it in the second pane's place", async () => {
    const opened = await open(DOCS);
    const { page } = opened;
    const details = page.locator(".details-pane");
    const toggle = page.getByRole("button", { name: "Dateidetails ein- oder ausblenden" });
    await item(opened, "Bericht Q4.docx").click();
    await toggle.click();
    await details.waitFor();

    // The second pane takes the details pane's place; closing it does not bring the details back.
    await page.getByRole("button", { name: "Zwei Dateibereiche" }).click();
    await page.locator(".second-pane").waitFor();
    expect(await details.count()).toBe(0);
    await page.getByRole("button", { name: "Zweiten Dateibereich schliessen" }).click();
    await page.locator(".second-pane").waitFor({ state: "detached" });
    expect(await details.count()).toBe(0);
    expect(await toggle.getAttribute("aria-pressed")).toBe("false");

    // With the second pane open, the shortcut opens the details pane in its place.
    await toggle.click();
    await details.waitFor();
    await page.getByRole("button", { name: "Zwei Dateibereiche" }).click();
    await page.locator(".second-pane").waitFor();
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+Shift+P");
    await details.waitFor();
    expect(await page.locator(".second-pane").count()).toBe(0);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it('disables "PDF-Werkzeuge" while an operation runs', async () => {
    const opened = await open(DOCS);
    const { page } = opened;
    const h = helpers(opened);
    await item(opened, "Angebot Meier.pdf").click();
    // The modal question hides the toolbar from the accessibility tree while it waits.
    const tools = page.locator("button.toolbar-pdf");
    expect(await tools.isDisabled()).toBe(false);
    await h.hold("delete_item");
    await page.keyboard.press("Delete");
    await page.getByRole("dialog").getByRole("button", { name: "In den Papierkorb legen" }).click();
    await progress(opened).waitFor();
    expect(await tools.isDisabled()).toBe(true);
    expect(await page.locator("button[aria-label='Auswahl kopieren']").isDisabled()).toBe(true);
    await h.release("delete_item");
    await progress(opened).waitFor({ state: "detached" });
    expect(opened.errors).toEqual([]);
    await opened.close();
  });
});
