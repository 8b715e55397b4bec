import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { servedPages } from "./harness.mjs";

const pages = servedPages(beforeAll, afterAll);

const offline = { ok: false, portal: "https://portal.diver.example", error: "portal.diver.example ist nicht erreichbar (Connection refused)" };

describe("start page in Chromium", () => {
  it("shows the connecting state, then offline with its buttons, and opens the local files", async () => {
    const opened = await pages.open("/index.html?next=%2Fchat", {
      answers: { "plugin:desktop|info": { value: { version: "0.13.0" } }, "plugin:desktop|portal_connect": "hold" },
    });
    const { page } = opened;
    await page.getByRole("heading", { name: "Portal wird geöffnet" }).waitFor();
    expect(await page.getByText("Verbindung zu dem Portal wird aufgebaut …").isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Erneut versuchen" }).isVisible()).toBe(false);
    await page.locator("[data-version]", { hasText: "0.13.0" }).waitFor();
    expect(await page.locator("[data-boot-mark] svg").getAttribute("data-mood")).toBe("load");

    const [connect] = await opened.waitForCall("plugin:desktop|portal_connect");
    expect(connect.args).toEqual({ next: "/chat" });
    await opened.settle("plugin:desktop|portal_connect", { value: offline });

    await page.getByRole("heading", { name: "Keine Verbindung" }).waitFor();
    expect(await page.getByText(offline.error).isVisible()).toBe(true);
    expect(await page.getByText("portal.diver.example ist gerade nicht erreichbar.").isVisible()).toBe(true);
    expect(await page.getByRole("heading", { name: "Portal wird geöffnet" }).isVisible()).toBe(false);
    expect(await page.locator("[data-boot-mark] svg").getAttribute("data-mood")).toBe("sleep");
    expect(await page.getByText("Die lokalen Dateien brauchen keine Verbindung zum Portal.").isVisible()).toBe(true);

    await page.getByRole("button", { name: "Lokale Dateien öffnen" }).click();
    const [files] = await opened.waitForCall("plugin:desktop|open_files");
    expect(files.args).toEqual({});

    await page.getByRole("button", { name: "Erneut versuchen" }).click();
    await page.getByRole("heading", { name: "Portal wird geöffnet" }).waitFor();
    expect(await opened.commands()).toEqual([
      "plugin:desktop|info",
      "plugin:desktop|portal_connect",
      "plugin:desktop|open_files",
      "plugin:desktop|portal_connect",
    ]);
    expect(await opened.violations()).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("hides an empty detail line while offline", async () => {
    const opened = await pages.open("/index.html", {
      answers: { "plugin:desktop|portal_connect": { value: { ...offline, error: null } } },
    });
    await opened.page.getByRole("heading", { name: "Keine Verbindung" }).waitFor();
    expect(await opened.page.locator("[data-error]").isVisible()).toBe(false);
    await opened.close();
  });

  it("in a plain browser says that it belongs to the desktop app", async () => {
    const opened = await pages.open("/index.html", { answers: null });
    await opened.page.getByRole("heading", { name: "Desktop-Startseite" }).waitFor();
    const lines = (await opened.page.locator("body").innerText()).split("\n").filter((line) => line.trim() !== "");
    expect(lines).toEqual([
      "diver",
      "Desktop-Startseite",
      "Diese Seite startet das Portal in der Diver-Desktop-App. Im Browser öffnest du das Portal direkt.",
      "Diver Desktop",
    ]);
    expect(await opened.page.locator("[data-boot-mark] svg").getAttribute("data-mood")).toBe("static");
    expect(await opened.page.title()).toBe("Diver");
    expect(opened.errors).toEqual([]);
    await opened.close();
  });
});
