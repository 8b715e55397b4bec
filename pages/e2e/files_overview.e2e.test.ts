import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { helpers, HOME_DIR } from "./files_harness.mjs";
import { servedPages } from "./harness.mjs";
import { openOverview, overviewCalls, sampleNewFiles } from "./overview_fakes.mjs";

const pages = servedPages(beforeAll, afterAll);
const viewport = { width: 1180, height: 760 };
const H = HOME_DIR;
const twoDaysAgo = () => String(Math.floor(Date.now() / 1000) - 2 * 86_400);

type Page = Awaited<ReturnType<typeof openOverview>>["page"];
const waitForCalls = (page: Page, name: string, count: number) =>
  page.waitForFunction(
    ([n, c]) =>
      (window as unknown as { __test: { calls: { cmd: string }[] } }).__test.calls.filter((call) => call.cmd === `plugin:files|${n}`).length >= c,
    [name, count] as const,
    { timeout: 20_000 },
  );
// The only style the dialogs' scroll lock tries to inject is refused by the page's policy;
// anything else would be a fault of these pages.
const otherViolations = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { __test: { violations: string[] } }).__test.violations.filter((entry) => entry !== "style-src-elem inline"),
  );

describe("overview pages in Chromium", () => {
  it("shows the start page with places, recent files, the volume and the favourites", async () => {
    const opened = await openOverview(pages, { viewport, storage: { "filesSystem.favorites": JSON.stringify([`${H}/Projekte`]) } });
    const { page } = opened;
    const start = page.getByRole("region", { name: "Start" });
    await start.getByText("7 Dateien in den letzten 7 Tagen").waitFor();
    expect(["Guten Morgen", "Hallo", "Guten Abend"]).toContain(await start.getByRole("heading", { level: 1 }).innerText());
    const places = start.getByRole("region", { name: "Orte" }).getByRole("button");
    expect(await places.allInnerTexts()).toEqual(["anna", "Schreibtisch", "Dokumente", "Bilder"]);
    expect(await places.first().getAttribute("title")).toBe(H);
    const since = (await overviewCalls(opened, "get_new_files"))[0];
    expect(since.limit).toBe(6);
    expect(Math.abs(since.since - (Math.floor(Date.now() / 1000) - 7 * 86_400))).toBeLessThan(120);

    const rows = start.getByRole("region", { name: "Neu hinzugekommen" }).locator(".ov-row");
    expect(await rows.count()).toBe(6);
    expect(await rows.first().getAttribute("title")).toBe(`Rechnung 2026-115.pdf öffnen\n${H}/Dokumente/Rechnung 2026-115.pdf`);
    expect(await rows.first().locator(".ov-row-meta").innerText()).toBe("anna › Dokumente");
    await rows.first().click();
    await waitForCalls(page, "open_file_by_path", 1);
    expect(await overviewCalls(opened, "open_file_by_path")).toEqual([{ path: `${H}/Dokumente/Rechnung 2026-115.pdf` }]);

    const storage = start.getByRole("region", { name: "Speicher" });
    await storage.getByText("Bis zu 4,7 GB lassen sich freigeben.").waitFor();
    expect(await storage.innerText()).toContain("130 GB frei");
    expect(await storage.innerText()).toContain("346 GB von 477 GB belegt");
    expect(await start.getByRole("region", { name: "Favoriten" }).getByRole("button").allInnerTexts()).toEqual(["Projekte"]);
    expect(await start.innerText()).toContain("Tipp: Ctrl+K öffnet die Befehlspalette, F1 zeigt alle Tastaturkürzel.");

    await storage.getByRole("button", { name: "Speicher freigeben" }).click();
    await page.getByRole("region", { name: "Speicher freigeben" }).waitFor();
    expect(await otherViolations(page)).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("draws the volume bar in the critical colour when it is nearly full", async () => {
    const opened = await openOverview(pages, { viewport, volume: { name: "", mount_point: "/", total_bytes: 100e9, available_bytes: 5e9 } });
    const { page } = opened;
    const bar = page.getByRole("region", { name: "Speicher" }).locator(".ov-bar-fill");
    await bar.waitFor();
    expect(await bar.getAttribute("class")).toContain("level-critical");
    expect(await page.getByRole("region", { name: "Speicher" }).innerText()).toContain("Startvolume");
    await opened.close();
  });

  it("reloads after a burst of file changes with each part's own delay", async () => {
    const opened = await openOverview(pages, { viewport, clock: true });
    const { page } = opened;
    const h = helpers(opened);
    await page.getByRole("region", { name: "Start" }).getByText("7 Dateien in den letzten 7 Tagen").waitFor();
    // The timers' callbacks call the bridge at once, so the counts are read right after moving the clock.
    const count = async (name: string, limit?: number) =>
      (await overviewCalls(opened, name)).filter((args: { limit?: number }) => limit === undefined || args.limit === limit).length;
    const recent = await count("get_new_files", 6);
    const volumes = await count("get_volume_space");
    await h.emit("file-change");
    await page.clock.runFor(1000);
    await h.emit("file-change");
    await page.clock.runFor(1499);
    expect(await count("get_new_files", 6)).toBe(recent);
    await page.clock.runFor(1);
    expect(await count("get_new_files", 6)).toBe(recent + 1);
    await page.clock.runFor(2499);
    expect(await count("get_volume_space")).toBe(volumes);
    await page.clock.runFor(1);
    // The start page and the sidebar's gauge, each once.
    expect(await count("get_volume_space")).toBe(volumes + 2);

    await page.getByRole("navigation", { name: "Seitenleiste" }).getByRole("button", { name: "Speicher freigeben" }).click();
    await page.getByRole("tablist", { name: "Kategorien" }).waitFor();
    const overviews = await count("get_cleanup_overview");
    await h.emit("file-change");
    await page.clock.runFor(2999);
    expect(await count("get_cleanup_overview")).toBe(overviews);
    await page.clock.runFor(1);
    expect(await count("get_cleanup_overview")).toBe(overviews + 1);
    await page.clock.runFor(10_000);
    expect(await count("get_cleanup_overview")).toBe(overviews + 1);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("counts what came since the last visit, clears the badge and filters the new files", async () => {
    const opened = await openOverview(pages, { viewport, storage: { "filesSystem.newFilesSeenAt": twoDaysAgo() } });
    const { page } = opened;
    const sidebar = page.getByRole("navigation", { name: "Seitenleiste" });
    // Three files came in within the last two days.
    await sidebar.getByLabel("3 neu").waitFor();
    await sidebar.getByRole("button", { name: "Neue Dateien" }).click();
    const newPage = page.getByRole("region", { name: "Neue Dateien" });
    const figure = newPage.locator(".ov-figure").first();
    await figure.getByText("noch nicht angesehen").waitFor();
    expect(await figure.locator(".ov-figure-value").innerText()).toBe("3");
    expect(await newPage.getByText("Was in anna neu hinzugekommen ist.").count()).toBe(1);
    expect(await newPage.locator(".ov-figure").nth(1).innerText()).toContain("In den letzten 7 Tagen");
    await newPage.getByRole("region", { name: "Heute" }).waitFor();
    expect(await newPage.getByRole("img", { name: "Ungesehen" }).count()).toBe(3);
    expect(await newPage.locator(".ov-group-heading").allInnerTexts()).toEqual(
      expect.arrayContaining([expect.stringMatching(/^Heute\s+2 Dateien · 3,1 MB$/)]),
    );
    // The visit moved the marker and the badge is gone.
    const marker = Number(await page.evaluate(() => localStorage.getItem("filesSystem.newFilesSeenAt")));
    expect(Math.abs(marker - Math.floor(Date.now() / 1000))).toBeLessThan(120);
    expect(await sidebar.locator(".sidebar-badge").count()).toBe(0);

    // Category chips and the name filter.
    const chips = newPage.getByRole("list", { name: "Kategorien" }).getByRole("button");
    const chipTexts = () => chips.evaluateAll((buttons) => buttons.map((button) => (button.textContent ?? "").replace(/\s+/g, " ").trim()));
    expect(await chipTexts()).toEqual(["Alle 7", "Bilder 2", "Dokumente 3", "Archive 1", "Installer 1"]);
    await chips.filter({ hasText: "Bilder" }).click();
    expect(await newPage.locator(".ov-new-row .ov-row-name").allInnerTexts()).toEqual(["Ferien Tessin.jpg", "Logo neu.png"]);
    await newPage.getByRole("searchbox", { name: "Neue Dateien nach Namen filtern" }).fill("protokoll");
    await newPage.getByText("Kein neuer Dateiname passt zu diesem Filter.").waitFor();
    await newPage.getByRole("button", { name: "Filter zurücksetzen" }).click();
    expect(await newPage.locator(".ov-new-row").count()).toBe(7);

    // Leaving and coming back: nothing unseen any more.
    await sidebar.getByRole("button", { name: "Start" }).click();
    await page.getByRole("region", { name: "Start" }).waitFor();
    expect(await sidebar.locator(".sidebar-badge").count()).toBe(0);
    await sidebar.getByRole("button", { name: "Neue Dateien" }).click();
    const again = page.getByRole("region", { name: "Neue Dateien" }).locator(".ov-figure").first();
    await again.getByText("Alles angesehen").waitFor();
    expect(await again.locator(".ov-figure-value").innerText()).toBe("0");
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("moves a new file to the recycle bin only after the question, and a cancel moves nothing", async () => {
    const opened = await openOverview(pages, { viewport });
    const { page } = opened;
    await page.getByRole("navigation", { name: "Seitenleiste" }).getByRole("button", { name: "Neue Dateien" }).click();
    const newPage = page.getByRole("region", { name: "Neue Dateien" });
    const row = newPage.locator(".ov-new-row", { hasText: "Fotos Sommer.zip" });
    await row.hover();
    await row.getByRole("button", { name: "Fotos Sommer.zip in den Papierkorb legen" }).click();
    const dialog = page.getByRole("dialog", { name: "In den Papierkorb legen?" });
    await dialog
      .getByText("„Fotos Sommer.zip“ wird in den Papierkorb verschoben. Du kannst es jederzeit aus dem Papierkorb wiederherstellen.")
      .waitFor();
    expect(await dialog.getByRole("button", { name: "Abbrechen" }).evaluate((button) => button === document.activeElement)).toBe(true);
    await dialog.getByRole("button", { name: "Abbrechen" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await overviewCalls(opened, "move_items_to_trash")).toEqual([]);
    expect(await row.count()).toBe(1);

    await row.hover();
    await row.getByRole("button", { name: "Fotos Sommer.zip in den Papierkorb legen" }).click();
    await dialog.getByRole("button", { name: "In den Papierkorb legen" }).click();
    await newPage.getByText("„Fotos Sommer.zip“ liegt jetzt im Papierkorb.").waitFor();
    expect(await overviewCalls(opened, "move_items_to_trash")).toEqual([{ paths: [`${H}/Downloads/Fotos Sommer.zip`] }]);
    await row.waitFor({ state: "detached" });
    expect(await newPage.locator(".ov-figure").nth(1).locator(".ov-figure-value").innerText()).toBe("6");
    await newPage.getByRole("button", { name: "Hinweis schliessen" }).click();
    expect(await newPage.getByText("liegt jetzt im Papierkorb").count()).toBe(0);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("says how many of many new files it lists", async () => {
    const opened = await openOverview(pages, { viewport, newFiles: sampleNewFiles().slice(0, 2), extraNewCount: 798 });
    const { page } = opened;
    await page.getByRole("navigation", { name: "Seitenleiste" }).getByRole("button", { name: "Neue Dateien" }).click();
    await page.getByText("Es werden die neuesten 2 von 800 Dateien angezeigt. Ein kürzerer Zeitraum zeigt alle an.").waitFor();
    await page.getByRole("radio", { name: "30 Tage" }).click();
    await waitForCalls(page, "get_new_files", 5);
    const lists = (await overviewCalls(opened, "get_new_files")).filter((args: { limit: number }) => args.limit === 500);
    const month = lists[lists.length - 1];
    expect(Math.abs(month.since - (Math.floor(Date.now() / 1000) - 30 * 86_400))).toBeLessThan(120);
    expect(await page.evaluate(() => localStorage.getItem("filesSystem.newFilesRange"))).toBe("month");
    await opened.close();
  });

  it("keeps a selection across clean-up categories, asks first, and a cancel removes nothing", async () => {
    const opened = await openOverview(pages, { viewport });
    const { page } = opened;
    await page.getByRole("navigation", { name: "Seitenleiste" }).getByRole("button", { name: "Speicher freigeben" }).click();
    const cleanup = page.getByRole("region", { name: "Speicher freigeben" });
    const tabs = cleanup.getByRole("tablist", { name: "Kategorien" }).getByRole("tab");
    await tabs.first().waitFor();
    expect(await tabs.allInnerTexts()).toEqual([
      "Grosse Dateien\n2 Dateien · 4,6 GB",
      "Installer & Disk-Images\n1 Datei · 22,9 MB",
      "Alte Downloads\n2 Dateien · 9,7 MB",
      "Bildschirmfotos\nNichts gefunden",
    ]);
    expect(await tabs.first().getAttribute("aria-selected")).toBe("true");
    expect(await cleanup.innerText()).toContain("4,7 GB");
    expect(await cleanup.getByRole("meter", { name: "Belegter Speicher" }).getAttribute("aria-valuenow")).toBe("73");
    expect(await cleanup.getByText("Dateien zum Entfernen auswählen").count()).toBe(1);
    const trashButton = cleanup.getByRole("button", { name: "In den Papierkorb legen" });
    expect(await trashButton.isDisabled()).toBe(true);

    await cleanup.getByRole("button", { name: "Alle auswählen" }).click();
    await tabs.nth(2).click();
    await cleanup.getByRole("checkbox", { name: "Handbuch alt.pdf auswählen" }).check();
    await cleanup.getByText("3 Dateien ausgewählt ·").waitFor();
    expect(await cleanup.locator(".ov-panel-foot strong").innerText()).toBe("4,6 GB");

    await trashButton.click();
    const dialog = page.getByRole("dialog", { name: "In den Papierkorb legen?" });
    await dialog.getByText("3 Objekte werden in den Papierkorb verschoben.", { exact: false }).waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await trashButton.click();
    await dialog.getByRole("button", { name: "Abbrechen" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await overviewCalls(opened, "move_items_to_trash")).toEqual([]);
    expect(await cleanup.getByText("3 Dateien ausgewählt ·").count()).toBe(1);

    const loads = (await overviewCalls(opened, "get_cleanup_overview")).length;
    await trashButton.click();
    await dialog.getByRole("button", { name: "In den Papierkorb legen" }).click();
    await cleanup.getByText("3 Dateien (4,6 GB) in den Papierkorb gelegt.").waitFor();
    const [moved] = await overviewCalls(opened, "move_items_to_trash");
    expect([...moved.paths].sort()).toEqual(
      [`${H}/Downloads/Fotos Sommer.zip`, `${H}/Downloads/Handbuch alt.pdf`, `${H}/Videos/Hochzeit Rohschnitt.mkv`].sort(),
    );
    await waitForCalls(page, "get_cleanup_overview", loads + 1);
    await cleanup.getByText("Dateien zum Entfernen auswählen").waitFor();
    await cleanup.getByRole("button", { name: "Papierkorb öffnen" }).first().click();
    await waitForCalls(page, "open_trash", 1);
    await tabs.nth(2).getByText("1 Datei · 1,1 MB").waitFor();
    expect(await otherViolations(page)).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("reports a recycle bin that refused every file as an error without offering the bin", async () => {
    const refused = { [`${H}/Downloads/werkzeug-setup.deb`]: "Keine Berechtigung" };
    const opened = await openOverview(pages, { viewport, trashFailures: refused });
    const { page } = opened;
    await page.getByRole("navigation", { name: "Seitenleiste" }).getByRole("button", { name: "Speicher freigeben" }).click();
    const cleanup = page.getByRole("region", { name: "Speicher freigeben" });
    await cleanup.getByRole("tab", { name: /Installer/ }).click();
    await cleanup.getByRole("checkbox", { name: "werkzeug-setup.deb auswählen" }).check();
    await cleanup.getByRole("button", { name: "In den Papierkorb legen" }).click();
    await page.getByRole("dialog").getByText("„werkzeug-setup.deb“ wird in den Papierkorb verschoben.", { exact: false }).waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "In den Papierkorb legen" }).click();
    const notice = cleanup.getByRole("alert");
    await notice.getByText("werkzeug-setup.deb: Keine Berechtigung").waitFor();
    expect(await notice.getByRole("button", { name: "Papierkorb öffnen" }).count()).toBe(0);
    expect(await cleanup.getByText("1 Datei ausgewählt ·").count()).toBe(1);
    await opened.close();
  });

  it("zooms the storage map into a folder and back out", async () => {
    const opened = await openOverview(pages, { viewport });
    const { page } = opened;
    await page.getByRole("navigation", { name: "Seitenleiste" }).getByRole("button", { name: "Speicher freigeben" }).click();
    await page.getByRole("button", { name: "Speicherkarte anzeigen" }).click();
    const dialog = page.getByRole("dialog", { name: "Speicherkarte" });
    const map = dialog.getByRole("group", { name: "Speicherkarte" });
    await map.getByRole("button").first().waitFor();
    expect(await overviewCalls(opened, "analyze_storage")).toEqual([{ root: H }]);
    expect(await dialog.getByRole("button", { name: "Schliessen" }).evaluate((button) => button === document.activeElement)).toBe(true);
    // 36 items; "notizen.txt" (2,4 KB of 7,1 GB) is thinner than the gaps between tiles and not drawn.
    expect(await map.getByRole("button").count()).toBe(35);
    expect(await map.getByRole("button", { name: /^notizen\.txt/ }).count()).toBe(0);
    const biggest = map.getByRole("button", { name: "Hochzeit Rohschnitt.mkv, 4,5 GB" });
    expect(await biggest.getAttribute("title")).toBe(`${H}/Videos/Hochzeit Rohschnitt.mkv\n4,5 GB`);
    expect(await map.getByRole("button", { name: "Kleinere Dateien, 28,6 MB" }).getAttribute("title")).toBe(
      "Kleinere Dateien\n28,6 MB · 812 Dateien",
    );
    expect(await dialog.getByText("847 Dateien · 7,1 GB analysiert").count()).toBe(1);
    expect(await dialog.innerText()).toContain("2 Einträge konnten nicht gelesen werden.");

    // Tiles are laid out inside the map and follow the sizes.
    const boxes = await map.getByRole("button").evaluateAll((tiles) =>
      tiles.map((tile) => {
        const rect = tile.getBoundingClientRect();
        return { area: rect.width * rect.height, right: rect.right, bottom: rect.bottom, name: tile.getAttribute("aria-label") };
      }),
    );
    const frame = await map.boundingBox();
    for (const box of boxes) {
      expect(box.right).toBeLessThanOrEqual((frame?.x ?? 0) + (frame?.width ?? 0) + 0.5);
      expect(box.bottom).toBeLessThanOrEqual((frame?.y ?? 0) + (frame?.height ?? 0) + 0.5);
    }
    expect(boxes[0].area).toBeGreaterThan(boxes[1].area);

    // A file tile only selects.
    await biggest.click();
    await dialog.getByRole("region", { name: "Auswahl" }).getByText(`${H}/Videos/Hochzeit Rohschnitt.mkv`).waitFor();
    await dialog.getByRole("button", { name: "Im Ordner anzeigen" }).click();
    await waitForCalls(page, "show_in_folder", 1);
    expect(await overviewCalls(opened, "show_in_folder")).toEqual([{ path: `${H}/Videos/Hochzeit Rohschnitt.mkv` }]);

    // Folders zoom in; the parent button comes back.
    await dialog.getByRole("radio", { name: "Ordner & Volumes" }).click();
    await map.getByRole("button", { name: "Dokumente, 1,8 GB, Ordner öffnen" }).click();
    await map.getByRole("button", { name: "Vorlagen, 38,1 MB, Ordner öffnen" }).waitFor();
    expect(await dialog.getByRole("textbox", { name: "Zu analysierender Ordner" }).inputValue()).toBe(`${H}/Dokumente`);
    await dialog.getByRole("button", { name: "Übergeordneten Ordner analysieren" }).click();
    await map.getByRole("button", { name: "Dokumente, 1,8 GB, Ordner öffnen" }).waitFor();
    expect((await overviewCalls(opened, "analyze_storage")).map((args: { root: string }) => args.root)).toEqual([H, `${H}/Dokumente`, H]);

    // At a drive root there is no parent to go to.
    const box = dialog.getByRole("textbox", { name: "Zu analysierender Ordner" });
    await box.fill("/");
    expect(await dialog.getByRole("button", { name: "Übergeordneten Ordner analysieren" }).isDisabled()).toBe(true);

    // "Ordner öffnen" goes to the analysed folder and closes.
    await box.fill(`${H}/Dokumente`);
    await box.press("Enter");
    await map.getByRole("button", { name: "Vorlagen, 38,1 MB, Ordner öffnen" }).waitFor();
    await dialog.getByRole("button", { name: "Ordner öffnen", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("tab", { selected: true }).getByText("Dokumente").waitFor();
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("caps the map at 1.099 tiles and one for the rest, and warns about a volume that failed", async () => {
    const many = {
      root: H,
      total_bytes: 0,
      file_count: 2_000,
      skipped: 0,
      truncated: true,
      buckets: [],
      tiles: Array.from({ length: 2_000 }, (_, index) => ({
        path: `${H}/f${index}.bin`,
        name: `f${index}.bin`,
        bytes: 1_000 + index,
        file_count: 1,
        extension: "bin",
      })),
    };
    const usb = { root: "/media/anna/USB", total_bytes: 5e9, file_count: 3, skipped: 0, truncated: false, buckets: [], tiles: [] };
    const opened = await openOverview(pages, {
      viewport,
      analyses: { [H]: many, "/media/anna/USB": usb },
      storageFailures: { "/": "Keine Berechtigung" },
    });
    const { page } = opened;
    await page.getByRole("navigation", { name: "Seitenleiste" }).getByRole("button", { name: "Speicher freigeben" }).click();
    await page.getByRole("button", { name: "Speicherkarte anzeigen" }).click();
    const dialog = page.getByRole("dialog", { name: "Speicherkarte" });
    const map = dialog.getByRole("group", { name: "Speicherkarte" });
    const rest = map.getByRole("button", { name: /^Weitere analysierte Dateien, / });
    await rest.waitFor({ state: "attached" });
    expect(await map.getByRole("button").count()).toBe(1_100);
    // The 901 smallest, 1000 to 1900 bytes: 1.306.450 bytes together.
    expect(await rest.getAttribute("title")).toBe("Weitere analysierte Dateien\n1,2 MB · 901 Dateien");
    expect(await map.getByRole("button", { name: /^f1999\.bin, / }).count()).toBe(1);
    expect(await map.getByRole("button", { name: /^f900\.bin, / }).count()).toBe(0);
    expect(await dialog.innerText()).toContain(
      "Mindestens eine Analyse hat das Limit von 2.000.000 Einträgen erreicht; die Karte ist unvollständig.",
    );
    // Tiles too small for a label carry none.
    const labelled = await map
      .locator(".st-tile")
      .evaluateAll(
        (tiles) => tiles.filter((tile) => tile.querySelector(".st-tile-name") !== null && (tile.clientWidth <= 75 || tile.clientHeight <= 33)).length,
      );
    expect(labelled).toBe(0);

    await dialog.getByRole("radio", { name: "Alle Volumes" }).click();
    await dialog.getByText("1 Volume konnte nicht analysiert werden: /: Keine Berechtigung").waitFor();
    expect((await overviewCalls(opened, "analyze_storage")).slice(1)).toEqual([
      { root: "/", sameFileSystem: true },
      { root: "/media/anna/USB", sameFileSystem: true },
    ]);
    await dialog.getByRole("radio", { name: "Ordner & Volumes" }).click();
    await map.getByRole("button", { name: "/media/anna/USB, 4,7 GB, Ordner öffnen" }).waitFor();
    expect(await dialog.getByText("Alle eingebundenen Volumes").count()).toBe(1);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await opened.close();
  });

  it("opens the storage map from a folder's menu and the options menu", async () => {
    const opened = await openOverview(pages, { viewport, path: `/files.html?path=${encodeURIComponent(H)}` });
    const { page } = opened;
    await page.locator('.file-view .item[aria-label="Dokumente"]').click({ button: "right" });
    await page.getByRole("menuitem", { name: "Speicherkarte anzeigen" }).click();
    const dialog = page.getByRole("dialog", { name: "Speicherkarte" });
    await dialog
      .getByRole("group", { name: "Speicherkarte" })
      .getByRole("button", { name: /^Archiv 2025\.tar\.gz, / })
      .waitFor();
    expect(await overviewCalls(opened, "analyze_storage")).toEqual([{ root: `${H}/Dokumente` }]);
    await dialog.getByRole("button", { name: "Schliessen" }).click();
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Weitere Optionen" }).click();
    await page.getByRole("menuitem", { name: "Duplikate finden" }).click();
    await page.getByRole("dialog", { name: "Duplikate" }).getByText("1.234 Dateien geprüft", { exact: false }).waitFor();
    expect(await overviewCalls(opened, "find_duplicates")).toEqual([{ root: H }]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("shows failed loads as dismissible notices with the native text", async () => {
    const opened = await openOverview(pages, {
      viewport,
      failing: { get_new_files: "database is locked", get_cleanup_overview: "Der Index ist nicht bereit." },
    });
    const { page } = opened;
    const sidebar = page.getByRole("navigation", { name: "Seitenleiste" });
    await sidebar.getByRole("button", { name: "Neue Dateien" }).click();
    const newPage = page.getByRole("region", { name: "Neue Dateien" });
    await newPage.getByRole("alert").getByText("Neue Dateien konnten nicht geladen werden: database is locked").waitFor();
    await newPage.locator(".ov-figure").first().getByText("–").waitFor();
    await newPage.getByRole("button", { name: "Hinweis schliessen" }).click();
    expect(await newPage.getByRole("alert").count()).toBe(0);

    await sidebar.getByRole("button", { name: "Speicher freigeben" }).click();
    const cleanup = page.getByRole("region", { name: "Speicher freigeben" });
    await cleanup.getByRole("alert").getByText("Die Vorschläge konnten nicht geladen werden: Der Index ist nicht bereit.").waitFor();
    await cleanup.getByText("Keine Vorschläge").waitFor();
    expect(await cleanup.getByText("Der Speicherplatz ist nicht verfügbar.").count()).toBe(1);
    await opened.close();
  });

  it("refuses an answer of the wrong shape with a notice instead of breaking the page", async () => {
    const opened = await openOverview(pages, { viewport, raw: { get_cleanup_overview: { categories: [{ id: "large", files: "kaputt" }] } } });
    const { page } = opened;
    await page.getByRole("navigation", { name: "Seitenleiste" }).getByRole("button", { name: "Speicher freigeben" }).click();
    await page.getByText("Die Vorschläge konnten nicht geladen werden: Die Antwort des Dateiindex hat ein unerwartetes Format.").waitFor();
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("lists duplicate groups for reference only, each path with its folder", async () => {
    const opened = await openOverview(pages, { viewport });
    const { page } = opened;
    await page.getByRole("navigation", { name: "Seitenleiste" }).getByRole("button", { name: "Speicher freigeben" }).click();
    await page.getByRole("button", { name: "Duplikate finden" }).click();
    const dialog = page.getByRole("dialog", { name: "Duplikate" });
    await dialog.getByText("1.234 Dateien geprüft · 2 Duplikatgruppen · 3 übersprungen").waitFor();
    expect(await overviewCalls(opened, "find_duplicates")).toEqual([{ root: H }]);
    // Up one folder and then another: the box follows each analysed folder.
    const box = dialog.getByRole("textbox", { name: "Zu analysierender Ordner" });
    const up = dialog.getByRole("button", { name: "Übergeordneten Ordner analysieren" });
    const parent = H.slice(0, H.lastIndexOf("/")) || "/";
    const grandparent = parent.slice(0, parent.lastIndexOf("/")) || "/";
    for (const [step, folder] of [
      [1, parent],
      [2, grandparent],
    ] as const) {
      await up.click();
      await expect.poll(() => box.inputValue()).toBe(folder);
      await dialog.getByText("1.234 Dateien geprüft · 2 Duplikatgruppen · 3 übersprungen").waitFor();
      expect(
        (await overviewCalls(opened, "find_duplicates")).map((args: { root: string }) => args.root),
        `step ${step}`,
      ).toEqual([H, parent, grandparent].slice(0, step + 1));
    }
    expect(await up.isDisabled()).toBe(true);
    await dialog.getByText("Findet identische Dateien. Es wird nie automatisch etwas gelöscht.").waitFor();
    await dialog.getByText("Die Ergebnisse dienen nur zur Ansicht. Vergleiche die Dateien, bevor du etwas entfernst.").waitFor();
    expect(await dialog.locator(".st-group-heading").allInnerTexts()).toEqual([
      "2 identische Dateien · 172 MB potenziell freigebbar",
      "3 identische Dateien · 6,1 MB potenziell freigebbar",
    ]);
    // Nothing here removes files: no choice of copies, no recycle bin.
    expect(await dialog.getByRole("checkbox").count()).toBe(0);
    expect(await dialog.getByRole("button", { name: /Papierkorb/ }).count()).toBe(0);
    const copy = `${H}/Downloads/Ferien Tessin.jpg`;
    await dialog.getByRole("button", { name: `${copy} im Ordner anzeigen` }).click();
    await expect.poll(() => overviewCalls(opened, "show_in_folder")).toEqual([{ path: copy }]);
    expect(await overviewCalls(opened, "move_items_to_trash")).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });
});
