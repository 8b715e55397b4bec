// Screenshots of the portal files pane, the settings page and the command palette, for a person
// to look at: node e2e/portal_screens.mjs [folder].
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { HOME_DIR } from "./files_harness.mjs";
import { launch, openPage, pageBuild, serve } from "./harness.mjs";
import { openWithPortal, portalHelpers, signedOutSession } from "./portal_bridge.mjs";

const out = process.argv[2] ?? "/tmp/portal";
mkdirSync(out, { recursive: true });
const server = await serve(pageBuild());
const browser = await launch();
const pages = { open: (path, options) => openPage(browser, `${server.url}${path}`, options) };
const path = `/files.html?path=${encodeURIComponent(`${HOME_DIR}/Dokumente`)}`;
const viewport = { width: 1280, height: 760 };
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

async function shoot(name, scheme, portal, act) {
  const opened = await openWithPortal(pages, { path, viewport, colorScheme: scheme, portal, storage: { "filesSystem.viewMode": "list" } });
  await opened.page.locator(".file-view .item[data-path]").first().waitFor();
  await act(opened.page, portalHelpers(opened));
  await opened.page.waitForTimeout(400);
  const file = join(out, `${name}-${scheme}.png`);
  await opened.page.screenshot({ path: file });
  console.log(file, opened.errors);
  await opened.close();
}

const openPane = async (page) => {
  await page.getByRole("button", { name: "Firmenablage", exact: true }).click();
};

for (const scheme of ["light", "dark"]) {
  await shoot("portal-signed-out", scheme, { session: signedOutSession }, async (page) => {
    await openPane(page);
    await page.getByText("Nicht angemeldet").waitFor();
  });
  await shoot("portal-signing-in", scheme, { session: signedOutSession, hold: ["zuvevu_sign_in"] }, async (page) => {
    await openPane(page);
    await page.getByRole("button", { name: "Im Browser anmelden" }).click();
    await page.getByText("Warte auf die Anmeldung im Browser …").waitFor();
  });
  await shoot("portal-listing", scheme, {}, async (page) => {
    await openPane(page);
    await page.locator(".portal-row").first().waitFor();
    await page.locator(".portal-row").nth(1).click();
    await page
      .locator(".portal-row")
      .nth(2)
      .click({ modifiers: ["Control"] });
  });
  await shoot("portal-transfer", scheme, { holdTransfers: true }, async (page, h) => {
    await openPane(page);
    await page.locator(".portal-row").first().waitFor();
    await page.locator(".portal-row").nth(1).dblclick();
    await h.waitForCalls("zuvevu_download");
    const [call] = await h.calls("zuvevu_download");
    await h.emit("zuvevu-transfer", {
      ...{ id: call.args.transferId, kind: "download", name: call.args.name },
      state: "running",
      done: 420,
      total: 1000,
    });
    await h.emit("zuvevu-transfer", { id: "up-x-1", kind: "upload", name: "Bericht Q4.docx", state: "running", done: 0, total: null });
    await h.emit("zuvevu-transfer", { id: "up-x-2", kind: "upload", name: "Reisekosten.xlsx", state: "failed", done: 0, total: 100 });
  });
  await shoot(
    "portal-offline",
    scheme,
    { fail: { zuvevu_list_files: { code: "offline", message: "Keine Verbindung zum Portal." } } },
    async (page) => {
      await openPane(page);
      await page.locator(".portal-band").waitFor();
    },
  );
  await shoot("settings", scheme, { roots }, async (page) => {
    await page.keyboard.press("Control+Comma");
    await page.getByRole("list", { name: "Überwachte Ordner" }).waitFor();
  });
  await shoot("palette", scheme, {}, async (page) => {
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Befehlspalette" }).getByRole("textbox").fill("an");
  });
  await shoot("help", scheme, {}, async (page) => {
    await page.keyboard.press("F1");
    await page.getByRole("dialog", { name: "Tastaturkürzel" }).waitFor();
  });
}
await browser.close();
await server.close();
