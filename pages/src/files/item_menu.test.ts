import { describe, expect, it } from "vitest";

import { menuEntries, type MenuContext } from "./item_menu";
import { menuTargets } from "./ItemMenuContent";
import type { FileRecord } from "./native";

const file = (name: string): FileRecord => ({
  id: 0,
  path: `/home/anna/${name}`,
  name,
  hash: null,
  size: 10,
  last_modified: 0,
  created_at: 0,
  is_directory: false,
  is_hidden: false,
  projects: [],
  tags: [],
  pos_x: null,
  pos_y: null,
});
const context: MenuContext = { platform: "windows", busy: false, clipboardEmpty: true, favorites: [], available: () => true };
const labels = (count: number) => {
  const targets = Array.from({ length: count }, (_, index) => file(`datei-${index}.txt`));
  return Object.fromEntries(menuEntries(targets[0], targets, context).map((entry) => [entry.id, entry.label]));
};

describe("item menu", () => {
  // Counts are written as the page writes numbers.
  it.each([
    [2, "2 Objekte"],
    [1000, "1.000 Objekte"],
    [12345, "12.345 Objekte"],
  ])("names a selection of %s items %s", (count, text) => {
    const entries = labels(count);
    expect(entries.copy).toBe(`${text} kopieren`);
    expect(entries.cut).toBe(`${text} ausschneiden`);
    expect(entries["batch-rename"]).toBe(`${text} umbenennen…`);
    expect(entries.delete).toBe(`${text} in den Papierkorb legen…`);
  });

  it("acts on the whole selection, drawn or not, when the item belongs to it, else on the item alone", () => {
    const all = Array.from({ length: 1000 }, (_, index) => file(`datei-${index}.txt`));
    const selected = new Set(all.map((item) => item.path));
    expect(menuTargets(all[5], selected, all)).toHaveLength(1000);
    const outside = file("andere.txt");
    expect(menuTargets(outside, selected, all)).toEqual([outside]);
    expect(menuTargets(null, selected, all)).toEqual([]);
  });
});
