// The value types the file operations share: transfers, their conflicts and results, and the
// history of what an undo can take back.

export type Operation = "copy" | "move";
export type ConflictPolicy = "skip" | "keep_both" | "replace";

export interface FileConflict {
  source: string;
  destination: string;
}

export interface FileOperationResult {
  completed: number;
  skipped: number;
  destinations: string[];
  failures: { path: string; error: string }[];
}

export interface ConflictAnswer {
  policy: ConflictPolicy;
  // The same answer for every further conflict of this transfer.
  all: boolean;
}

export type Call = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

export interface TransferOutcome {
  result: FileOperationResult;
  // What a move actually did, one step per item that arrived (source -> its new path).
  moves: HistoryStep[];
}

export interface HistoryStep {
  kind: "rename" | "move";
  before: string;
  after: string;
}

export type HistoryEntry = HistoryStep[];

export interface History {
  undo: HistoryEntry[];
  redo: HistoryEntry[];
}

export type Direction = "undo" | "redo";
