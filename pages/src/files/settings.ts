// The page's user settings in the web view's local storage of the app origin. Every key begins
// "filesSystem."; a value that cannot be read, or a width outside its bounds, reads as the default.

export type ViewMode = "grid" | "list" | "tiles";
export type Density = "compact" | "standard" | "large";
export type ThemeSetting = "system" | "light" | "dark";
export type SortKey = "default" | "name" | "modified" | "size" | "type";
export type SearchScope = "all" | "folder";
export type TypeFilter = "all" | "folders" | "images" | "documents" | "archives";
export type AgeFilter = "any" | "day" | "week" | "month";

export interface SmartFolder {
  id: string;
  name: string;
  query: string;
  scope: SearchScope;
  scopePath: string | null;
  type: TypeFilter;
  age: AgeFilter;
}

export interface ColumnWidths {
  name: number;
  location: number;
  last_modified: number;
  size: number;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const KEYS = {
  showHidden: "filesSystem.showHidden",
  viewMode: "filesSystem.viewMode",
  density: "filesSystem.density",
  theme: "filesSystem.theme",
  reducedMotion: "filesSystem.reducedMotion",
  sidebarOpen: "filesSystem.sidebarOpen",
  sidebarWidth: "filesSystem.sidebarWidth",
  detailsWidth: "filesSystem.detailsWidth",
  sortKey: "filesSystem.sortKey",
  favorites: "filesSystem.favorites",
  smartFolders: "filesSystem.smartFolders",
  columnWidths: "filesSystem.columnWidths",
} as const;

export const SIDEBAR_WIDTH = { default: 256, min: 180, max: 420 } as const;
export const DETAILS_WIDTH = { default: 320, min: 260, max: 600 } as const;
export const DEFAULT_COLUMN_WIDTHS: ColumnWidths = { name: 380, location: 260, last_modified: 170, size: 110 };
const MISSING_COLUMN_WIDTH = 180;

export interface Settings {
  showHidden: boolean;
  viewMode: ViewMode;
  density: Density;
  theme: ThemeSetting;
  reducedMotion: boolean;
  sidebarOpen: boolean;
  sidebarWidth: number;
  detailsWidth: number;
  sortKey: SortKey;
  favorites: string[];
  smartFolders: SmartFolder[];
  columnWidths: ColumnWidths;
}

// A store that throws (storage switched off) reads as empty and writes nothing.
function read(store: KeyValueStore, key: string): string | null {
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

function oneOf<T extends string>(value: string | null, allowed: readonly T[], fallback: T): T {
  return value !== null && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function json(value: string | null): unknown {
  if (value === null) return undefined;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

// A width counts only as a whole stored number inside its bounds.
export function boundedWidth(value: string | null, bounds: { default: number; min: number; max: number }): number {
  if (value === null || value.trim() === "") return bounds.default;
  const width = Number(value);
  if (!Number.isFinite(width) || width < bounds.min || width > bounds.max) return bounds.default;
  return width;
}

export function clampWidth(width: number, bounds: { min: number; max: number }): number {
  return Math.min(bounds.max, Math.max(bounds.min, Math.round(width)));
}

const isText = (value: unknown): value is string => typeof value === "string";

function readSmartFolders(value: unknown): SmartFolder[] {
  if (!Array.isArray(value)) return [];
  const folders: SmartFolder[] = [];
  for (const entry of value) {
    if (entry === null || typeof entry !== "object") continue;
    const record = entry as Record<string, unknown>;
    if (!isText(record.id) || !isText(record.name) || !isText(record.query)) continue;
    folders.push({
      id: record.id,
      name: record.name,
      query: record.query,
      scope: record.scope === "folder" ? "folder" : "all",
      scopePath: isText(record.scopePath) ? record.scopePath : null,
      type: oneOf(isText(record.type) ? record.type : null, ["all", "folders", "images", "documents", "archives"], "all"),
      age: oneOf(isText(record.age) ? record.age : null, ["any", "day", "week", "month"], "any"),
    });
  }
  return folders;
}

// The defaults merged with the stored object; a stored entry that is no usable width counts as 180.
export function readColumnWidths(value: unknown): ColumnWidths {
  const stored = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const width = (key: keyof ColumnWidths) => {
    if (!(key in stored)) return DEFAULT_COLUMN_WIDTHS[key];
    const given = stored[key];
    return typeof given === "number" && Number.isFinite(given) && given > 0 ? given : MISSING_COLUMN_WIDTH;
  };
  return { name: width("name"), location: width("location"), last_modified: width("last_modified"), size: width("size") };
}

export function readSettings(store: KeyValueStore): Settings {
  const favorites = json(read(store, KEYS.favorites));
  return {
    showHidden: read(store, KEYS.showHidden) === "true",
    viewMode: oneOf(read(store, KEYS.viewMode), ["grid", "list", "tiles"], "grid"),
    density: oneOf(read(store, KEYS.density), ["compact", "standard", "large"], "standard"),
    theme: oneOf(read(store, KEYS.theme), ["system", "light", "dark"], "system"),
    reducedMotion: read(store, KEYS.reducedMotion) === "true",
    sidebarOpen: read(store, KEYS.sidebarOpen) !== "false",
    sidebarWidth: boundedWidth(read(store, KEYS.sidebarWidth), SIDEBAR_WIDTH),
    detailsWidth: boundedWidth(read(store, KEYS.detailsWidth), DETAILS_WIDTH),
    sortKey: oneOf(read(store, KEYS.sortKey), ["default", "name", "modified", "size", "type"], "default"),
    favorites: Array.isArray(favorites) ? favorites.filter(isText) : [],
    smartFolders: readSmartFolders(json(read(store, KEYS.smartFolders))),
    columnWidths: readColumnWidths(json(read(store, KEYS.columnWidths))),
  };
}

// The stored text of one setting.
export function settingText<K extends keyof Settings>(value: Settings[K]): string {
  if (typeof value === "string") return value;
  if (typeof value === "boolean" || typeof value === "number") return String(value);
  return JSON.stringify(value);
}

export function writeSetting<K extends keyof Settings>(store: KeyValueStore, key: K, value: Settings[K]): void {
  try {
    store.setItem(KEYS[key], settingText<K>(value));
  } catch (error) {
    console.warn("Failed to store the setting", KEYS[key], error);
  }
}

// The page's start path from its address: used only when, trimmed, it is 1 to 4096 UTF-16 units
// long and holds no control character.
export function startPathFromQuery(search: string): string | null {
  const given = new URLSearchParams(search).get("path");
  if (given === null) return null;
  const path = given.trim();
  if (path.length < 1 || path.length > 4096) return null;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f]/.test(path)) return null;
  return path;
}
