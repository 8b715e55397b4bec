import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import markup from "../../update.html?raw";
import { SERVER_TEXT, type UpdateState } from "./update_model";
import { UpdatePage, WINK_MS, type UpdateBridge } from "./update_page";

// The page's own markup, as the program serves it.
const body = markup.slice(markup.indexOf("<body"), markup.indexOf("</body>") + 7);

const release: UpdateState = { phase: "available", current: "0.13.0", version: "0.14.0", notes: "Schneller.", date: "2026-03-07", message: null };

type Outcome = { value: unknown } | { error: unknown } | "hold";

// A command channel that records calls and subscriptions in one log, so their order shows.
function channel(answers: Record<string, Outcome> = {}, listenFailure: unknown = null) {
  const log: string[] = [];
  const handlers = new Map<string, (event: { payload: unknown }) => void>();
  const held: ((outcome: { value: unknown } | { error: unknown }) => void)[] = [];
  const bridge: UpdateBridge = {
    invoke: (cmd) => {
      log.push(cmd);
      const answer = answers[cmd] ?? { value: null };
      if (answer === "hold") return new Promise((resolve, reject) => held.push((o) => ("error" in o ? reject(o.error) : resolve(o.value))));
      return "error" in answer ? Promise.reject(answer.error) : Promise.resolve(answer.value);
    },
    listen: async (event, handler) => {
      await Promise.resolve();
      if (listenFailure !== null && event === "update://phase") throw listenFailure;
      handlers.set(event, handler as (event: { payload: unknown }) => void);
      log.push(`listen ${event}`);
      return () => Promise.resolve();
    },
  };
  const emit = async (event: string, payload: unknown) => {
    handlers.get(event)?.({ payload });
    await vi.advanceTimersByTimeAsync(0);
  };
  return { bridge, log, emit, release: (outcome: { value: unknown } | { error: unknown }) => held.shift()?.(outcome) };
}

const byId = (id: string) => document.getElementById(id) as HTMLElement;
const text = (id: string) => byId(id).textContent;
const shown = (id: string) => !byId(id).hidden;
const state = () => document.body.dataset.state;
const mood = () => document.querySelector("#upd-mark svg")?.getAttribute("data-mood") ?? null;
const buttons = () => ["upd-primary", "upd-secondary"].map((id) => [text(id), shown(id), (byId(id) as HTMLButtonElement).disabled]);
const press = (key: string, target: EventTarget = document.body) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));

let clock = 0;
const started: UpdatePage[] = [];
async function start(bridge: UpdateBridge | null, search = "") {
  const page = new UpdatePage({ document, bridge, search, now: () => clock });
  started.push(page);
  await page.start();
  await vi.advanceTimersByTimeAsync(0);
  return page;
}

beforeEach(() => {
  vi.useFakeTimers();
  clock = 1_000;
  document.body.outerHTML = body;
});
afterEach(() => {
  for (const page of started.splice(0)) page.dispose();
  vi.useRealTimers();
});

describe("update page", () => {
  it("starts as its markup: loading, both buttons with their texts, no mascot", () => {
    expect([state(), mood(), text("upd-title")]).toEqual(["loading", null, ""]);
    expect(buttons()).toEqual([
      ["Jetzt aktualisieren", true, false],
      ["Später", true, false],
    ]);
    expect([shown("upd-notes-section"), shown("upd-progress")]).toEqual([false, false]);
  });

  it("subscribes to both events before it reads the state, and shows the release", async () => {
    const { bridge, log } = channel({ "plugin:updates|update_state": { value: release } });
    await start(bridge);
    expect(log.slice(2)).toEqual(["plugin:updates|update_state"]);
    expect(new Set(log.slice(0, 2))).toEqual(new Set(["listen update://progress", "listen update://phase"]));
    expect([state(), mood(), text("upd-title"), text("upd-lead")]).toEqual([
      "available",
      "wink",
      "Update verfügbar",
      "Version 0.14.0 ist bereit. Du hast 0.13.0.",
    ]);
    expect([shown("upd-notes-section"), text("upd-notes"), text("upd-date"), shown("upd-progress")]).toEqual([
      true,
      "Schneller.",
      "7. März 2026",
      false,
    ]);
    expect(document.activeElement).toBe(byId("upd-title"));
  });

  it.each<[string, ReturnType<typeof channel>, string]>([
    ["a refused subscription", channel({}, new Error("event not allowed")), "event not allowed"],
    ["a refused state", channel({ "plugin:updates|update_state": { error: "not available in window main" } }), "not available in window main"],
    ["a refusal without a text", channel({ "plugin:updates|update_state": { error: null } }), "Das Update ist fehlgeschlagen."],
  ])("shows %s as the failure and offers only to close", async (_, { bridge }, failure) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await start(bridge);
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
    expect([state(), mood(), text("upd-lead")]).toEqual(["error", "error", failure]);
    expect(buttons()).toEqual([
      ["Schliessen", true, false],
      ["", false, false],
    ]);
  });

  it("winks once, then idles; a state change before that cancels the return to idle", async () => {
    const { bridge, emit } = channel({ "plugin:updates|update_state": { value: release } });
    await start(bridge);
    await vi.advanceTimersByTimeAsync(WINK_MS - 1);
    expect(mood()).toBe("wink");
    await vi.advanceTimersByTimeAsync(1);
    expect(mood()).toBe("idle");
    await emit("update://phase", { phase: "error", message: SERVER_TEXT });
    expect(mood()).toBe("error");

    document.body.outerHTML = body;
    const second = channel({ "plugin:updates|update_state": { value: release }, "plugin:updates|update_install": "hold" });
    await start(second.bridge);
    byId("upd-primary").click();
    await vi.advanceTimersByTimeAsync(WINK_MS * 2);
    expect(mood()).toBe("load");
  });

  it("installs: locks the buttons, follows progress and phases, and ignores Escape while busy", async () => {
    const { bridge, log, emit } = channel({ "plugin:updates|update_state": { value: release } });
    await start(bridge);
    byId("upd-primary").click();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.at(-1)).toBe("plugin:updates|update_install");
    expect([state(), mood(), text("upd-status"), byId("upd-bar").hasAttribute("value"), shown("upd-progress")]).toEqual([
      "downloading",
      "load",
      "Wird heruntergeladen …",
      false,
      true,
    ]);
    expect(buttons()).toEqual([
      ["Jetzt aktualisieren", true, true],
      ["Später", true, true],
    ]);

    await emit("update://phase", { phase: "downloading", message: null });
    await emit("update://progress", { downloaded: 512, total: 1024 });
    expect([text("upd-status"), (byId("upd-bar") as HTMLProgressElement).value]).toEqual(["Wird heruntergeladen … 50 %", 50]);
    await emit("update://progress", { downloaded: 600, total: null });
    expect([text("upd-status"), byId("upd-bar").hasAttribute("value")]).toEqual(["Wird heruntergeladen …", false]);

    press("Escape");
    byId("upd-secondary").click();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.filter((cmd) => cmd === "plugin:updates|update_dismiss")).toEqual([]);

    await emit("update://progress", { downloaded: 1024, total: 1024 });
    await emit("update://phase", { phase: "installing", message: null });
    expect([state(), text("upd-status"), byId("upd-bar").hasAttribute("value")]).toEqual(["installing", "Wird installiert …", false]);
    await emit("update://phase", { phase: "restarting", message: null });
    expect([state(), text("upd-status"), mood()]).toEqual(["restarting", "Diver startet neu …", "load"]);
    expect(log.filter((cmd) => cmd === "plugin:updates|update_install")).toHaveLength(1);
  });

  it("after a failed installation offers to try again, and trying again installs anew", async () => {
    const { bridge, log, emit } = channel({ "plugin:updates|update_state": { value: release } });
    await start(bridge);
    byId("upd-primary").click();
    await emit("update://phase", { phase: "error", message: SERVER_TEXT });
    expect([state(), text("upd-lead"), shown("upd-progress"), shown("upd-notes-section")]).toEqual(["error", SERVER_TEXT, false, false]);
    expect(buttons()).toEqual([
      ["Erneut versuchen", true, false],
      ["Schliessen", true, false],
    ]);
    expect(document.activeElement).toBe(byId("upd-title"));
    // A late progress event leaves the focus where the user put it.
    byId("upd-secondary").focus();
    await emit("update://progress", { downloaded: 2, total: 2 });
    expect([document.activeElement, shown("upd-progress")]).toEqual([byId("upd-secondary"), false]);
    byId("upd-primary").click();
    await vi.advanceTimersByTimeAsync(0);
    expect(state()).toBe("downloading");
    expect(log.filter((cmd) => cmd === "plugin:updates|update_install")).toHaveLength(2);
  });

  it("a refused installation shows its text with only the close button, which dismisses", async () => {
    const { bridge, log } = channel({
      "plugin:updates|update_state": { value: release },
      "plugin:updates|update_install": { error: new Error("Das Update wird bereits installiert.") },
    });
    await start(bridge);
    byId("upd-primary").click();
    await vi.advanceTimersByTimeAsync(0);
    expect([state(), text("upd-lead")]).toEqual(["error", "Das Update wird bereits installiert."]);
    expect(buttons()).toEqual([
      ["Schliessen", true, false],
      ["", false, false],
    ]);
    byId("upd-primary").click();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.slice(-2)).toEqual(["plugin:updates|update_install", "plugin:updates|update_dismiss"]);
  });

  it("Enter acts only 700 ms after the start or the last focus, and never from a button", async () => {
    const { bridge, log } = channel({ "plugin:updates|update_state": { value: { ...release, phase: "latest", version: null } } });
    await start(bridge);
    const dismisses = () => log.filter((cmd) => cmd === "plugin:updates|update_dismiss").length;
    clock += 699;
    press("Enter");
    expect(dismisses()).toBe(0);
    clock += 1;
    press("Enter");
    expect(dismisses()).toBe(1);
    window.dispatchEvent(new FocusEvent("focus"));
    clock += 500;
    press("Enter");
    expect(dismisses()).toBe(1);
    clock += 200;
    press("Enter", byId("upd-primary"));
    expect(dismisses()).toBe(1);
    press("Enter");
    expect(dismisses()).toBe(2);
  });

  it("a failed dismiss is only logged", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { bridge } = channel({ "plugin:updates|update_state": { value: release }, "plugin:updates|update_dismiss": { error: "gone" } });
    await start(bridge);
    byId("upd-secondary").click();
    await vi.advanceTimersByTimeAsync(0);
    expect(state()).toBe("available");
    expect(warn).toHaveBeenCalledWith("[update] update_dismiss failed", "gone");
    warn.mockRestore();
  });

  it("outside the program shows the chosen preview and sends nothing", async () => {
    await start(null, "?state=downloading&progress=64");
    expect([state(), text("upd-status"), (byId("upd-bar") as HTMLProgressElement).value, mood()]).toEqual([
      "downloading",
      "Wird heruntergeladen … 64 %",
      64,
      "load",
    ]);
    document.body.outerHTML = body;
    await start(null, "?state=error-retry");
    byId("upd-primary").click();
    press("Escape");
    await vi.advanceTimersByTimeAsync(0);
    expect([state(), text("upd-lead")]).toEqual(["error", "Das Update konnte nicht installiert werden."]);
  });
});
