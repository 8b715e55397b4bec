// Fake index answers for the overview pages, the storage map and the duplicate finder, on top
// of the file manager's test bridge. Moving files to the recycle bin takes them out of every
// answer, as the native side takes them out of the index.
import { HOME_DIR, openFiles } from "./files_harness.mjs";

const H = HOME_DIR;
const HOUR = 3_600;
const DAY = 86_400;

// Files with their age in seconds; the page's clock is the real one.
export function sampleNewFiles() {
  return [
    { path: `${H}/Dokumente/Rechnung 2026-115.pdf`, size: 88_000, ago: HOUR, today: true },
    { path: `${H}/Bilder/Ferien Tessin.jpg`, size: 3_200_000, ago: 3 * HOUR, today: true },
    { path: `${H}/Downloads/werkzeug-setup.deb`, size: 24_000_000, ago: DAY + 2 * HOUR },
    { path: `${H}/Dokumente/Protokoll Sitzung.docx`, size: 64_000, ago: 3 * DAY },
    { path: `${H}/Downloads/Fotos Sommer.zip`, size: 180_000_000, ago: 4 * DAY },
    { path: `${H}/Dokumente/Angebot Meier.pdf`, size: 182_000, ago: 5 * DAY },
    { path: `${H}/Bilder/Logo neu.png`, size: 42_000, ago: 6 * DAY },
    { path: `${H}/Dokumente/Reisekosten.xlsx`, size: 23_000, ago: 12 * DAY },
  ];
}

export function sampleCleanup() {
  return {
    large: [
      { path: `${H}/Videos/Hochzeit Rohschnitt.mkv`, size: 4_800_000_000, ago: 200 * DAY },
      { path: `${H}/Downloads/Fotos Sommer.zip`, size: 180_000_000, ago: 4 * DAY },
    ],
    installers: [{ path: `${H}/Downloads/werkzeug-setup.deb`, size: 24_000_000, ago: DAY }],
    old_downloads: [
      { path: `${H}/Downloads/Handbuch alt.pdf`, size: 9_000_000, ago: 140 * DAY },
      { path: `${H}/Downloads/Tabelle 2024.xlsx`, size: 1_200_000, ago: 300 * DAY },
    ],
    screenshots: [],
  };
}

function tile(path, bytes, extension, fileCount = 1) {
  return { path, name: path.slice(path.lastIndexOf("/") + 1), bytes, file_count: fileCount, extension };
}

export function sampleStorage() {
  const docs = `${H}/Dokumente`;
  const home = {
    root: H,
    total_bytes: 0,
    file_count: 0,
    skipped: 2,
    truncated: false,
    buckets: [
      { path: `${H}/Videos`, name: "Videos", bytes: 4_800_000_000, file_count: 1, is_directory: true },
      { path: docs, name: "Dokumente", bytes: 1_900_000_000, file_count: 6, is_directory: true },
      { path: `${H}/Bilder`, name: "Bilder", bytes: 900_000_000, file_count: 40, is_directory: true },
      { path: `${H}/Downloads`, name: "Downloads", bytes: 420_000_000, file_count: 9, is_directory: true },
      { path: `${H}/notizen.txt`, name: "notizen.txt", bytes: 2_400, file_count: 1, is_directory: false },
    ],
    tiles: [
      tile(`${H}/Videos/Hochzeit Rohschnitt.mkv`, 4_800_000_000, "mkv"),
      tile(`${docs}/Archiv 2025.tar.gz`, 1_100_000_000, "gz"),
      tile(`${docs}/Scans Steuer.pdf`, 520_000_000, "pdf"),
      tile(`${H}/Downloads/Fotos Sommer.zip`, 180_000_000, "zip"),
      tile(`${docs}/Projektdaten.dat`, 160_000_000, "dat"),
      tile(`${H}/Downloads/debian.iso`, 140_000_000, "iso"),
      ...Array.from({ length: 24 }, (_, index) => tile(`${H}/Bilder/IMG_${4000 + index}.jpg`, 36_000_000 - index * 900_000, "jpg")),
      tile(`${docs}/Vertrag Langfassung mit Anhängen und Unterschriften.pdf`, 60_000_000, "pdf"),
      tile(`${docs}/Bericht Q4.docx`, 24_000_000, "docx"),
      tile(`${docs}/Reisekosten.xlsx`, 9_000_000, "xlsx"),
      tile(`${H}/Downloads/werkzeug-setup.deb`, 24_000_000, "deb"),
      tile(`${H}/notizen.txt`, 2_400, "txt"),
      { path: null, name: "Kleinere Dateien", bytes: 30_000_000, file_count: 812, extension: "other" },
    ],
  };
  home.total_bytes = home.tiles.reduce((sum, entry) => sum + entry.bytes, 0);
  home.file_count = home.tiles.reduce((sum, entry) => sum + entry.file_count, 0);
  const documents = {
    root: docs,
    total_bytes: 1_900_000_000,
    file_count: 6,
    skipped: 0,
    truncated: false,
    buckets: [
      { path: `${docs}/Archiv 2025.tar.gz`, name: "Archiv 2025.tar.gz", bytes: 1_100_000_000, file_count: 1, is_directory: false },
      { path: `${docs}/Scans Steuer.pdf`, name: "Scans Steuer.pdf", bytes: 520_000_000, file_count: 1, is_directory: false },
      { path: `${docs}/Vorlagen`, name: "Vorlagen", bytes: 40_000_000, file_count: 3, is_directory: true },
    ],
    tiles: [
      tile(`${docs}/Archiv 2025.tar.gz`, 1_100_000_000, "gz"),
      tile(`${docs}/Scans Steuer.pdf`, 520_000_000, "pdf"),
      tile(`${docs}/Vorlagen/Brief.odt`, 40_000_000, "odt", 3),
    ],
  };
  const usb = {
    root: "/media/anna/USB",
    total_bytes: 7_000_000_000,
    file_count: 120,
    skipped: 0,
    truncated: false,
    buckets: [],
    tiles: [tile("/media/anna/USB/Backup.img", 7_000_000_000, "img")],
  };
  return { [H]: home, [docs]: documents, "/media/anna/USB": usb };
}

export function sampleDuplicates() {
  return {
    root: H,
    checked_files: 1_234,
    skipped: 3,
    truncated: false,
    groups: [
      {
        bytes_per_file: 180_000_000,
        reclaimable_bytes: 180_000_000,
        paths: [`${H}/Downloads/Fotos Sommer.zip`, `${H}/Dokumente/Fotos Sommer (Kopie).zip`],
      },
      {
        bytes_per_file: 3_200_000,
        reclaimable_bytes: 6_400_000,
        paths: [`${H}/Bilder/Ferien Tessin.jpg`, `${H}/Downloads/Ferien Tessin.jpg`, `${H}/Schreibtisch/Ferien Tessin.jpg`],
      },
    ],
  };
}

// Runs in the page before its scripts, beside the file manager's bridge.
function installOverviewFakes(fixture) {
  const now = () => Math.floor(Date.now() / 1000);
  const nameOf = (path) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const start = now();
  // Files of today stay today also soon after midnight: their ages shrink to fit the time since
  // then, in the same order.
  const midnight = new Date(start * 1000);
  midnight.setHours(0, 0, 0, 0);
  const sinceMidnight = start - Math.floor(midnight.getTime() / 1000);
  const ageOf = (entry) => (entry.today && sinceMidnight < 14_400 ? Math.floor((entry.ago * sinceMidnight) / 14_400) : entry.ago);
  const indexed = (entry) => ({
    path: entry.path,
    name: nameOf(entry.path),
    size: entry.size,
    added_at: start - ageOf(entry),
    modified_at: start - ageOf(entry) - 60,
  });
  const state = {
    newFiles: fixture.newFiles.map(indexed),
    cleanup: Object.fromEntries(Object.entries(fixture.cleanup).map(([id, files]) => [id, files.map(indexed)])),
    duplicates: fixture.duplicates,
  };
  const failing = new Map(Object.entries(fixture.trashFailures));
  const answers = {
    get_new_files: (args) => {
      const hits = state.newFiles.filter((file) => file.added_at >= args.since).sort((a, b) => b.added_at - a.added_at);
      return {
        since: args.since,
        total_count: hits.length + (fixture.extraNewCount ?? 0),
        total_bytes: hits.reduce((sum, file) => sum + file.size, 0),
        files: hits.slice(0, args.limit ?? 100),
        roots: fixture.roots,
      };
    },
    get_volume_space: () => fixture.volume,
    get_cleanup_overview: () => {
      const categories = Object.entries(state.cleanup).map(([id, files]) => ({
        id,
        total_count: files.length,
        total_bytes: files.reduce((sum, file) => sum + file.size, 0),
        files,
      }));
      const unique = new Map(categories.flatMap((category) => category.files.map((file) => [file.path, file.size])));
      return {
        volume: fixture.volume,
        categories,
        potential_bytes: [...unique.values()].reduce((sum, size) => sum + size, 0),
        potential_count: unique.size,
        roots: fixture.roots,
        downloads: null,
        home: fixture.home,
      };
    },
    move_items_to_trash: (args) => {
      const moved = args.paths.filter((path) => !failing.has(path));
      const sizes = new Map([...state.newFiles, ...Object.values(state.cleanup).flat()].map((file) => [file.path, file.size]));
      for (const group of state.duplicates?.groups ?? []) for (const path of group.paths) sizes.set(path, group.bytes_per_file);
      const gone = new Set(moved);
      state.newFiles = state.newFiles.filter((file) => !gone.has(file.path));
      for (const id of Object.keys(state.cleanup)) state.cleanup[id] = state.cleanup[id].filter((file) => !gone.has(file.path));
      return {
        moved,
        moved_bytes: moved.reduce((sum, path) => sum + (sizes.get(path) ?? 1_000), 0),
        failures: args.paths.filter((path) => failing.has(path)).map((path) => ({ path, error: failing.get(path) })),
      };
    },
    analyze_storage: (args) => {
      if (fixture.storageFailures[args.root] !== undefined) throw fixture.storageFailures[args.root];
      const found = fixture.storage[args.root];
      if (found === undefined) throw `Der Pfad wurde nicht gefunden: ${args.root}`;
      return found;
    },
    find_duplicates: (args) => {
      if (state.duplicates === null) throw "Choose a folder to analyze";
      return { ...state.duplicates, root: args.root };
    },
    open_trash: () => null,
    open_file_by_path: () => null,
    show_in_folder: () => null,
  };
  // A test's `failing` and `raw` stand in for the answer of these commands.
  const fakes = (window.__fakeCommands ??= {});
  for (const [name, run] of Object.entries(answers))
    fakes[name] = (args) => {
      if (fixture.fail[name] !== undefined) throw fixture.fail[name];
      if (fixture.raw[name] !== undefined) return fixture.raw[name];
      return run(args);
    };
}

export function openOverview(
  pages,
  {
    newFiles = sampleNewFiles(),
    cleanup = sampleCleanup(),
    analyses = sampleStorage(),
    duplicates = sampleDuplicates(),
    trashFailures = {},
    storageFailures = {},
    failing = {},
    raw = {},
    extraNewCount = 0,
    volume = { name: "System", mount_point: "/", total_bytes: 512e9, available_bytes: 140e9 },
    ...options
  } = {},
) {
  const fixture = {
    newFiles,
    cleanup,
    storage: analyses,
    duplicates,
    trashFailures,
    storageFailures,
    fail: failing,
    raw,
    extraNewCount,
    volume,
    roots: [H],
    home: H,
  };
  return openFiles(pages, { ...options, init: { script: installOverviewFakes, arg: fixture } });
}

export const overviewCalls = (opened, name) =>
  opened.page.evaluate((n) => window.__test.calls.filter((call) => call.cmd === `plugin:files|${n}`).map((call) => call.args), name);
