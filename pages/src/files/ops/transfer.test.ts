import { describe, expect, it } from "vitest";

import { clipboardMessage, failureLines, moveWasComplete, pairMoves, pathsToBring, transfer, transferMessage } from "./transfer";
import type { Call, ConflictAnswer, FileConflict, FileOperationResult } from "./types";

const DEST = "/home/anna/Ziel";

// A native side that answers the conflict lookup from a list and each transfer call by its
// sources, recording every call.
function fakeNative(conflicting: string[], answer: (sources: string[], policy: unknown) => FileOperationResult | Error = defaultAnswer) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const call: Call = async <T>(command: string, args: Record<string, unknown>) => {
    calls.push({ command, args });
    if (command === "find_file_conflicts")
      return (args.sources as string[])
        .filter((source) => conflicting.includes(source))
        .map((source) => ({ source, destination: `${DEST}/${source.split("/").pop()}` })) as T;
    const outcome = answer(args.sources as string[], args.conflictPolicy);
    if (outcome instanceof Error) throw outcome;
    return outcome as T;
  };
  return { call, calls };
}

function defaultAnswer(sources: string[], policy: unknown): FileOperationResult {
  if (policy === "skip") return { completed: 0, skipped: sources.length, destinations: [], failures: [] };
  const rename = policy === "keep_both" ? (name: string) => name.replace(/(\.[^.]*)?$/, " - Copy$1") : (name: string) => name;
  return {
    completed: sources.length,
    skipped: 0,
    destinations: sources.map((source) => `${DEST}/${rename(source.split("/").pop() ?? "")}`),
    failures: [],
  };
}

function scriptedAnswers(answers: ConflictAnswer[]) {
  const asked: FileConflict[] = [];
  return {
    asked,
    ask: async (conflict: FileConflict) => {
      asked.push(conflict);
      const next = answers.shift();
      if (next === undefined) throw new Error("asked once too often");
      return next;
    },
  };
}

describe("transfer", () => {
  it("sends all sources in one call without a policy when nothing conflicts", async () => {
    const native = fakeNative([]);
    const { ask, asked } = scriptedAnswers([]);
    const outcome = await transfer(native.call, ["/a/x.txt", "/a/y.txt"], DEST, "copy", ask);
    expect(native.calls.map((c) => [c.command, c.args])).toEqual([
      ["find_file_conflicts", { sources: ["/a/x.txt", "/a/y.txt"], destinationDirectory: DEST }],
      ["copy_items", { sources: ["/a/x.txt", "/a/y.txt"], destinationDirectory: DEST }],
    ]);
    expect(asked).toEqual([]);
    expect(outcome.moves).toEqual([]);
  });

  it("sends a source without conflict alone and without policy, then asks for the conflicting one", async () => {
    const native = fakeNative(["/a/y.txt"]);
    const { ask, asked } = scriptedAnswers([{ policy: "replace", all: false }]);
    const outcome = await transfer(native.call, ["/a/x.txt", "/a/y.txt"], DEST, "move", ask);
    expect(native.calls.slice(1).map((c) => [c.command, c.args])).toEqual([
      ["move_items", { sources: ["/a/x.txt"], destinationDirectory: DEST }],
      ["move_items", { sources: ["/a/y.txt"], destinationDirectory: DEST, conflictPolicy: "replace" }],
    ]);
    expect(asked.map((c) => c.destination)).toEqual([`${DEST}/y.txt`]);
    expect(outcome.result).toEqual({ completed: 2, skipped: 0, destinations: [`${DEST}/x.txt`, `${DEST}/y.txt`], failures: [] });
  });

  it.each([
    ["answered for all", [{ policy: "keep_both", all: true }], 1, ["keep_both", "keep_both", "keep_both"]],
    [
      "asked each time",
      [
        { policy: "skip", all: false },
        { policy: "replace", all: false },
        { policy: "keep_both", all: false },
      ],
      3,
      ["skip", "replace", "keep_both"],
    ],
    [
      "remembered from the second",
      [
        { policy: "skip", all: false },
        { policy: "replace", all: true },
      ],
      2,
      ["skip", "replace", "replace"],
    ],
  ] as const)("conflict answers %s", async (_name, answers, questions, policies) => {
    const sources = ["/a/1.txt", "/a/2.txt", "/a/3.txt"];
    const native = fakeNative(sources);
    const { ask, asked } = scriptedAnswers(answers.map((answer) => ({ ...answer })));
    await transfer(native.call, sources, DEST, "copy", ask);
    expect(asked.length).toBe(questions);
    expect(native.calls.slice(1).map((c) => c.args.conflictPolicy)).toEqual(policies);
  });

  it("sums the per-item results and reports a refused item without stopping the others", async () => {
    const native = fakeNative(["/a/1.txt", "/a/2.txt", "/a/3.txt"], (sources, policy) =>
      sources[0] === "/a/2.txt" ? new Error("Another operation is running") : defaultAnswer(sources, policy),
    );
    const { ask } = scriptedAnswers([
      { policy: "skip", all: false },
      { policy: "replace", all: false },
      { policy: "replace", all: false },
    ]);
    const { result } = await transfer(native.call, ["/a/1.txt", "/a/2.txt", "/a/3.txt"], DEST, "copy", ask);
    expect(result).toEqual({
      completed: 1,
      skipped: 1,
      destinations: [`${DEST}/3.txt`],
      failures: [{ path: "/a/2.txt", error: "Another operation is running" }],
    });
  });

  it("lets a failed conflict lookup fail the whole transfer", async () => {
    const call: Call = async () => {
      throw "Destination is not a directory: /x";
    };
    await expect(transfer(call, ["/a"], "/x", "copy", async () => ({ policy: "skip", all: false }))).rejects.toBe(
      "Destination is not a directory: /x",
    );
  });
});

describe("moves an undo can take back", () => {
  it("keeps only the items a cancelled move actually moved", async () => {
    const sources = ["/a/1.txt", "/a/2.txt", "/a/3.txt"];
    const native = fakeNative([], () => ({
      completed: 1,
      skipped: 0,
      destinations: [`${DEST}/1.txt`],
      failures: [
        { path: "/a/2.txt", error: "Operation cancelled" },
        { path: "/a/3.txt", error: "Operation cancelled" },
      ],
    }));
    const outcome = await transfer(native.call, sources, DEST, "move", async () => ({ policy: "skip", all: false }));
    expect(outcome.moves).toEqual([{ kind: "move", before: "/a/1.txt", after: `${DEST}/1.txt` }]);
  });

  it("pairs each new path of a conflict-free move with its source by name", () => {
    expect(pairMoves(["/a/x", "/b/y", "/a/x"], { completed: 2, skipped: 0, destinations: [`${DEST}/y`, `${DEST}/x`], failures: [] })).toEqual([
      { kind: "move", before: "/b/y", after: `${DEST}/y` },
      { kind: "move", before: "/a/x", after: `${DEST}/x` },
    ]);
  });

  it("records the renamed target of a kept pair and nothing for skipped items", async () => {
    const native = fakeNative(["/a/1.txt", "/a/2.txt"]);
    const { ask } = scriptedAnswers([
      { policy: "keep_both", all: false },
      { policy: "skip", all: false },
    ]);
    const outcome = await transfer(native.call, ["/a/1.txt", "/a/2.txt"], DEST, "move", ask);
    expect(outcome.moves).toEqual([{ kind: "move", before: "/a/1.txt", after: `${DEST}/1 - Copy.txt` }]);
  });
});

describe("transfer texts", () => {
  it.each([
    ["copy", { completed: 1, skipped: 0, destinations: [], failures: [] }, "1 Objekt kopiert"],
    ["move", { completed: 3, skipped: 0, destinations: [], failures: [] }, "3 Objekte bewegt"],
    [
      "copy",
      { completed: 1, skipped: 2, destinations: [], failures: [{ path: "/a", error: "e" }] },
      "1 Objekt kopiert · 2 übersprungen · 1 fehlgeschlagen",
    ],
    ["move", { completed: 0, skipped: 0, destinations: [], failures: [{ path: "/a", error: "e" }] }, "0 Objekte bewegt · 1 fehlgeschlagen"],
  ] as const)("%s %o reads %s", (operation, result, text) => {
    expect(transferMessage(operation, { ...result, destinations: [...result.destinations], failures: [...result.failures] })).toBe(text);
  });

  it("writes each failure as its path and error", () => {
    expect(failureLines({ completed: 0, skipped: 0, destinations: [], failures: [{ path: "/a/b", error: "Source no longer exists" }] })).toEqual([
      "/a/b: Source no longer exists",
    ]);
  });

  it.each([
    [1, "copy", "1 Objekt zum Kopieren bereit"],
    [1200, "move", "1.200 Objekte zum Bewegen bereit"],
  ] as const)("clipboard of %d for %s", (count, operation, text) => expect(clipboardMessage(count, operation)).toBe(text));

  it.each([
    ["all moved", { completed: 2, skipped: 0, failures: [] }, true],
    ["one skipped", { completed: 1, skipped: 1, failures: [] }, false],
    ["one failed", { completed: 1, skipped: 0, failures: [{ path: "/b", error: "e" }] }, false],
  ] as const)("a move with %s empties the clipboard: %s", (_name, result, complete) => {
    expect(moveWasComplete(["/a", "/b"], { ...result, destinations: [], failures: [...result.failures] })).toBe(complete);
  });
});

describe("paths a move brings", () => {
  it.each([
    [["/a/x", "/b/y"], "/b", ["/a/x"]],
    [["/b", "/a/x"], "/b", ["/a/x"]],
    [["/b/"], "/b", []],
    [["/b/c/x"], "/b", ["/b/c/x"]],
    [["/x"], "/", []],
    [["/a/x"], "/", ["/a/x"]],
    [["/d/Q1\\a.txt", "/d/Q1/b.txt"], "/d/Q1", ["/d/Q1\\a.txt"]],
  ])("%o into %s", (paths, folder, brought) => expect(pathsToBring(paths, folder)).toEqual(brought));
});
