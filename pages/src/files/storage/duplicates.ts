// The duplicate finder's answer: groups of identical files, shown for reference only.

export interface DuplicateGroup {
  bytes_per_file: number;
  reclaimable_bytes: number;
  paths: string[];
}

export interface DuplicatesResult {
  root: string;
  checked_files: number;
  skipped: number;
  truncated: boolean;
  groups: DuplicateGroup[];
}
