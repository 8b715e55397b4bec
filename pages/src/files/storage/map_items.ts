// What the storage map draws: items built from the native analyses, the cap on file tiles,
// the colour of each kind and the side panel's lists.
import { formatCount } from "../format";

export interface StorageBucket {
  path: string;
  name: string;
  bytes: number;
  file_count: number;
  is_directory: boolean;
}

export interface StorageTile {
  path: string | null;
  name: string;
  bytes: number;
  file_count: number;
  extension: string;
}

export interface StorageAnalysis {
  root: string;
  total_bytes: number;
  file_count: number;
  skipped: number;
  truncated: boolean;
  buckets: StorageBucket[];
  tiles: StorageTile[];
}

export interface MapItem {
  id: string;
  name: string;
  path?: string;
  bytes: number;
  fileCount: number;
  // Lower case, "folder", "other" or "(none)".
  extension: string;
  directory: boolean;
}

export type Scope = "folder" | "all";
export type Display = "files" | "folders";

export const TILE_LIMIT = 1_100;
export const KEPT_TILES = 1_099;
export const OTHER_ID = "other-scanned";
export const OTHER_NAME = "Weitere analysierte Dateien";

function bucketExtension(bucket: StorageBucket): string {
  if (bucket.is_directory) return "folder";
  const dot = bucket.name.lastIndexOf(".");
  return dot > 0 && dot < bucket.name.length - 1 ? bucket.name.slice(dot + 1).toLowerCase() : "(none)";
}

export function folderItems(answers: readonly StorageAnalysis[], scope: Scope): MapItem[] {
  if (scope === "all")
    return answers.map((answer) => ({
      id: answer.root,
      name: answer.root,
      path: answer.root,
      bytes: answer.total_bytes,
      fileCount: answer.file_count,
      extension: "folder",
      directory: true,
    }));
  const first = answers[0];
  if (first === undefined) return [];
  return first.buckets.map((bucket) => ({
    id: bucket.path,
    name: bucket.name,
    path: bucket.path,
    bytes: bucket.bytes,
    fileCount: bucket.file_count,
    extension: bucketExtension(bucket),
    directory: bucket.is_directory,
  }));
}

// The largest tiles are kept; beyond the limit the rest becomes one tile that carries their sum.
export function capTiles(items: MapItem[]): MapItem[] {
  if (items.length <= TILE_LIMIT) return items;
  const sorted = [...items].sort((a, b) => b.bytes - a.bytes);
  const rest = sorted.slice(KEPT_TILES);
  const other: MapItem = {
    id: OTHER_ID,
    name: OTHER_NAME,
    bytes: rest.reduce((sum, item) => sum + item.bytes, 0),
    fileCount: rest.reduce((sum, item) => sum + item.fileCount, 0),
    extension: "other",
    directory: false,
  };
  return [...sorted.slice(0, KEPT_TILES), other];
}

export function fileItems(answers: readonly StorageAnalysis[]): MapItem[] {
  const items: MapItem[] = [];
  for (const answer of answers)
    answer.tiles.forEach((tile, index) => {
      items.push({
        id: `${answer.root}:${tile.path ?? tile.name}:${index}`,
        name: tile.name,
        ...(tile.path !== null ? { path: tile.path } : {}),
        bytes: tile.bytes,
        fileCount: tile.file_count,
        extension: tile.extension,
        directory: false,
      });
    });
  return capTiles(items);
}

export function mapItems(answers: readonly StorageAnalysis[], display: Display, scope: Scope): MapItem[] {
  return display === "folders" ? folderItems(answers, scope) : fileItems(answers);
}

// A theme colour token: chart-1 … chart-5, destructive, info or success.
export type ColourToken = `chart-${1 | 2 | 3 | 4 | 5}` | "destructive" | "info" | "success";

const FIXED: Record<string, ColourToken> = {
  folder: "chart-4",
  pdf: "destructive",
  png: "chart-1",
  jpg: "chart-1",
  jpeg: "chart-1",
  mp4: "chart-3",
  mov: "chart-3",
  mkv: "chart-3",
  zip: "chart-5",
  iso: "chart-5",
  dmg: "chart-5",
  docx: "info",
  xlsx: "chart-2",
  txt: "success",
};

export function colourToken(extension: string): ColourToken {
  const key = extension.toLowerCase();
  const fixed = FIXED[key];
  if (fixed !== undefined) return fixed;
  let hash = 0;
  for (let index = 0; index < key.length; index += 1) hash = (hash * 31 + key.charCodeAt(index)) % 5;
  return `chart-${(hash + 1) as 1 | 2 | 3 | 4 | 5}`;
}

export function largestItems(items: readonly MapItem[], count = 10): MapItem[] {
  return [...items].sort((a, b) => b.bytes - a.bytes).slice(0, count);
}

export interface LegendEntry {
  extension: string;
  label: string;
  bytes: number;
}

export function extensionLabel(extension: string): string {
  if (extension === "folder") return "Ordner";
  if (extension === "(none)") return "Ohne Endung";
  return `.${extension}`;
}

// The kinds with the most bytes among the items.
export function legend(items: readonly MapItem[], count = 8): LegendEntry[] {
  const sums = new Map<string, number>();
  for (const item of items) sums.set(item.extension, (sums.get(item.extension) ?? 0) + item.bytes);
  return [...sums.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([extension, bytes]) => ({ extension, label: extensionLabel(extension), bytes }));
}

export const fileCountText = (count: number) => formatCount(count, "Datei", "Dateien");

// A drive root ("/", "X:" or "X:\") has no parent to analyse.
export function isDriveRoot(path: string): boolean {
  return path === "/" || /^[A-Za-z]:[\\/]?$/.test(path);
}

export interface VolumeRun {
  answers: StorageAnalysis[];
  error: string | null;
  warning: string | null;
}

// Analyses each drive in turn; a failed drive is collected, and only when none succeeded is the
// whole run an error. `current` stops the loop once a newer run has started.
export async function analyseVolumes(
  drives: readonly string[],
  analyse: (drive: string) => Promise<StorageAnalysis>,
  describe: (error: unknown) => string,
  hooks: { current: () => boolean; progress: (text: string) => void; answer: (answers: StorageAnalysis[]) => void },
): Promise<VolumeRun> {
  const unique = [...new Set(drives.filter((drive) => drive.trim() !== ""))];
  if (unique.length === 0) return { answers: [], error: "Es wurden keine eingebundenen Volumes gefunden.", warning: null };
  const answers: StorageAnalysis[] = [];
  const failures: string[] = [];
  for (const [index, drive] of unique.entries()) {
    if (!hooks.current()) break;
    hooks.progress(`Analysiere Volume ${index + 1} von ${unique.length}: ${drive}`);
    try {
      const answer = await analyse(drive);
      if (!hooks.current()) break;
      answers.push(answer);
      hooks.answer([...answers]);
    } catch (error) {
      failures.push(`${drive}: ${describe(error)}`);
    }
  }
  if (answers.length === 0 && failures.length > 0) return { answers, error: failures.join("\n"), warning: null };
  const warning =
    failures.length === 0
      ? null
      : `${failures.length} ${failures.length === 1 ? "Volume konnte" : "Volumes konnten"} nicht analysiert werden: ${failures.join("; ")}`;
  return { answers, error: null, warning };
}
