import { describe, expect, it } from "vitest";

import { badgeText, defaultActionIds, toActions } from "./actions";

describe("quick actions", () => {
  it("offers the first eight of the catalogue by default", () => {
    expect(defaultActionIds).toEqual(["search", "new-message", "unread", "new-event", "new-task", "new-ticket", "upload", "files"]);
  });

  it("keeps the list's order and drops unknown ids", () => {
    expect(toActions(["dial", "Search", "files", "nope"]).map((a) => [a.id, a.label])).toEqual([
      ["dial", "Nummer wählen"],
      ["files", "Dateien"],
    ]);
  });

  it.each([
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [99999, "99+"],
  ])("shows %s as %s", (count, text) => {
    expect(badgeText(count)).toBe(text);
  });
});
