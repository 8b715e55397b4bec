// The command palette's entries and search, the shortcut help's rows and key labels, and how the
// settings page describes a watched folder of the file index.
import { SHORTCUTS, shortcutTitle, type Platform, type Shortcut } from "../keyboard";

export interface PaletteEntry {
  id: string;
  label: string;
  section: string;
  shortcut?: string;
}

export interface PaletteContext {
  platform: Platform;
  queryActive: boolean;
  splitOpen: boolean;
  portalOpen: boolean;
  showHidden: boolean;
  smartFolders: readonly { id: string; name: string }[];
  favorites: readonly string[];
}

export const PALETTE_LIMIT = 30;

function lastComponent(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.length === 0 ? path : parts[parts.length - 1];
}

// Every page action by name, in the palette's order.
export function paletteEntries(context: PaletteContext): PaletteEntry[] {
  const key = (parts: { mod?: boolean; shift?: boolean; key: string }) => shortcutTitle(parts, context.platform);
  const entries: PaletteEntry[] = [
    { id: "start", label: "Start öffnen", section: "Navigation" },
    { id: "new-files", label: "Neue Dateien anzeigen", section: "Navigation" },
    { id: "cleanup", label: "Speicher freigeben", section: "Analysieren" },
    { id: "search", label: "Dateien suchen", section: "Navigation", shortcut: key({ mod: true, key: "F" }) },
    {
      id: "split",
      label: context.splitOpen ? "Zweiten Ordnerbereich schliessen" : "Zwei Ordner nebeneinander öffnen",
      section: "Ansicht",
    },
    {
      id: "zuvevu",
      label: context.portalOpen ? "Firmenablage schliessen" : "Firmenablage neben den Dateien öffnen",
      section: "Ansicht",
      shortcut: key({ mod: true, shift: true, key: "1" }),
    },
    { id: "storage", label: "Speicherkarte dieses Ordners", section: "Analysieren" },
    { id: "storage-all", label: "Speicherkarte aller Volumes", section: "Analysieren" },
    { id: "duplicates", label: "Exakte Duplikate in diesem Ordner finden", section: "Analysieren" },
    { id: "new-folder", label: "Neuer Ordner", section: "Dateien" },
    { id: "grid", label: "Symbolansicht", section: "Ansicht", shortcut: key({ mod: true, key: "1" }) },
    { id: "list", label: "Listenansicht", section: "Ansicht", shortcut: key({ mod: true, key: "2" }) },
    { id: "tiles", label: "Kachelansicht", section: "Ansicht", shortcut: key({ mod: true, key: "3" }) },
    { id: "hidden", label: context.showHidden ? "Versteckte Dateien ausblenden" : "Versteckte Dateien einblenden", section: "Ansicht" },
    { id: "settings", label: "Einstellungen öffnen", section: "App", shortcut: key({ mod: true, key: "," }) },
    { id: "shortcut-help", label: "Tastaturkürzel anzeigen", section: "App", shortcut: "F1" },
  ];
  if (context.queryActive) entries.splice(1, 0, { id: "save-search", label: "Aktuelle Suche als intelligenten Ordner speichern", section: "Suche" });
  for (const folder of context.smartFolders)
    entries.push({ id: `smart-${folder.id}`, label: `${folder.name} öffnen`, section: "Intelligente Ordner" });
  for (const path of context.favorites) entries.push({ id: `favorite-${path}`, label: `${lastComponent(path)} öffnen`, section: "Favoriten" });
  return entries;
}

export function filterPalette(entries: readonly PaletteEntry[], text: string): PaletteEntry[] {
  const needle = text.toLowerCase();
  return entries.filter((entry) => `${entry.label} ${entry.section}`.toLowerCase().includes(needle)).slice(0, PALETTE_LIMIT);
}

// The highlight after ArrowDown or ArrowUp: it stays inside the list and does not wrap.
export function moveHighlight(index: number, count: number, step: 1 | -1): number {
  if (count === 0) return 0;
  return Math.min(count - 1, Math.max(0, index + step));
}

export const HELP_SECTIONS = ["Navigation", "Dateien", "Ansicht", "App"] as const;

export function appliesTo(row: Shortcut, platform: Platform): boolean {
  if (row.only === "mac") return platform === "mac";
  if (row.only === "not-mac") return platform !== "mac";
  return true;
}

const KEY_NAMES: Record<string, string> = {
  Space: "Leertaste",
  ArrowUp: "↑",
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  Period: ".",
  Backslash: "\\",
  Backspace: "⌫",
  Delete: "Entf",
};

// A keyboard table row as the help writes it, for example "Ctrl + Shift + T".
export function keyLabel(row: Pick<Shortcut, "key" | "mod" | "ctrl" | "alt" | "shift">, platform: Platform): string {
  const mac = platform === "mac";
  const parts: string[] = [];
  if (row.mod === true) parts.push(mac ? "⌘" : "Ctrl");
  if (row.ctrl === true) parts.push("Ctrl");
  if (row.alt === true) parts.push(mac ? "⌥" : "Alt");
  if (row.shift === true) parts.push("Shift");
  parts.push(KEY_NAMES[row.key] ?? row.key.replace(/^Digit/, "").toUpperCase());
  return parts.join(" + ");
}

export interface HelpRow {
  label: string;
  keys: string;
}

export function helpSections(platform: Platform): { title: (typeof HELP_SECTIONS)[number]; rows: HelpRow[] }[] {
  return HELP_SECTIONS.map((title) => ({
    title,
    rows: SHORTCUTS.filter((row) => row.group === title && appliesTo(row, platform)).map((row) => ({
      label: row.label,
      keys: keyLabel(row, platform),
    })),
  }));
}

export interface WatchedRoot {
  path: string;
  active_backend: string;
  last_scan_at: number | null;
  last_error: string | null;
}

// The roots of an indexer status answer; entries without a text path are left out.
export function readRoots(answer: unknown): WatchedRoot[] {
  const roots = typeof answer === "object" && answer !== null ? (answer as { roots?: unknown }).roots : undefined;
  if (!Array.isArray(roots)) return [];
  const out: WatchedRoot[] = [];
  for (const root of roots) {
    if (typeof root !== "object" || root === null) continue;
    const entry = root as Record<string, unknown>;
    if (typeof entry.path !== "string") continue;
    out.push({
      path: entry.path,
      active_backend: typeof entry.active_backend === "string" ? entry.active_backend : "",
      last_scan_at: typeof entry.last_scan_at === "number" ? entry.last_scan_at : null,
      last_error: typeof entry.last_error === "string" && entry.last_error !== "" ? entry.last_error : null,
    });
  }
  return out;
}

export function backendLabel(backend: string): string {
  const lower = backend.toLowerCase();
  if (lower === "offline") return "Nicht verbunden";
  if (lower.includes("fsevents")) return "Live (FSEvents)";
  if (lower.includes("usn")) return "Live (USN-Journal)";
  return "Live";
}

export type RootHealth = "error" | "offline" | "live";

export function rootHealth(root: WatchedRoot): RootHealth {
  if (root.last_error !== null) return "error";
  if (root.active_backend.toLowerCase() === "offline") return "offline";
  return "live";
}
