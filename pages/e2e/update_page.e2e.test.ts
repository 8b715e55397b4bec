import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { servedPages } from "./harness.mjs";

const pages = servedPages(beforeAll, afterAll);

const SERVER_TEXT = "Der Update-Server ist nicht erreichbar oder hat unerwartet geantwortet. Prüfe deine Internetverbindung und versuche es erneut.";
const SIGNATURE_TEXT = "Die Signatur des Updates konnte nicht bestätigt werden. Aus Sicherheitsgründen wurde nichts installiert.";
const release = { phase: "available", current: "0.13.0", version: "0.14.0", notes: "Schneller.\nSchöner.", date: "2026-03-07", message: null };
const latest = { phase: "latest", current: "0.13.0", version: null, notes: null, date: null, message: null };

const viewport = { width: 440, height: 380 };

// The outside-the-program preview has no test bridge; this catches policy violations there too.
const recordViolations = (page) =>
  page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (event) => window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  });

const openUpdate = (answers, options = {}) => pages.open("/update.html", { viewport, answers, ...options });

// What a reader sees: state, mood, heading, lead, visible buttons with their enabled flags,
// status line, bar value (null when indeterminate), and whether notes show.
async function seen(page) {
  return page.evaluate(() => {
    const visible = (id) => {
      const element = document.getElementById(id);
      return element !== null && element.checkVisibility({ visibilityProperty: true });
    };
    const bar = document.getElementById("upd-bar");
    return {
      state: document.body.dataset.state,
      mood: document.querySelector("#upd-mark svg")?.getAttribute("data-mood") ?? null,
      title: document.getElementById("upd-title").textContent,
      lead: document.getElementById("upd-lead").textContent,
      buttons: ["upd-secondary", "upd-primary"]
        .filter(visible)
        .map((id) => `${document.getElementById(id).textContent}${document.getElementById(id).disabled ? " (gesperrt)" : ""}`),
      status: visible("upd-status") ? document.getElementById("upd-status").textContent : null,
      bar: visible("upd-bar") ? (bar.hasAttribute("value") ? bar.value : null) : "hidden",
      notes: visible("upd-notes") ? document.getElementById("upd-notes").textContent : null,
      date: visible("upd-date") ? document.getElementById("upd-date").textContent : null,
    };
  });
}

const left = (state) => (page) => page.waitForFunction((s) => document.body.dataset.state === s, state, { timeout: 20_000 });

describe("update page in Chromium", () => {
  const sampleNotes = [
    "Die Dateiansicht lädt grosse Ordner spürbar schneller.",
    "Neu: Dateien lassen sich per Tastenkürzel umbenennen.",
    "Die Suche findet jetzt auch Treffer in PDF-Dokumenten.",
    "Benachrichtigungen fassen mehrere Nachrichten zusammen.",
    "Der Kugel-Assistent merkt sich seine Position pro Bildschirm.",
    "Diverse kleine Fehler wurden behoben.",
  ].join("\n");
  const sampleRelease = { title: "Update verfügbar", lead: "Version 0.8.1 ist bereit. Du hast 0.8.0.", notes: sampleNotes, date: "22. Oktober 2026" };
  const locked = ["Später (gesperrt)", "Jetzt aktualisieren (gesperrt)"];
  const noNotes = { notes: null, date: null, status: null, bar: "hidden" };
  const previews = [
    ["", { state: "available", mood: "wink", ...sampleRelease, buttons: ["Später", "Jetzt aktualisieren"], status: null, bar: "hidden" }],
    ["?state=downloading", { state: "downloading", mood: "load", ...sampleRelease, buttons: locked, status: "Wird heruntergeladen … 42 %", bar: 42 }],
    ["?state=downloading&progress=87", { state: "downloading", status: "Wird heruntergeladen … 87 %", bar: 87 }],
    ["?state=installing", { state: "installing", mood: "load", ...sampleRelease, buttons: locked, status: "Wird installiert …", bar: null }],
    ["?state=restarting", { state: "restarting", mood: "load", ...sampleRelease, buttons: locked, status: "Diver startet neu …", bar: null }],
    [
      "?state=latest",
      { state: "latest", mood: "happy", title: "Alles aktuell", lead: "Du hast die neueste Version (0.8.0).", buttons: ["OK"], ...noNotes },
    ],
    ["?state=error", { state: "error", mood: "error", title: "Update nicht möglich", lead: SERVER_TEXT, buttons: ["Schliessen"], ...noNotes }],
    [
      "?state=error-retry",
      {
        state: "error",
        mood: "error",
        title: "Update nicht möglich",
        lead: "Das Update konnte nicht installiert werden.",
        buttons: ["Schliessen", "Erneut versuchen"],
        ...noNotes,
      },
    ],
  ];

  describe("outside the program", () => {
    // One tab goes through all previews; the recorder survives each navigation.
    let preview;
    beforeAll(async () => {
      preview = await pages.open("/update.html?state=none", { viewport, answers: null, beforeLoad: recordViolations });
    });
    afterAll(() => preview?.close());

    it.each(previews)("shows the preview %s", async (search, expected) => {
      const { page } = preview;
      await page.goto(new URL(`/update.html${search}`, page.url()).href);
      await page.waitForFunction(() => document.body.dataset.state !== "loading");
      expect(await seen(page)).toMatchObject(expected);
      expect(await page.title()).toBe("Update");
      expect(await page.evaluate(() => document.documentElement.lang)).toBe("de");
      // The card is a dialog named by its heading and described by the lead.
      expect(await page.getByRole("dialog", { name: expected.title ?? "Update verfügbar" }).isVisible()).toBe(true);
      expect(await page.evaluate(() => window.__violations)).toEqual([]);
      expect(preview.errors).toEqual([]);
    });
  });

  it("follows the dark setting", async () => {
    const opened = await pages.open("/update.html", { viewport, answers: null, colorScheme: "dark" });
    await opened.page.waitForFunction(() => document.body.dataset.state === "available");
    expect(await opened.page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    await opened.close();
  });

  it("shows nothing of the card until the state is known", async () => {
    const opened = await openUpdate({ "plugin:updates|update_state": "hold" });
    const { page } = opened;
    await opened.waitForCall("plugin:updates|update_state");
    expect(await seen(page)).toMatchObject({ state: "loading", mood: null, buttons: [], status: null, notes: null });
    await opened.settle("plugin:updates|update_state", { value: release });
    await page.getByRole("heading", { name: "Update verfügbar" }).waitFor();
    expect(await seen(page)).toMatchObject({
      state: "available",
      buttons: ["Später", "Jetzt aktualisieren"],
      notes: "Schneller.\nSchöner.",
      date: "7. März 2026",
    });
    await opened.close();
  });

  it("installs and follows the download, the installation and the restart", async () => {
    const opened = await openUpdate({ "plugin:updates|update_state": { value: release } });
    const { page } = opened;
    await page.getByRole("heading", { name: "Update verfügbar" }).waitFor();
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("upd-title");
    await page.getByRole("button", { name: "Jetzt aktualisieren" }).click();
    const [install] = await opened.waitForCall("plugin:updates|update_install");
    expect(install.args).toEqual({});
    expect(await seen(page)).toMatchObject({
      state: "downloading",
      mood: "load",
      buttons: ["Später (gesperrt)", "Jetzt aktualisieren (gesperrt)"],
      status: "Wird heruntergeladen …",
      bar: null,
    });

    await opened.listening("update://phase");
    await opened.listening("update://progress");
    await opened.emit("update://phase", { phase: "downloading", message: null });
    await opened.emit("update://progress", { downloaded: 512, total: 1024 });
    await page.getByText("Wird heruntergeladen … 50 %").waitFor();
    expect(await page.getByRole("progressbar").getAttribute("value")).toBe("50");
    await opened.emit("update://progress", { downloaded: 700, total: null });
    await page.getByText("Wird heruntergeladen …", { exact: true }).waitFor();
    expect(await seen(page)).toMatchObject({ bar: null });

    // Nothing closes the window while it installs.
    await page.keyboard.press("Escape");
    await opened.emit("update://progress", { downloaded: 1024, total: 1024 });
    await opened.emit("update://phase", { phase: "installing", message: null });
    await page.getByText("Wird installiert …").waitFor();
    expect(await seen(page)).toMatchObject({ state: "installing", bar: null, buttons: ["Später (gesperrt)", "Jetzt aktualisieren (gesperrt)"] });
    await opened.emit("update://phase", { phase: "restarting", message: null });
    await page.getByText("Diver startet neu …").waitFor();
    expect(await opened.commands()).toEqual(["plugin:updates|update_state", "plugin:updates|update_install"]);
    expect(await opened.violations()).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("a failed installation offers to try again or close, and trying again installs anew", async () => {
    const opened = await openUpdate({ "plugin:updates|update_state": { value: release } });
    const { page } = opened;
    await page.getByRole("button", { name: "Jetzt aktualisieren" }).click();
    await opened.waitForCall("plugin:updates|update_install");
    await opened.emit("update://phase", { phase: "downloading", message: null });
    await opened.emit("update://phase", { phase: "installing", message: null });
    await opened.emit("update://phase", { phase: "error", message: SIGNATURE_TEXT });
    await page.getByRole("heading", { name: "Update nicht möglich" }).waitFor();
    expect(await seen(page)).toMatchObject({
      state: "error",
      mood: "error",
      lead: SIGNATURE_TEXT,
      buttons: ["Schliessen", "Erneut versuchen"],
      status: null,
      notes: null,
    });
    await page.getByRole("button", { name: "Erneut versuchen" }).click();
    await opened.waitForCall("plugin:updates|update_install", 2);
    await left("downloading")(page);
    await opened.emit("update://phase", { phase: "error", message: SERVER_TEXT });
    await page.getByRole("button", { name: "Schliessen" }).click();
    await opened.waitForCall("plugin:updates|update_dismiss");
    expect(await opened.commands()).toEqual([
      "plugin:updates|update_state",
      "plugin:updates|update_install",
      "plugin:updates|update_install",
      "plugin:updates|update_dismiss",
    ]);
    await opened.close();
  });

  it("a refused installation shows its text and only a close button, which dismisses", async () => {
    const opened = await openUpdate({
      "plugin:updates|update_state": { value: release },
      "plugin:updates|update_install": { error: "Das Update wird bereits installiert." },
    });
    const { page } = opened;
    await page.getByRole("button", { name: "Jetzt aktualisieren" }).click();
    await page.getByRole("heading", { name: "Update nicht möglich" }).waitFor();
    expect(await seen(page)).toMatchObject({ lead: "Das Update wird bereits installiert.", buttons: ["Schliessen"] });
    await page.getByRole("button", { name: "Schliessen" }).click();
    await opened.waitForCall("plugin:updates|update_dismiss");
    await opened.close();
  });

  it.each([
    ["a failed state read", { error: "not available in window main" }, "not available in window main", ["Schliessen"]],
    ["a failed check", { value: { ...latest, phase: "error", message: SERVER_TEXT } }, SERVER_TEXT, ["Schliessen"]],
    [
      "a failed installation before this window",
      { value: { ...release, phase: "error", message: SIGNATURE_TEXT } },
      SIGNATURE_TEXT,
      ["Schliessen", "Erneut versuchen"],
    ],
  ])("shows %s as the failure", async (_, answer, lead, buttons) => {
    const opened = await openUpdate({ "plugin:updates|update_state": answer });
    await opened.page.getByRole("heading", { name: "Update nicht möglich" }).waitFor();
    expect(await seen(opened.page)).toMatchObject({ mood: "error", lead, buttons });
    await opened.close();
  });

  it("dismisses through Später, Escape and OK, and Enter on a focused button acts once", async () => {
    const opened = await openUpdate({ "plugin:updates|update_state": { value: release } });
    const { page } = opened;
    await page.getByRole("button", { name: "Später" }).click();
    await opened.waitForCall("plugin:updates|update_dismiss", 1);
    await page.keyboard.press("Escape");
    await opened.waitForCall("plugin:updates|update_dismiss", 2);
    await page.getByRole("button", { name: "Später" }).focus();
    await page.keyboard.press("Enter");
    await opened.waitForCall("plugin:updates|update_dismiss", 3);
    // One more dismiss marks the end: had Enter acted twice, there would be five by now.
    await page.keyboard.press("Escape");
    await opened.waitForCall("plugin:updates|update_dismiss", 4);
    expect(await opened.commands()).toEqual(["plugin:updates|update_state", ...Array(4).fill("plugin:updates|update_dismiss")]);
    await opened.close();

    const upToDate = await openUpdate({ "plugin:updates|update_state": { value: latest } });
    await upToDate.page.getByRole("heading", { name: "Alles aktuell" }).waitFor();
    expect(await seen(upToDate.page)).toMatchObject({ lead: "Du hast die neueste Version (0.13.0).", buttons: ["OK"] });
    await upToDate.page.getByRole("button", { name: "OK" }).click();
    await upToDate.waitForCall("plugin:updates|update_dismiss");
    await upToDate.close();
  });

  it("Enter installs only once 700 ms have passed since the start or the window's last focus", async () => {
    const opened = await openUpdate(
      { "plugin:updates|update_state": { value: release }, "plugin:updates|update_install": "hold" },
      {
        // The page's clock stands still but for the steps the test takes; the pause lies far
        // enough ahead that the time flowing until it is set cannot have passed it.
        beforeLoad: async (page) => {
          await page.clock.install({ time: 1_000_000 });
          await page.clock.pauseAt(1_000_000 + 600_000);
        },
      },
    );
    const { page } = opened;
    await page.getByRole("heading", { name: "Update verfügbar" }).waitFor();
    await page.keyboard.press("Enter");
    await page.clock.runFor(700);
    await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
    await page.clock.runFor(699);
    await page.keyboard.press("Enter");
    expect(await opened.commands()).toEqual(["plugin:updates|update_state"]);
    await page.clock.runFor(1);
    await page.keyboard.press("Enter");
    await opened.waitForCall("plugin:updates|update_install");
    await left("downloading")(page);
    expect(await opened.commands()).toEqual(["plugin:updates|update_state", "plugin:updates|update_install"]);
    await opened.close();
  });
});
