// The index's answers are checked before the pages use them: an answer of the wrong shape is
// refused with one German text instead of breaking the page further down.
import type { Volume } from "../native";
import type { DuplicatesResult } from "../storage/duplicates";
import type { StorageAnalysis } from "../storage/map_items";
import type { CleanupOverview, IndexedFile, NewFilesResult, TrashResult } from "./insights";

export const UNEXPECTED_ANSWER = "Die Antwort des Dateiindex hat ein unerwartetes Format.";

type Record_ = Record<string, unknown>;

const isObject = (value: unknown): value is Record_ => typeof value === "object" && value !== null && !Array.isArray(value);
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isText = (value: unknown): value is string => typeof value === "string";
const isTexts = (value: unknown): value is string[] => Array.isArray(value) && value.every(isText);
const textOrNull = (value: unknown): string | null => (isText(value) ? value : null);

function fail(): never {
  throw new Error(UNEXPECTED_ANSWER);
}

export function parseVolume(value: unknown): Volume | null {
  if (value === null) return null;
  if (!isObject(value) || !isText(value.name) || !isText(value.mount_point) || !isNumber(value.total_bytes) || !isNumber(value.available_bytes))
    fail();
  return { name: value.name, mount_point: value.mount_point, total_bytes: value.total_bytes, available_bytes: value.available_bytes };
}

function parseFile(value: unknown): IndexedFile {
  if (!isObject(value) || !isText(value.path) || !isText(value.name) || !isNumber(value.size)) fail();
  return {
    path: value.path,
    name: value.name,
    size: value.size,
    added_at: isNumber(value.added_at) ? value.added_at : 0,
    modified_at: isNumber(value.modified_at) ? value.modified_at : 0,
  };
}

function parseFiles(value: unknown): IndexedFile[] {
  if (!Array.isArray(value)) fail();
  return value.map(parseFile);
}

export function parseNewFiles(value: unknown): NewFilesResult {
  if (!isObject(value) || !isNumber(value.total_count) || !isNumber(value.total_bytes)) fail();
  return {
    since: isNumber(value.since) ? value.since : 0,
    total_count: value.total_count,
    total_bytes: value.total_bytes,
    files: value.files === undefined ? [] : parseFiles(value.files),
    roots: isTexts(value.roots) ? value.roots : [],
  };
}

export function parseCleanupOverview(value: unknown): CleanupOverview {
  if (!isObject(value) || !Array.isArray(value.categories) || !isNumber(value.potential_bytes) || !isNumber(value.potential_count)) fail();
  return {
    volume: parseVolume(value.volume ?? null),
    categories: value.categories.map((category: unknown) => {
      if (!isObject(category) || !isText(category.id) || !isNumber(category.total_count) || !isNumber(category.total_bytes)) fail();
      return { id: category.id, total_count: category.total_count, total_bytes: category.total_bytes, files: parseFiles(category.files) };
    }),
    potential_bytes: value.potential_bytes,
    potential_count: value.potential_count,
    roots: isTexts(value.roots) ? value.roots : [],
    downloads: textOrNull(value.downloads),
    home: textOrNull(value.home),
  };
}

export function parseTrashResult(value: unknown): TrashResult {
  if (!isObject(value) || !isTexts(value.moved) || !isNumber(value.moved_bytes) || !Array.isArray(value.failures)) fail();
  return {
    moved: value.moved,
    moved_bytes: value.moved_bytes,
    failures: value.failures.map((failure: unknown) => {
      if (!isObject(failure) || !isText(failure.path) || !isText(failure.error)) fail();
      return { path: failure.path, error: failure.error };
    }),
  };
}

export function parseStorageAnalysis(value: unknown): StorageAnalysis {
  if (
    !isObject(value) ||
    !isText(value.root) ||
    !isNumber(value.total_bytes) ||
    !isNumber(value.file_count) ||
    !Array.isArray(value.buckets) ||
    !Array.isArray(value.tiles)
  )
    fail();
  return {
    root: value.root,
    total_bytes: value.total_bytes,
    file_count: value.file_count,
    skipped: isNumber(value.skipped) ? value.skipped : 0,
    truncated: value.truncated === true,
    buckets: value.buckets.map((bucket: unknown) => {
      if (!isObject(bucket) || !isText(bucket.path) || !isText(bucket.name) || !isNumber(bucket.bytes)) fail();
      return {
        path: bucket.path,
        name: bucket.name,
        bytes: bucket.bytes,
        file_count: isNumber(bucket.file_count) ? bucket.file_count : 0,
        is_directory: bucket.is_directory === true,
      };
    }),
    tiles: value.tiles.map((tile: unknown) => {
      if (!isObject(tile) || !isText(tile.name) || !isNumber(tile.bytes)) fail();
      return {
        path: textOrNull(tile.path),
        name: tile.name,
        bytes: tile.bytes,
        file_count: isNumber(tile.file_count) ? tile.file_count : 1,
        extension: isText(tile.extension) ? tile.extension.toLowerCase() : "(none)",
      };
    }),
  };
}

export function parseDuplicates(value: unknown): DuplicatesResult {
  if (!isObject(value) || !isText(value.root) || !isNumber(value.checked_files) || !Array.isArray(value.groups)) fail();
  return {
    root: value.root,
    checked_files: value.checked_files,
    skipped: isNumber(value.skipped) ? value.skipped : 0,
    truncated: value.truncated === true,
    groups: value.groups.map((group: unknown) => {
      if (!isObject(group) || !isNumber(group.bytes_per_file) || !isNumber(group.reclaimable_bytes) || !isTexts(group.paths)) fail();
      return { bytes_per_file: group.bytes_per_file, reclaimable_bytes: group.reclaimable_bytes, paths: group.paths };
    }),
  };
}
