import { describe, expect, it } from "vitest";

import {
  parseCleanupOverview,
  parseDuplicates,
  parseNewFiles,
  parseStorageAnalysis,
  parseTrashResult,
  parseVolume,
  UNEXPECTED_ANSWER,
} from "./validate";

const file = { path: "/a/b.pdf", name: "b.pdf", size: 10, added_at: 5, modified_at: 4 };

describe("answers of the file index", () => {
  it.each([
    ["new files", parseNewFiles, { since: 1, total_count: 1, total_bytes: 10, files: [file], roots: ["/a"] }],
    [
      "a clean-up overview",
      parseCleanupOverview,
      {
        volume: { name: "System", mount_point: "/", total_bytes: 100, available_bytes: 40 },
        categories: [{ id: "large", total_count: 1, total_bytes: 10, files: [file] }],
        potential_bytes: 10,
        potential_count: 1,
        roots: ["/a"],
        downloads: null,
        home: "/a",
      },
    ],
    ["a trash result", parseTrashResult, { moved: ["/a/b.pdf"], moved_bytes: 10, failures: [{ path: "/a/c", error: "Keine Berechtigung" }] }],
    [
      "a storage analysis",
      parseStorageAnalysis,
      {
        root: "/a",
        total_bytes: 10,
        file_count: 1,
        skipped: 0,
        truncated: false,
        buckets: [{ path: "/a/x", name: "x", bytes: 10, file_count: 1, is_directory: true }],
        tiles: [{ path: null, name: "Rest", bytes: 10, file_count: 3, extension: "other" }],
      },
    ],
    [
      "duplicates",
      parseDuplicates,
      { root: "/a", checked_files: 3, skipped: 0, truncated: false, groups: [{ bytes_per_file: 5, reclaimable_bytes: 5, paths: ["/a/1", "/a/2"] }] },
    ],
    ["no volume", parseVolume, null],
  ])("takes %s of the right shape as it is", (_name, parse: (value: unknown) => unknown, value) => {
    expect(parse(value)).toEqual(value);
  });

  it.each([
    ["nothing at all", parseCleanupOverview, null],
    ["a text", parseNewFiles, "fertig"],
    ["a count as text", parseNewFiles, { total_count: "3", total_bytes: 1 }],
    ["a file without a path", parseNewFiles, { total_count: 1, total_bytes: 1, files: [{ name: "x", size: 1 }] }],
    ["categories that are no list", parseCleanupOverview, { categories: {}, potential_bytes: 0, potential_count: 0 }],
    ["a half volume", parseVolume, { name: "System" }],
    ["moved paths that are no texts", parseTrashResult, { moved: [1], moved_bytes: 0, failures: [] }],
    ["a failure without its text", parseTrashResult, { moved: [], moved_bytes: 0, failures: [{ path: "/x" }] }],
    ["tiles missing", parseStorageAnalysis, { root: "/", total_bytes: 0, file_count: 0, buckets: [] }],
    ["a group without paths", parseDuplicates, { root: "/", checked_files: 0, groups: [{ bytes_per_file: 1, reclaimable_bytes: 1 }] }],
  ])("refuses %s", (_name, parse: (value: unknown) => unknown, value) => {
    expect(() => parse(value)).toThrow(UNEXPECTED_ANSWER);
  });

  it("fills what older answers leave out", () => {
    expect(parseNewFiles({ total_count: 0, total_bytes: 0 })).toEqual({ since: 0, total_count: 0, total_bytes: 0, files: [], roots: [] });
    expect(
      parseStorageAnalysis({ root: "/", total_bytes: 0, file_count: 0, buckets: [], tiles: [{ path: "/x.PDF", name: "x.PDF", bytes: 3 }] }).tiles,
    ).toEqual([{ path: "/x.PDF", name: "x.PDF", bytes: 3, file_count: 1, extension: "(none)" }]);
  });
});
