import { describe, expect, it, vi } from "vitest";

import { IconLoader, ThumbnailCache } from "./icon_loader";
import type { FileRecord } from "./native";
import { ReloadGate, type Timers } from "./reload_gate";
import { shownItems, type ShownOptions } from "./shown_items";

// Timers the test advances by hand.
function manualTimers() {
  let now = 0;
  let next = 0;
  const due = new Map<number, { at: number; run: () => void }>();
  const timers: Timers = {
    set: (run, ms) => {
      next += 1;
      due.set(next, { at: now + ms, run });
      return next;
    },
    clear: (handle) => void due.delete(handle as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, timer] of [...due].sort((a, b) => a[1].at - b[1].at)) {
      if (timer.at <= now) {
        due.delete(id);
        timer.run();
      }
    }
  };
  return { timers, advance };
}

describe("reloads on native events", () => {
  it("reloads once, 180 ms after the last of a burst of changes", () => {
    const { timers, advance } = manualTimers();
    const reload = vi.fn();
    const gate = new ReloadGate(reload, timers);
    for (let i = 0; i < 5; i += 1) {
      gate.fileChanged();
      advance(100);
    }
    expect(reload).not.toHaveBeenCalled();
    advance(79);
    expect(reload).not.toHaveBeenCalled();
    advance(1);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      "a change",
      (gate: ReloadGate, advance: (ms: number) => void) => {
        gate.fileChanged();
        advance(180);
      },
    ],
    ["a finished scan", (gate: ReloadGate) => gate.scanFinished()],
  ])("%s during a load reloads once when the load ends", (_name, event) => {
    const { timers, advance } = manualTimers();
    const reload = vi.fn();
    const gate = new ReloadGate(reload, timers);
    gate.loadStarted();
    event(gate, advance);
    event(gate, advance);
    expect(reload).not.toHaveBeenCalled();
    gate.loadEnded();
    expect(reload).toHaveBeenCalledTimes(1);
    gate.loadStarted();
    gate.loadEnded();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("a finished scan reloads at once when no load runs", () => {
    const reload = vi.fn();
    new ReloadGate(reload, manualTimers().timers).scanFinished();
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe("shell icons", () => {
  it("asks in batches of 400, one batch at a time, and each path once", async () => {
    const batches: string[][] = [];
    let release: (() => void) | null = null;
    const invoke = vi.fn((_command: string, args: Record<string, unknown>) => {
      const paths = args.paths as string[];
      batches.push(paths);
      return new Promise<unknown>((resolve) => {
        release = () => resolve(paths.map((path) => ({ path, data_url: path.endsWith("7") ? null : `data:${path}` })));
      });
    });
    const scheduled: (() => void)[] = [];
    const loader = new IconLoader(invoke as never, (run) => scheduled.push(run));
    const got = new Map<string, string | null>();
    for (let i = 0; i < 1000; i += 1) loader.request(`/f/${i}`, (icon) => got.set(`/f/${i}`, icon));
    loader.request("/f/1", () => {});
    expect(scheduled).toHaveLength(1);
    scheduled.shift()?.();
    expect(batches.map((batch) => batch.length)).toEqual([400]);
    await vi.waitFor(() => expect(release).not.toBeNull());
    for (let round = 0; round < 3; round += 1) {
      const settle = release as unknown as () => void;
      release = null;
      settle();
      await vi.waitFor(() => expect(scheduled.length + (round === 2 ? 1 : 0)).toBeGreaterThan(0));
      scheduled.shift()?.();
      if (round < 2) await vi.waitFor(() => expect(release).not.toBeNull());
    }
    expect(batches.map((batch) => batch.length)).toEqual([400, 400, 200]);
    expect(got.size).toBe(1000);
    expect(got.get("/f/3")).toBe("data:/f/3");
    expect(got.get("/f/7")).toBeNull();
    const again = vi.fn();
    loader.request("/f/3", again);
    expect(again).toHaveBeenCalledWith("data:/f/3");
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it("a failed batch falls back to no icon and is not asked again", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const invoke = vi.fn(() => Promise.reject("Failed to load Windows file icons: theme"));
    const loader = new IconLoader(invoke as never, (run) => run());
    const icon = await new Promise((resolve) => loader.request("/a", resolve));
    expect(icon).toBeNull();
    expect(warn).toHaveBeenCalledWith("Windows file icons could not be loaded:", "Failed to load Windows file icons: theme");
    loader.request("/a", () => {});
    expect(invoke).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });
});

describe("thumbnails", () => {
  it("runs at most four requests and reuses a key", async () => {
    const open: (() => void)[] = [];
    const invoke = vi.fn(
      (_command: string, args: Record<string, unknown>) => new Promise<unknown>((resolve) => open.push(() => resolve(`data:${String(args.path)}`))),
    );
    const cache = new ThumbnailCache(invoke as never);
    const requests = [1, 2, 3, 4, 5, 6].map((i) => cache.get(`/p/${i}.jpg`, 10, 100));
    expect(cache.get("/p/1.jpg", 10, 100)).toBe(requests[0]);
    expect(invoke).toHaveBeenCalledTimes(4);
    expect(invoke.mock.calls[0][1]).toEqual({ path: "/p/1.jpg", edge: 192 });
    open.shift()?.();
    await requests[0];
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(5));
    expect(await requests[0]).toBe("data:/p/1.jpg");
    // A changed modification time asks again.
    void cache.get("/p/1.jpg", 10, 101);
    expect(cache.size).toBe(7);
  });

  it("keeps 200 answers, caches failures, and drops the oldest first", async () => {
    const invoke = vi.fn((_c: string, args: Record<string, unknown>) =>
      String(args.path) === "/bad.png" ? Promise.reject("Image is too large for a preview") : Promise.resolve("data:x"),
    );
    const cache = new ThumbnailCache(invoke as never);
    expect(await cache.get("/bad.png", 1, 1)).toBeNull();
    await cache.get("/bad.png", 1, 1);
    expect(invoke).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 200; i += 1) await cache.get(`/i/${i}.png`, 1, 1);
    expect(cache.size).toBe(200);
    await cache.get("/bad.png", 1, 1);
    expect(invoke).toHaveBeenCalledTimes(202);
  });
});

const record = (name: string, extra: Partial<FileRecord> = {}): FileRecord => ({
  id: 0,
  path: `/d/${name}`,
  name,
  hash: null,
  size: 0,
  last_modified: 1000,
  created_at: 0,
  is_directory: false,
  is_hidden: false,
  projects: [],
  tags: [],
  pos_x: null,
  pos_y: null,
  ...extra,
});

describe("shown items", () => {
  const now = 100 * 86_400;
  const items = [
    record("b10.txt", { size: 5, last_modified: now - 3 * 86_400 }),
    record("Ordner", { is_directory: true, last_modified: now - 40 * 86_400 }),
    record(".hidden.png", { is_hidden: true, last_modified: now }),
    record("b9.PNG", { size: 50, last_modified: now - 10 * 86_400 }),
    record("Älter.zip", { size: 50, last_modified: now - 2 * 86_400 }),
    record("a-folder", { is_directory: true, last_modified: now }),
  ];
  const base: ShownOptions = { showHidden: false, searching: false, type: "all", age: "any", sortKey: "default", descending: false, nowSeconds: now };
  const names = (options: Partial<ShownOptions>) => shownItems(items, { ...base, ...options }).map((item) => item.name);

  it.each([
    ["the native order by default, hidden dropped", {}, ["b10.txt", "Ordner", "b9.PNG", "Älter.zip", "a-folder"]],
    ["hidden items when shown", { showHidden: true }, ["b10.txt", "Ordner", ".hidden.png", "b9.PNG", "Älter.zip", "a-folder"]],
    ["filters only while searching", { type: "images", age: "day" }, ["b10.txt", "Ordner", "b9.PNG", "Älter.zip", "a-folder"]],
    ["images while searching", { searching: true, type: "images" }, ["b9.PNG"]],
    ["folders while searching", { searching: true, type: "folders" }, ["Ordner", "a-folder"]],
    ["archives from the last week", { searching: true, type: "archives", age: "week" }, ["Älter.zip"]],
    ["the last month", { searching: true, age: "month" }, ["b10.txt", "b9.PNG", "Älter.zip", "a-folder"]],
    ["names in natural order, folders first", { sortKey: "name" }, ["a-folder", "Ordner", "Älter.zip", "b9.PNG", "b10.txt"]],
    ["names descending, folders still first", { sortKey: "name", descending: true }, ["Ordner", "a-folder", "b10.txt", "b9.PNG", "Älter.zip"]],
    ["size with ties by name", { sortKey: "size" }, ["a-folder", "Ordner", "b10.txt", "Älter.zip", "b9.PNG"]],
    [
      "size descending, ties still by name ascending",
      { sortKey: "size", descending: true },
      ["a-folder", "Ordner", "Älter.zip", "b9.PNG", "b10.txt"],
    ],
    ["type", { sortKey: "type" }, ["a-folder", "Ordner", "b9.PNG", "b10.txt", "Älter.zip"]],
    ["modified", { sortKey: "modified" }, ["Ordner", "a-folder", "b9.PNG", "b10.txt", "Älter.zip"]],
  ] as const)("%s", (_name, options, expected) => {
    expect(names(options as Partial<ShownOptions>)).toEqual(expected);
  });
});
