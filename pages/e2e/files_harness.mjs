// A test bridge for the file manager page: a small folder tree in memory that answers the
// listing, search, resolving and suggestion commands as the native side does, records every
// call, and can hold the answers of one command until the test releases them.

export const HOME_DIR = "/home/anna";

const day = 86_400;
const now = Math.floor(Date.UTC(2026, 11, 16, 9, 30) / 1000);

export function record(path, { dir = false, size = 0, modified = now - day, hidden } = {}) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return {
    id: 0,
    path,
    name,
    hash: null,
    size,
    last_modified: modified,
    created_at: modified,
    is_directory: dir,
    is_hidden: hidden ?? name.startsWith("."),
    projects: [],
    tags: [],
    pos_x: null,
    pos_y: null,
  };
}

// The tree: folder path -> its entries.
export function sampleTree() {
  const h = HOME_DIR;
  const tree = {
    [h]: [
      record(`${h}/Dokumente`, { dir: true, modified: now - 2 * day }),
      record(`${h}/Bilder`, { dir: true, modified: now - 5 * day }),
      record(`${h}/Projekte`, { dir: true, modified: now - 3600 }),
      record(`${h}/.config`, { dir: true }),
      record(`${h}/notizen.txt`, { size: 2_400 }),
    ],
    [`${h}/Dokumente`]: [
      record(`${h}/Dokumente/Angebot Meier.pdf`, { size: 182_000, modified: now - 3 * day }),
      record(`${h}/Dokumente/Archiv 2025.tar.gz`, { size: 48_000_000, modified: now - 40 * day }),
      record(`${h}/Dokumente/Bericht Q4.docx`, { size: 64_000 }),
      record(`${h}/Dokumente/Rechnung 2026-114.pdf`, { size: 91_000, modified: now - 7200 }),
      record(`${h}/Dokumente/Rechnung 2026-115.pdf`, { size: 88_000, modified: now - 3600 }),
      record(`${h}/Dokumente/Reisekosten.xlsx`, { size: 23_000, modified: now - 8 * day }),
      record(`${h}/Dokumente/Vertrag Langfassung mit Anhängen und Unterschriften.pdf`, { size: 2_300_000, modified: now - 12 * day }),
      record(`${h}/Dokumente/Vorlagen`, { dir: true, modified: now - 20 * day }),
      record(`${h}/Dokumente/Zugangsdaten.lnk`, { size: 1_000 }),
    ],
    [`${h}/Dokumente/Vorlagen`]: [record(`${h}/Dokumente/Vorlagen/Brief.odt`, { size: 12_000 })],
    [`${h}/Bilder`]: [record(`${h}/Bilder/Ferien.jpg`, { size: 3_200_000 }), record(`${h}/Bilder/Logo.png`, { size: 42_000 })],
    [`${h}/Projekte`]: [],
  };
  return tree;
}

// Runs in the page before its scripts.
function installFilesBridge({ tree, home, hold, fail, systemInfo, icon }) {
  const test = { calls: [], pending: [], listeners: new Map(), violations: [], hold: new Set(hold), fail };
  document.addEventListener("securitypolicyviolation", (event) => test.violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  const all = () => Object.values(tree).flat();
  const isDir = (path) => Object.prototype.hasOwnProperty.call(tree, path);
  const resolve = ({ path, currentPath }) => {
    let text = String(path).trim();
    if (text === "") throw "Bitte einen Ordnerpfad eingeben.";
    const base = String(currentPath).toLowerCase() === "home" ? home : currentPath;
    if (text.toLowerCase() === "home" || text === "~") text = home;
    else if (text.startsWith("~/")) text = `${home}/${text.slice(2)}`;
    else if (!text.startsWith("/")) text = `${base}/${text}`;
    const parts = [];
    for (const part of text.split("/")) {
      if (part === "" || part === ".") continue;
      if (part === "..") parts.pop();
      else parts.push(part);
    }
    const full = `/${parts.join("/")}`;
    if (!isDir(full)) {
      if (all().some((item) => item.path === full)) throw `Der Pfad ist kein Ordner: ${full}`;
      throw `Der Pfad wurde nicht gefunden: ${full}`;
    }
    return full;
  };
  test.tree = tree;
  const answer = (cmd, args) => {
    const name = cmd.replace(/^plugin:files\|/, "");
    if (test.fail[name] !== undefined) throw test.fail[name];
    // Fake commands a test adds from its own helper, before this bridge runs or after:
    // window.__fakeCommands maps a command's name (without its plugin) to a handler (args, tree).
    // They answer before the commands below.
    const fake = window.__fakeCommands?.[cmd.replace(/^plugin:[^|]+\|/, "")];
    if (typeof fake === "function") return fake(args, tree);
    switch (name) {
      case "read_directory":
        if (!isDir(args.path)) throw `Failed to read directory: No such file or directory (os error 2)`;
        return tree[args.path];
      case "search_files_indexed": {
        const q = String(args.query).toLowerCase();
        const scope = args.scopePath;
        const hits = all().filter((item) => item.name.toLowerCase().includes(q) && (scope === undefined || item.path.startsWith(`${scope}/`)));
        const offset = args.offset ?? 0;
        const files = hits.slice(offset, offset + (args.limit ?? 200));
        return {
          files,
          total: hits.length,
          next_offset: offset + files.length,
          has_more: offset + files.length < hits.length,
          elapsed_ms: 3.4,
          used_index: true,
        };
      }
      case "resolve_directory_path":
        return resolve(args);
      case "suggest_directory_paths": {
        const q = String(args.query);
        const folders = Object.keys(tree).filter(
          (path) => path.toLowerCase().startsWith(q.toLowerCase()) || path.toLowerCase().includes(q.toLowerCase()),
        );
        return folders.slice(0, args.limit).map((path) => ({ path, name: path.slice(path.lastIndexOf("/") + 1) }));
      }
      case "get_system_info":
        return systemInfo;
      case "get_file_icons":
        return args.paths.map((path) => ({ path, data_url: isDir(path) ? null : icon }));
      case "get_image_thumbnail":
        return icon;
      case "get_new_files":
        return { total_count: 3, total_bytes: 1000, roots: [], files: [] };
      case "get_volume_space":
        return { name: "System", mount_point: "/", total_bytes: 512e9, available_bytes: 140e9 };
      default:
        return null;
    }
  };
  test.emit = (event, payload) => {
    for (const handler of test.listeners.get(event) ?? []) handler({ event, payload });
  };
  test.release = (name) => {
    const released = test.pending.filter((call) => call.name === name);
    test.pending = test.pending.filter((call) => call.name !== name);
    for (const call of released) call.run();
    return released.length;
  };
  test.holdCommand = (name, on) => (on ? test.hold.add(name) : test.hold.delete(name));
  const invoke = (cmd, args) => {
    test.calls.push({ cmd, args: args ?? {}, time: Date.now() });
    const name = cmd.replace(/^plugin:files\|/, "");
    return new Promise((resolvePromise, reject) => {
      const run = () => {
        try {
          resolvePromise(answer(cmd, args ?? {}));
        } catch (error) {
          reject(error);
        }
      };
      if (test.hold.has(name)) test.pending.push({ name, run });
      else run();
    });
  };
  const listen = (event, handler) => {
    if (!test.listeners.has(event)) test.listeners.set(event, new Set());
    test.listeners.get(event).add(handler);
    return Promise.resolve(() => {
      test.listeners.get(event).delete(handler);
      return Promise.resolve();
    });
  };
  window.__test = test;
  Object.defineProperty(window, "bridge", { value: Object.freeze({ invoke, listen }) });
}

// A small green square as the shell icon of every path.
const ICON =
  "data:image/svg+xml;base64," +
  Buffer.from(
    '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48"><rect x="6" y="4" width="36" height="40" rx="4" fill="#8aa4c8"/></svg>',
  ).toString("base64");

export const defaultSystemInfo = {
  drives: ["/", "/media/anna/USB"],
  shortcuts: {
    Home: HOME_DIR,
    Desktop: `${HOME_DIR}/Schreibtisch`,
    Documents: `${HOME_DIR}/Dokumente`,
    Pictures: `${HOME_DIR}/Bilder`,
  },
};

// Opens the files page on the bridge above; `bridge: false` leaves it out.
// `clock: true` stops the page's clock: its timers run only as the test moves it (page.clock).
// `init: {script, arg}` runs before the bridge, e.g. to add to window.__fakeCommands.
export function openFiles(
  pages,
  {
    path = "/files.html",
    bridge = true,
    tree = sampleTree(),
    hold = [],
    fail = {},
    storage = {},
    icon = null,
    clock = false,
    init = null,
    beforeLoad: more,
    ...options
  } = {},
) {
  return pages.open(path, {
    ...options,
    answers: null,
    beforeLoad: async (page) => {
      if (clock) {
        const start = Date.UTC(2026, 11, 16, 9, 30);
        await page.clock.install({ time: start });
        await page.clock.pauseAt(start + 1000);
      }
      if (Object.keys(storage).length > 0)
        await page.addInitScript((values) => {
          for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
        }, storage);
      if (init !== null) await page.addInitScript(init.script, init.arg);
      if (bridge)
        await page.addInitScript(installFilesBridge, { tree, home: HOME_DIR, hold, fail, systemInfo: defaultSystemInfo, icon: icon ?? ICON });
      if (more) await more(page);
    },
  });
}

export const helpers = (opened) => ({
  calls: (name) => opened.page.evaluate((n) => window.__test.calls.filter((call) => call.cmd === `plugin:files|${n}`), name),
  waitForCalls: (name, count = 1) =>
    opened.page.waitForFunction(([n, c]) => window.__test.calls.filter((call) => call.cmd === `plugin:files|${n}`).length >= c, [name, count], {
      timeout: 20_000,
    }),
  release: (name) => opened.page.evaluate((n) => window.__test.release(n), name),
  hold: (name, on = true) => opened.page.evaluate(([n, o]) => window.__test.holdCommand(n, o), [name, on]),
  emit: (event, payload = null) => opened.page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]),
  violations: () => opened.page.evaluate(() => window.__test.violations),
  names: () => opened.page.locator(".file-view .item[data-path]").evaluateAll((items) => items.map((item) => item.getAttribute("aria-label"))),
  selected: () => opened.page.locator(".file-view .item[data-selected]").evaluateAll((items) => items.map((item) => item.getAttribute("aria-label"))),
  cursor: () => opened.page.locator(".file-view .item[data-cursor]").getAttribute("aria-label"),
});
