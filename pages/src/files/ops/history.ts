// Undo and redo of renames and of the moves the page made: each entry is the list of steps of
// one operation, each step an item's path before and after.
import { lastComponent, parentFolder } from "../format";
import { joinPath } from "./names";
import type { Call, Direction, FileOperationResult, History, HistoryEntry, HistoryStep } from "./types";

export const emptyHistory = (): History => ({ undo: [], redo: [] });

// A new operation starts a new line of history: what was undone can no longer be redone.
export function pushEntry(history: History, entry: HistoryEntry): History {
  if (entry.length === 0) return history;
  return { undo: [...history.undo, entry], redo: [] };
}

// The entry moved to the other stack after it ran through.
export function settleEntry(history: History, direction: Direction): History {
  const from = direction === "undo" ? history.undo : history.redo;
  const entry = from[from.length - 1];
  if (entry === undefined) return history;
  const rest = from.slice(0, -1);
  return direction === "undo" ? { undo: rest, redo: [...history.redo, entry] } : { undo: [...history.undo, entry], redo: rest };
}

export const historyTexts = {
  undo: { done: "Umbenennen widerrufen", failed: "Umbenennen konnte nicht widerrufen werden" },
  redo: { done: "Umbenennen wiederholt", failed: "Umbenennen konnte nicht wiederholt werden" },
  moveUndo: { done: "Verschieben widerrufen", failed: "Verschieben konnte nicht widerrufen werden" },
  moveRedo: { done: "Verschieben wiederholt", failed: "Verschieben konnte nicht wiederholt werden" },
} as const;

export function entryTexts(entry: HistoryEntry, direction: Direction): { done: string; failed: string } {
  const moved = entry.some((step) => step.kind === "move");
  if (moved) return direction === "undo" ? historyTexts.moveUndo : historyTexts.moveRedo;
  return historyTexts[direction];
}

// Brings the item at `from` to the path `to`: a rename in place, or a move into the folder of
// `to`. When the move gave the item another name ("keep both"), the name is given back after the
// move, or before it when the old name is taken in the other folder.
export async function applyStep(call: Call, kind: HistoryStep["kind"], from: string, to: string): Promise<void> {
  const name = lastComponent(to);
  if (kind === "rename") {
    await call("rename_item", { path: from, newName: name });
    return;
  }
  const folder = parentFolder(to);
  const move = async (path: string) => {
    const result = await call<FileOperationResult>("move_items", { sources: [path], destinationDirectory: folder });
    if (result.failures.length > 0) throw result.failures[0].error;
    return result.completed > 0 ? (result.destinations[0] ?? joinPath(folder, lastComponent(path))) : null;
  };
  const arrived = await move(from);
  if (arrived !== null) {
    if (lastComponent(arrived) !== name) await call("rename_item", { path: arrived, newName: name });
    return;
  }
  if (lastComponent(from) === name) throw `„${name}“ ist bereits vorhanden`;
  await call("rename_item", { path: from, newName: name });
  const renamed = joinPath(parentFolder(from), name);
  if ((await move(renamed)) === null) {
    await call("rename_item", { path: renamed, newName: lastComponent(from) }).catch((failure) =>
      console.warn("Name could not be given back:", failure),
    );
    throw `„${name}“ ist bereits vorhanden`;
  }
}

export interface RunOutcome {
  ok: boolean;
  // The error list on failure: the failed step first, then any reversal that failed too.
  errors: string[];
}

// Undo runs the steps newest first from `after` to `before`; redo in order the other way. When a
// step fails, the steps already done are turned back, newest first.
export async function runEntry(call: Call, entry: HistoryEntry, direction: Direction, text: (error: unknown) => string): Promise<RunOutcome> {
  const steps = direction === "undo" ? [...entry].reverse() : entry;
  const done: { kind: HistoryStep["kind"]; from: string; to: string }[] = [];
  for (const step of steps) {
    const from = direction === "undo" ? step.after : step.before;
    const to = direction === "undo" ? step.before : step.after;
    try {
      await applyStep(call, step.kind, from, to);
      done.push({ kind: step.kind, from, to });
    } catch (failure) {
      const errors = [`${entryTexts(entry, direction).failed}: ${text(failure)}`];
      for (const back of done.reverse()) {
        try {
          await applyStep(call, back.kind, back.to, back.from);
        } catch (reversal) {
          errors.push(text(reversal));
        }
      }
      return { ok: false, errors };
    }
  }
  return { ok: true, errors: [] };
}
