import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { HOME_DIR } from "./files_harness.mjs";
import { servedPages } from "./harness.mjs";
import { openWithPortal, portalHelpers } from "./portal_bridge.mjs";

const pages = servedPages(beforeAll, afterAll);
const DOCS = `${HOME_DIR}/Dokumente`;
const atDocs = `/files.html?path=${encodeURIComponent(DOCS)}`;
const viewport = { width: 1180, height: 760 };
const now = Math.floor(Date.now() / 1000);

const roots = [
  {
    path: HOME_DIR,
    preferred_backend: "inotify",
    active_backend: "inotify",
    cursor: null,
    last_scan_at: now - 120,
    last_event_at: null,
    last_error: null,
  },
  {
    path: "/media/anna/USB",
    preferred_backend: "inotify",
    active_backend: "offline",
    cursor: null,
    last_scan_at: null,
    last_event_at: null,
    last_error: null,
  },
  {
    path: "/srv/projekte",
    preferred_backend: "inotify",
    active_backend: "inotify",
    cursor: null,
    last_scan_at: now - 60,
    last_event_at: null,
    last_error: "Keine Berechtigung",
  },
];

describe("settings page in Chromium", () => {
  it("applies the appearance at once, keeps it, and lists the watched folders with their state", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport, portal: { roots } });
    const { page } = opened;
    const h = portalHelpers(opened);
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.getByRole("button", { name: "Einstellungen", exact: true }).first().click();
    const settings = page.getByRole("region", { name: "Einstellungen" });
    await settings.getByText("Darstellung, Tastatur und überwachte Ordner.").waitFor();
    expect((await h.calls("get_indexer_status")).length).toBeGreaterThan(0);

    await settings.getByRole("radiogroup", { name: "Erscheinungsbild" }).getByRole("radio", { name: "Dunkel" }).click();
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    await settings.getByRole("radiogroup", { name: "Ansichtsdichte" }).getByRole("radio", { name: "Gross" }).click();
    await settings.getByRole("switch", { name: "Animationen reduzieren" }).click();
    expect(await page.evaluate(() => document.documentElement.dataset.reducedMotion)).toBe("true");
    await settings.getByRole("switch", { name: "Versteckte Dateien anzeigen" }).click();
    expect(
      await page.evaluate(() => ["theme", "density", "reducedMotion", "showHidden"].map((key) => localStorage.getItem(`filesSystem.${key}`))),
    ).toEqual(["dark", "large", "true", "true"]);
    await settings.getByRole("radio", { name: "Hell" }).click();
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);

    const rows = settings.getByRole("list", { name: "Überwachte Ordner" }).getByRole("listitem");
    expect(await rows.count()).toBe(3);
    expect(await rows.nth(0).locator(".settings-root-state").innerText()).toMatch(/^Live · Heute, \d\d:\d\d$/);
    expect(await rows.nth(1).locator(".settings-root-state").innerText()).toBe("Nicht verbunden");
    expect(await rows.nth(1).locator(".settings-dot").getAttribute("data-health")).toBe("offline");
    const failed = rows.nth(2).locator(".settings-root-state");
    expect(await failed.innerText()).toBe("Fehler");
    expect(await failed.getAttribute("title")).toBe("Keine Berechtigung");
    expect(await rows.nth(2).locator(".settings-dot").getAttribute("data-health")).toBe("error");
    expect(await rows.nth(2).locator(".settings-root-name").innerText()).toBe("projekte");

    await settings.getByRole("button", { name: "Zurück zu den Dateien" }).click();
    await page.locator(".file-view .item[data-path]").first().waitFor();
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("holds a chosen theme when the system's setting changes, and follows the system while it is chosen", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport });
    const { page } = opened;
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.getByRole("button", { name: "Einstellungen", exact: true }).first().click();
    const themes = page.getByRole("region", { name: "Einstellungen" }).getByRole("radiogroup", { name: "Erscheinungsbild" });
    const dark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
    // Our own listener runs after the page's, which were there first: once it has run, the page
    // has seen the change.
    const systemTurns = async (colorScheme: "light" | "dark") => {
      await page.evaluate(() => {
        const waiting = window as unknown as { systemChanged: Promise<void> };
        waiting.systemChanged = new Promise((done) =>
          window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => done(), { once: true }),
        );
      });
      await page.emulateMedia({ colorScheme });
      await page.evaluate(() => (window as unknown as { systemChanged: Promise<void> }).systemChanged);
    };

    for (const [choice, chosenDark, system] of [
      ["Hell", false, "dark"],
      ["Dunkel", true, "light"],
    ] as const) {
      await themes.getByRole("radio", { name: choice }).click();
      expect(await dark()).toBe(chosenDark);
      await systemTurns(system);
      expect(await dark()).toBe(chosenDark);
    }
    await themes.getByRole("radio", { name: "System" }).click();
    expect(await dark()).toBe(false);
    await systemTurns("dark");
    expect(await dark()).toBe(true);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("adds a watched folder through a scan and reports a failed one", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport, portal: { roots: [] } });
    const { page } = opened;
    const h = portalHelpers(opened);
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.keyboard.press("Control+Comma");
    const settings = page.getByRole("region", { name: "Einstellungen" });
    await settings.getByText("Noch keine Ordner – sie werden beim ersten Start automatisch eingerichtet.").waitFor();
    const add = settings.getByRole("button", { name: "Hinzufügen" });
    const box = settings.getByRole("textbox", { name: "Ordner zur Überwachung hinzufügen" });
    await box.fill("   ");
    expect(await add.isDisabled()).toBe(true);
    await box.fill("  /srv/archiv  ");
    await add.click();
    await settings.getByText("„archiv“ wird jetzt überwacht.").waitFor();
    expect((await h.calls("scan_directory")).map((call: { args: unknown }) => call.args)).toEqual([{ path: "/srv/archiv" }]);
    expect(await box.inputValue()).toBe("");
    await settings.getByRole("list", { name: "Überwachte Ordner" }).getByText("/srv/archiv").waitFor();

    await h.fail("scan_directory", "Der Pfad wurde nicht gefunden: /srv/fehlt");
    await box.fill("/srv/fehlt");
    await box.press("Enter");
    await settings.getByText("Einlesen fehlgeschlagen: Der Pfad wurde nicht gefunden: /srv/fehlt").waitFor();
    expect(await box.inputValue()).toBe("/srv/fehlt");
    expect(await settings.getByRole("list", { name: "Überwachte Ordner" }).getByRole("listitem").count()).toBe(1);
    await opened.close();
  });
});

describe("command palette and shortcut help in Chromium", () => {
  it("finds actions by label and section, moves its highlight without wrapping and runs the entry", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport });
    const { page } = opened;
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Befehlspalette" });
    const search = palette.getByRole("textbox", { name: "Befehle durchsuchen" });
    await search.waitFor();
    expect(await search.evaluate((element) => element === document.activeElement)).toBe(true);
    await search.fill("ansicht");
    const entries = palette.getByRole("listbox", { name: "Befehle" }).getByRole("option");
    expect(await entries.allInnerTexts()).toEqual([
      "Zwei Ordner nebeneinander öffnen\nAnsicht",
      "Firmenablage neben den Dateien öffnen\nCtrl+Shift+1",
      "Symbolansicht\nCtrl+1",
      "Listenansicht\nCtrl+2",
      "Kachelansicht\nCtrl+3",
      "Versteckte Dateien einblenden\nAnsicht",
    ]);
    const highlighted = () => palette.locator("[data-highlighted]").locator("span").first().innerText();
    expect(await highlighted()).toBe("Zwei Ordner nebeneinander öffnen");
    for (let i = 0; i < 8; i += 1) await search.press("ArrowDown");
    expect(await highlighted()).toBe("Versteckte Dateien einblenden");
    await search.press("ArrowUp");
    await search.press("ArrowUp");
    expect(await highlighted()).toBe("Listenansicht");
    await search.press("ArrowDown");
    expect(await highlighted()).toBe("Kachelansicht");
    await search.press("Enter");
    await palette.waitFor({ state: "detached" });
    await page.locator(".file-view.view-tiles").waitFor();

    await page.keyboard.press("Control+k");
    await search.fill("kein solcher befehl");
    await palette.getByText("Kein passender Befehl").waitFor();
    await page.keyboard.press("Escape");
    await palette.waitFor({ state: "detached" });
    await opened.close();
  });

  it("offers saving the active search second and opens the portal pane from its entry", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport });
    const { page } = opened;
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.getByRole("searchbox", { name: "Dateien suchen" }).fill("rech");
    // The invoice is in the folder listing too: wait for the search's answer itself.
    await page.locator(".toolbar-status", { hasText: "Treffer" }).waitFor();
    await page.locator(".file-view").focus();
    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Befehlspalette" });
    const entries = palette.getByRole("option");
    await entries.first().waitFor();
    expect(await entries.nth(1).locator("span").first().innerText()).toBe("Aktuelle Suche als intelligenten Ordner speichern");
    await palette.getByRole("textbox").fill("firmenablage");
    await entries.first().click();
    await page.getByRole("region", { name: "Firmenablage" }).waitFor();
    await opened.close();
  });

  it("shows this platform's shortcuts by section", async () => {
    const opened = await openWithPortal(pages, { path: atDocs, viewport });
    const { page } = opened;
    await page.locator(".file-view .item[data-path]").first().waitFor();
    await page.keyboard.press("F1");
    const help = page.getByRole("dialog", { name: "Tastaturkürzel" });
    await help.waitFor();
    expect(await help.locator("h3").allInnerTexts()).toEqual(["Navigation", "Dateien", "Ansicht", "App"]);
    const row = (label: string) =>
      help.locator(".shortcut-help-row", { has: page.locator("dt", { hasText: new RegExp(`^${label}$`) }) }).locator("kbd");
    expect(await row("Geschlossenen Tab wieder öffnen").allInnerTexts()).toEqual(["Ctrl + Shift + T"]);
    expect(await row("Übergeordneter Ordner").allInnerTexts()).toEqual(["Alt + ↑"]);
    expect(await row("In den Papierkorb \\(mit Rückfrage\\)").allInnerTexts()).toEqual(["Entf"]);
    await page.keyboard.press("Escape");
    await help.waitFor({ state: "detached" });

    // The settings page's button opens it as well.
    await page.keyboard.press("Control+Comma");
    await page.getByRole("button", { name: "Anzeigen F1" }).click();
    await help.waitFor();
    await help.getByRole("button", { name: "Schliessen" }).click();
    await help.waitFor({ state: "detached" });
    expect(opened.errors).toEqual([]);
    await opened.close();
  });
});
