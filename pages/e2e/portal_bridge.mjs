// Fake portal commands and indexer commands for the file manager's test bridge: a portal account
// with organisations and files that answers the `zuvevu` commands as the native side does
// (transfers send their "zuvevu-transfer" events), and the indexer status with its scan.
import { openFiles } from "./files_harness.mjs";

export const ORG_A = "3f2a9c4e-1b7d-4e8a-9c3b-5d6e7f8a9b0c";
export const ORG_B = "8e1d2c3b-4a5f-4e6d-8c7b-9a0b1c2d3e4f";

export const signedInSession = {
  state: "signed_in",
  user: { id: "u-anna", email: "anna@muster.ch" },
  portal: "portal.muster.ch",
  persisted: false,
  notice: null,
};
export const signedOutSession = { state: "signed_out", user: null, portal: "portal.muster.ch", persisted: false, notice: null };

export function portalFile(id, name, { size = 120_000, type = null, created = "2026-12-15T08:12:00Z" } = {}) {
  return { id, name, sizeBytes: size, contentType: type, createdAt: created };
}

export const sampleFiles = [
  portalFile("a1b2c3d4-0000-4000-8000-000000000001", "Offerte Umbau Küche.pdf", {
    size: 482_000,
    type: "application/pdf",
    created: "2026-12-16T07:40:00Z",
  }),
  portalFile("a1b2c3d4-0000-4000-8000-000000000002", "Lageplan.png", { size: 2_400_000, created: "2026-12-15T15:02:00Z" }),
  portalFile("a1b2c3d4-0000-4000-8000-000000000003", "Protokoll 2026-11.docx", { size: 38_000, created: "2026-12-10T09:00:00Z" }),
  portalFile("a1b2c3d4-0000-4000-8000-000000000004", "Fotos Baustelle.zip", { size: null, created: "2026-11-28T12:00:00Z" }),
];

export function defaultPortal() {
  return {
    session: signedInSession,
    organizations: [
      { id: ORG_A, name: "Muster Bau AG", role: "admin" },
      { id: ORG_B, name: "Beispiel GmbH", role: "member" },
    ],
    listings: { [ORG_A]: { moduleEnabled: true, files: sampleFiles }, [ORG_B]: { moduleEnabled: true, files: [] } },
    roots: [],
  };
}

// Runs in the page after the files bridge.
function installPortalFake(config) {
  const test = window.__test;
  const portal = { ...config, hold: new Set(config.hold ?? []), pending: [], fail: config.fail ?? {} };
  test.portal = portal;
  const emitTransfer = (record) => test.emit("zuvevu-transfer", record);
  const transfer = (kind, id, name) => {
    emitTransfer({ id, kind, name, state: "running", done: 0, total: 1000 });
    if (portal.holdTransfers) return { path: null };
    emitTransfer({ id, kind, name, state: "running", done: 600, total: 1000 });
    emitTransfer({ id, kind, name, state: "done", done: 1000, total: 1000 });
    return null;
  };
  const answers = {
    zuvevu_status: () => portal.session,
    zuvevu_sign_in: () => {
      portal.session = portal.signInSession ?? { ...portal.signedIn };
      return portal.session;
    },
    zuvevu_cancel_sign_in: () => true,
    zuvevu_reopen_browser: () => null,
    zuvevu_sign_out: () => {
      portal.session = { ...portal.session, state: "signed_out", user: null };
      return portal.session;
    },
    zuvevu_organizations: () => portal.organizations,
    zuvevu_list_files: (args) => portal.listings[args.organizationId] ?? { moduleEnabled: true, files: [] },
    zuvevu_download: (args) => {
      if (portal.failNames?.[args.name] !== undefined) throw portal.failNames[args.name];
      transfer("download", args.transferId, args.name);
      return { path: `${args.destinationDirectory}/${args.name}` };
    },
    zuvevu_upload: (args) => {
      const name = String(args.sourcePath).slice(String(args.sourcePath).lastIndexOf("/") + 1);
      transfer("upload", args.transferId, name);
      return { id: "a1b2c3d4-0000-4000-8000-0000000000ff", name };
    },
    zuvevu_cancel_transfer: () => true,
    zuvevu_open_in_portal: () => portal.openAnswer ?? true,
    get_indexer_status: () => ({ roots: portal.roots, durable_journal_roots: 0, fallback_roots: 0 }),
    scan_directory: (args) => {
      portal.roots = [
        ...portal.roots,
        {
          path: args.path,
          preferred_backend: "inotify",
          active_backend: "inotify",
          cursor: null,
          last_scan_at: Math.floor(Date.now() / 1000),
          last_event_at: null,
          last_error: null,
        },
      ];
      return { files_indexed: 3 };
    },
  };
  // A failure set for one of these commands answers its next call (every call with failAlways); a
  // held one waits for releasePortal.
  const answer = (command, args) => {
    if (portal.fail[command] !== undefined) {
      const failure = portal.fail[command];
      if (!portal.failAlways) delete portal.fail[command];
      throw failure;
    }
    return answers[command](args);
  };
  const fakes = (window.__fakeCommands ??= {});
  for (const command of Object.keys(answers))
    fakes[command] = (args) => {
      if (!portal.hold.has(command)) return answer(command, args);
      return new Promise((resolve, reject) =>
        portal.pending.push({
          command,
          run: () => {
            try {
              resolve(answer(command, args));
            } catch (error) {
              reject(error);
            }
          },
        }),
      );
    };
  test.releasePortal = (command) => {
    const released = portal.pending.filter((entry) => entry.command === command);
    portal.pending = portal.pending.filter((entry) => entry.command !== command);
    for (const entry of released) entry.run();
    return released.length;
  };
}

// Opens the files page with the fake portal; `portal` changes the default account.
export function openWithPortal(pages, { portal = {}, ...options } = {}) {
  const config = { ...defaultPortal(), signedIn: signedInSession, ...portal };
  const withPortal = {
    open: (path, opened) =>
      pages.open(path, {
        ...opened,
        beforeLoad: async (page) => {
          await opened.beforeLoad?.(page);
          await page.addInitScript(installPortalFake, config);
        },
      }),
  };
  return openFiles(withPortal, options);
}

export const portalHelpers = (opened) => ({
  calls: (command) =>
    opened.page.evaluate((c) => window.__test.calls.filter((call) => call.cmd === `plugin:zuvevu|${c}` || call.cmd === `plugin:files|${c}`), command),
  waitForCalls: (command, count = 1) =>
    opened.page.waitForFunction(
      ([c, n]) => window.__test.calls.filter((call) => call.cmd === `plugin:zuvevu|${c}` || call.cmd === `plugin:files|${c}`).length >= n,
      [command, count],
      { timeout: 20_000 },
    ),
  release: (command) => opened.page.evaluate((c) => window.__test.releasePortal(c), command),
  hold: (command) => opened.page.evaluate((c) => window.__test.portal.hold.add(c), command),
  fail: (command, error) =>
    opened.page.evaluate(
      ([c, e]) => {
        window.__test.portal.fail[c] = e;
      },
      [command, error],
    ),
  set: (change) => opened.page.evaluate((c) => Object.assign(window.__test.portal, c), change),
  emit: (event, payload) => opened.page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]),
});
