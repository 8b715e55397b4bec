import { describe, expect, it } from "vitest";

import { emptyHistory, pushEntry, runEntry, settleEntry } from "./history";
import type { Call, HistoryEntry } from "./types";

// A native side over a set of existing paths: renames and single moves change it.
function fakeFiles(paths: string[], refuse: (command: string, args: Record<string, unknown>) => string | null = () => null) {
  const files = new Set(paths);
  const calls: [string, Record<string, unknown>][] = [];
  const call: Call = async <T>(command: string, args: Record<string, unknown>) => {
    calls.push([command, args]);
    const refused = refuse(command, args);
    if (refused !== null) throw refused;
    if (command === "rename_item") {
      const path = String(args.path);
      const target = `${path.slice(0, path.lastIndexOf("/"))}/${String(args.newName)}`;
      if (!files.has(path)) throw "Source no longer exists";
      if (files.has(target)) throw `A file or folder named '${String(args.newName)}' already exists`;
      files.delete(path);
      files.add(target);
      return null as T;
    }
    if (command === "move_items") {
      const [source] = args.sources as string[];
      const target = `${String(args.destinationDirectory)}/${source.slice(source.lastIndexOf("/") + 1)}`;
      if (files.has(target)) return { completed: 0, skipped: 1, destinations: [], failures: [] } as T;
      files.delete(source);
      files.add(target);
      return { completed: 1, skipped: 0, destinations: [target], failures: [] } as T;
    }
    throw `unexpected ${command}`;
  };
  return { call, calls, files };
}

const text = (error: unknown) => String(error);

describe("history stacks", () => {
  it("a new entry empties the redo stack; a settled entry changes stacks", () => {
    const one: HistoryEntry = [{ kind: "rename", before: "/a/x", after: "/a/y" }];
    const two: HistoryEntry = [{ kind: "rename", before: "/a/p", after: "/a/q" }];
    let history = pushEntry(emptyHistory(), one);
    history = settleEntry(history, "undo");
    expect(history).toEqual({ undo: [], redo: [one] });
    expect(settleEntry(history, "redo")).toEqual({ undo: [one], redo: [] });
    expect(pushEntry(history, two)).toEqual({ undo: [two], redo: [] });
    expect(pushEntry(history, [])).toBe(history);
  });
});

describe("running history entries", () => {
  it("undoes a batch rename newest first and redoes it in order", async () => {
    const entry: HistoryEntry = [
      { kind: "rename", before: "/d/a.txt", after: "/d/x-a.txt" },
      { kind: "rename", before: "/d/b.txt", after: "/d/x-b.txt" },
    ];
    const native = fakeFiles(["/d/x-a.txt", "/d/x-b.txt"]);
    expect(await runEntry(native.call, entry, "undo", text)).toEqual({ ok: true, errors: [] });
    expect(native.calls).toEqual([
      ["rename_item", { path: "/d/x-b.txt", newName: "b.txt" }],
      ["rename_item", { path: "/d/x-a.txt", newName: "a.txt" }],
    ]);
    expect([...native.files].sort()).toEqual(["/d/a.txt", "/d/b.txt"]);
    native.calls.length = 0;
    expect((await runEntry(native.call, entry, "redo", text)).ok).toBe(true);
    expect(native.calls.map(([, args]) => args.path)).toEqual(["/d/a.txt", "/d/b.txt"]);
  });

  it("turns the done steps back when a later one fails and names the failure", async () => {
    const entry: HistoryEntry = [
      { kind: "rename", before: "/d/a.txt", after: "/d/x-a.txt" },
      { kind: "rename", before: "/d/b.txt", after: "/d/x-b.txt" },
    ];
    // "a.txt" was made again meanwhile: undoing the first step fails after the second was undone.
    const native = fakeFiles(["/d/x-a.txt", "/d/x-b.txt", "/d/a.txt"]);
    const outcome = await runEntry(native.call, entry, "undo", text);
    expect(outcome).toEqual({ ok: false, errors: ["Umbenennen konnte nicht widerrufen werden: A file or folder named 'a.txt' already exists"] });
    expect([...native.files].sort()).toEqual(["/d/a.txt", "/d/x-a.txt", "/d/x-b.txt"]);
  });

  it("adds a failed reversal after the failure", async () => {
    const entry: HistoryEntry = [
      { kind: "rename", before: "/d/a", after: "/d/b" },
      { kind: "rename", before: "/d/c", after: "/d/e" },
    ];
    const native = fakeFiles(["/d/a", "/d/c"], (_command, args) => (args.newName === "b" ? "locked" : args.newName === "c" ? "gone" : null));
    const outcome = await runEntry(native.call, entry, "redo", text);
    expect(outcome).toEqual({ ok: false, errors: ["Umbenennen konnte nicht wiederholt werden: locked"] });
    const both = fakeFiles(["/d/a", "/d/c"], (_command, args) => (args.newName === "e" ? "locked" : args.newName === "a" ? "gone" : null));
    expect((await runEntry(both.call, entry, "redo", text)).errors).toEqual(["Umbenennen konnte nicht wiederholt werden: locked", "gone"]);
  });

  it("moves items back into their folders and gives a kept copy its old name again", async () => {
    const entry: HistoryEntry = [
      { kind: "move", before: "/src/a.txt", after: "/dst/a.txt" },
      { kind: "move", before: "/src/b.txt", after: "/dst/b - Copy.txt" },
    ];
    const native = fakeFiles(["/dst/a.txt", "/dst/b - Copy.txt", "/dst/b.txt"]);
    expect(await runEntry(native.call, entry, "undo", text)).toEqual({ ok: true, errors: [] });
    expect([...native.files].sort()).toEqual(["/dst/b.txt", "/src/a.txt", "/src/b.txt"]);
    expect((await runEntry(native.call, entry, "redo", text)).ok).toBe(true);
    expect([...native.files].sort()).toEqual(["/dst/a.txt", "/dst/b - Copy.txt", "/dst/b.txt"]);
  });

  it("reports a move back that finds its name taken", async () => {
    const native = fakeFiles(["/dst/a.txt", "/src/a.txt"]);
    const outcome = await runEntry(native.call, [{ kind: "move", before: "/src/a.txt", after: "/dst/a.txt" }], "undo", text);
    expect(outcome).toEqual({ ok: false, errors: ["Verschieben konnte nicht widerrufen werden: „a.txt“ ist bereits vorhanden"] });
  });
});
