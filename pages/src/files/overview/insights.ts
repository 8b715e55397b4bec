// The index's answers the overview pages read, as the native side sends them.
import type { Volume } from "../native";

export interface IndexedFile {
  path: string;
  name: string;
  size: number;
  added_at: number;
  modified_at: number;
}

export interface NewFilesResult {
  since: number;
  total_count: number;
  total_bytes: number;
  files: IndexedFile[];
  roots: string[];
}

export type CleanupCategoryId = "large" | "installers" | "old_downloads" | "screenshots";

export interface CleanupCategory {
  id: string;
  total_count: number;
  total_bytes: number;
  files: IndexedFile[];
}

export interface CleanupOverview {
  volume: Volume | null;
  categories: CleanupCategory[];
  potential_bytes: number;
  potential_count: number;
  roots: string[];
  downloads: string | null;
  home: string | null;
}

export interface TrashResult {
  moved: string[];
  moved_bytes: number;
  failures: { path: string; error: string }[];
}
