import { describe, expect, it } from "vitest";

import { pruneSelection, selectedBytes, togglePath, withoutMoved, type DuplicatesResult } from "./duplicates";

const result: DuplicatesResult = {
  root: "/home/anna",
  checked_files: 40,
  skipped: 0,
  truncated: false,
  groups: [
    { bytes_per_file: 100, reclaimable_bytes: 200, paths: ["/a/1", "/b/1", "/c/1"] },
    { bytes_per_file: 7, reclaimable_bytes: 7, paths: ["/a/2", "/b/2"] },
  ],
};

describe("duplicate selection", () => {
  it("sums one copy's size per selected path and toggles paths", () => {
    let selected = togglePath(new Set(), "/b/1");
    selected = togglePath(selected, "/c/1");
    selected = togglePath(selected, "/b/2");
    expect(selectedBytes(result.groups, selected)).toBe(207);
    selected = togglePath(selected, "/c/1");
    expect([...selected]).toEqual(["/b/1", "/b/2"]);
    expect(selectedBytes(result.groups, selected)).toBe(107);
  });

  it.each([
    ["one copy of three", ["/c/1"], [[100, 100, ["/a/1", "/b/1"]], [7, 7, ["/a/2", "/b/2"]]]],
    ["the second group down to one copy", ["/b/2"], [[100, 200, ["/a/1", "/b/1", "/c/1"]], ]],
    ["nothing", [], [[100, 200, ["/a/1", "/b/1", "/c/1"]], [7, 7, ["/a/2", "/b/2"]]]],
    ["every copy", ["/a/1", "/b/1", "/c/1", "/a/2", "/b/2"], []],
  ])("moving %s to the recycle bin updates the groups", (_name, moved, expected) => {
    const after = withoutMoved(result, moved);
    expect(after.groups.map((group) => [group.bytes_per_file, group.reclaimable_bytes, group.paths])).toEqual(expected);
    expect(after.checked_files).toBe(40);
  });

  it("keeps only selected paths that are still listed", () => {
    const after = withoutMoved(result, ["/b/2"]);
    expect([...pruneSelection(new Set(["/a/2", "/b/1", "/x"]), after)]).toEqual(["/b/1"]);
  });
});
