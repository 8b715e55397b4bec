// Copying and moving items into a folder: the conflict lookup, one call per source once a
// conflict is known, the summed result, its message and the moves an undo can take back.
import { formatNumber, lastComponent, objectCount, parentFolder } from "../format";
import type { Call, ConflictAnswer, ConflictPolicy, FileConflict, FileOperationResult, HistoryStep, Operation, TransferOutcome } from "./types";

export const emptyResult = (): FileOperationResult => ({ completed: 0, skipped: 0, destinations: [], failures: [] });

function addResult(total: FileOperationResult, part: FileOperationResult): FileOperationResult {
  return {
    completed: total.completed + part.completed,
    skipped: total.skipped + part.skipped,
    destinations: [...total.destinations, ...part.destinations],
    failures: [...total.failures, ...part.failures],
  };
}

// Without a conflict policy the items keep their names, so each new path belongs to the source
// of the same name that did not fail; cancelled or failed sources get no step.
export function pairMoves(sources: string[], result: FileOperationResult): HistoryStep[] {
  const failed = new Set(result.failures.map((failure) => failure.path));
  const open = [...new Set(sources)].filter((source) => !failed.has(source));
  const steps: HistoryStep[] = [];
  for (const destination of result.destinations) {
    const name = lastComponent(destination);
    const index = open.findIndex((source) => lastComponent(source) === name);
    if (index < 0) continue;
    steps.push({ kind: "move", before: open[index], after: destination });
    open.splice(index, 1);
  }
  return steps;
}

export async function transfer(
  call: Call,
  sources: string[],
  destinationDirectory: string,
  operation: Operation,
  ask: (conflict: FileConflict) => Promise<ConflictAnswer>,
): Promise<TransferOutcome> {
  const command = operation === "copy" ? "copy_items" : "move_items";
  const conflicts = await call<FileConflict[]>("find_file_conflicts", { sources, destinationDirectory });
  if (conflicts.length === 0) {
    const result = await call<FileOperationResult>(command, { sources, destinationDirectory });
    return { result, moves: operation === "move" ? pairMoves(sources, result) : [] };
  }
  const bySource = new Map(conflicts.map((conflict) => [conflict.source, conflict]));
  let remembered: ConflictPolicy | null = null;
  let total = emptyResult();
  const moves: HistoryStep[] = [];
  for (const source of sources) {
    const conflict = bySource.get(source);
    let policy: ConflictPolicy | undefined;
    if (conflict !== undefined) {
      if (remembered !== null) policy = remembered;
      else {
        const answer = await ask(conflict);
        policy = answer.policy;
        if (answer.all) remembered = answer.policy;
      }
    }
    let part: FileOperationResult;
    try {
      part = await call<FileOperationResult>(command, {
        sources: [source],
        destinationDirectory,
        ...(policy !== undefined ? { conflictPolicy: policy } : {}),
      });
    } catch (failure) {
      // One refused item must not stop the others; it is reported with them.
      part = { ...emptyResult(), failures: [{ path: source, error: errorString(failure) }] };
    }
    total = addResult(total, part);
    if (operation === "move" && part.completed > 0 && part.destinations.length === 1)
      moves.push({ kind: "move", before: source, after: part.destinations[0] });
  }
  return { result: total, moves };
}

function errorString(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(failure);
}

export function transferMessage(operation: Operation, result: FileOperationResult): string {
  let text = `${objectCount(result.completed)} ${operation === "copy" ? "kopiert" : "bewegt"}`;
  if (result.skipped > 0) text += ` · ${formatNumber(result.skipped)} übersprungen`;
  if (result.failures.length > 0) text += ` · ${formatNumber(result.failures.length)} fehlgeschlagen`;
  return text;
}

export const failureLines = (result: FileOperationResult): string[] => result.failures.map((failure) => `${failure.path}: ${failure.error}`);

// A move empties the clipboard only when every path arrived.
export function moveWasComplete(paths: string[], result: FileOperationResult): boolean {
  return result.failures.length === 0 && result.skipped === 0 && result.completed >= new Set(paths).size;
}

// The paths a move or drop into `folder` has to carry: not the folder itself, and not the items
// already in it (replacing an item by itself would put it in the recycle bin).
export function pathsToBring(paths: string[], folder: string): string[] {
  const trim = (path: string) => (path.length > 1 ? path.replace(/\/+$/, "") : path);
  const target = trim(folder);
  return paths.filter((path) => trim(path) !== target && trim(parentFolder(trim(path))) !== target);
}

export const clipboardMessage = (count: number, operation: Operation): string =>
  `${objectCount(count)} zum ${operation === "copy" ? "Kopieren" : "Bewegen"} bereit`;
