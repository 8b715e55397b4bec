// The duplicate finder's groups and the selection of copies to move to the recycle bin.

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

// The selected paths with the size of one copy each.
export function selectedBytes(groups: readonly DuplicateGroup[], selected: ReadonlySet<string>): number {
  let sum = 0;
  for (const group of groups) for (const path of group.paths) if (selected.has(path)) sum += group.bytes_per_file;
  return sum;
}

export function togglePath(selected: ReadonlySet<string>, path: string): Set<string> {
  const next = new Set(selected);
  if (!next.delete(path)) next.add(path);
  return next;
}

// After moving copies to the recycle bin: they leave their groups, a group with a single copy
// left is no duplicate any more, and what can still be gained shrinks with the copies.
export function withoutMoved(result: DuplicatesResult, moved: readonly string[]): DuplicatesResult {
  const gone = new Set(moved);
  const groups = result.groups
    .map((group) => {
      const paths = group.paths.filter((path) => !gone.has(path));
      return { ...group, paths, reclaimable_bytes: group.bytes_per_file * Math.max(0, paths.length - 1) };
    })
    .filter((group) => group.paths.length > 1);
  return { ...result, groups };
}

export function pruneSelection(selected: ReadonlySet<string>, result: DuplicatesResult): Set<string> {
  const listed = new Set(result.groups.flatMap((group) => group.paths));
  return new Set([...selected].filter((path) => listed.has(path)));
}
