import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import markup from "../../index.html?raw";
import { StartPage } from "./start_page";

// The page's own markup, as the program serves it.
const body = markup.slice(markup.indexOf("<body"), markup.indexOf("</body>") + 7);

type Reply = { ok: boolean; portal: string; error: string | null };
const offline: Reply = { ok: false, portal: "https://portal.diver.example", error: "portal.diver.example ist nicht erreichbar (refused)" };
const online: Reply = { ok: true, portal: "https://portal.diver.example", error: null };

// A command channel whose portal_connect calls wait until the test answers them.
function channel() {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const answers: ((reply: unknown, failure?: unknown) => void)[] = [];
  let filesFailure: unknown = null;
  const invoke = vi.fn((cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    if (cmd === "plugin:desktop|info") return Promise.resolve({ version: "0.13.0" });
    if (cmd === "plugin:desktop|open_files") return filesFailure === null ? Promise.resolve(null) : Promise.reject(filesFailure);
    return new Promise((resolvePromise, reject) =>
      answers.push((reply, failure) => (failure === undefined ? resolvePromise(reply) : reject(failure))),
    );
  });
  const connects = () => calls.filter(([cmd]) => cmd === "plugin:desktop|portal_connect");
  const answer = async (reply: unknown, failure?: unknown) => {
    answers.shift()?.(reply, failure);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { invoke, calls, connects, answer, failOpenFiles: (e: unknown) => (filesFailure = e) };
}

const text = (selector: string) => document.querySelector(selector)?.textContent;
const state = () => document.body.dataset.state;
const mood = () => document.querySelector("[data-boot-mark] svg")?.getAttribute("data-mood");
const click = (selector: string) => (document.querySelector(selector) as HTMLElement).click();

function start(search = "", bridge: ReturnType<typeof channel> | null = channel()) {
  const page = new StartPage({ document, invoke: bridge?.invoke ?? null, search });
  page.start();
  return bridge as ReturnType<typeof channel>;
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.outerHTML = body;
});
afterEach(() => {
  vi.useRealTimers();
});

describe("start page", () => {
  it("starts connecting in its markup", () => {
    expect(state()).toBe("connecting");
  });

  it("outside the app only says what it is, with a still mascot and no version", async () => {
    start("", null);
    await vi.advanceTimersByTimeAsync(60_000);
    expect([state(), mood(), text("[data-version]")]).toEqual(["browser", "static", ""]);
  });

  it("connects, shows the version, and on a failed attempt goes offline and retries after 15 s", async () => {
    const bridge = start();
    await vi.advanceTimersByTimeAsync(0);
    expect([state(), mood(), text("[data-version]")]).toEqual(["connecting", "load", "0.13.0"]);
    await bridge.answer(offline);
    expect([state(), mood(), text("[data-error]")]).toEqual(["offline", "sleep", offline.error]);
    expect([...document.querySelectorAll("[data-portal-host]")].map((e) => e.textContent)).toEqual(["portal.diver.example", "portal.diver.example"]);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(bridge.connects()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect([bridge.connects().length, state()]).toEqual([2, "connecting"]);
  });

  it.each<[string, unknown, string]>([
    ["a rejected call", new Error("invalid path"), "invalid path"],
    ["a rejected call without an error object", "kaputt", "kaputt"],
  ])("shows %s as the detail line", async (_, failure, detail) => {
    const bridge = start();
    await bridge.answer(null, failure);
    expect([state(), text("[data-error]")]).toEqual(["offline", detail]);
  });

  it("goes offline when the reply names no valid portal address, and empties a null error", async () => {
    const bridge = start();
    await bridge.answer({ ok: true, portal: "not an address", error: null });
    expect(state()).toBe("offline");
    expect(text("[data-error]")).not.toBe("");
    click("[data-retry]");
    await bridge.answer({ ...offline, error: null });
    expect(text("[data-error]")).toBe("");
  });

  it("starts no second attempt while one is in flight, whatever asks", async () => {
    const bridge = start();
    click("[data-retry]");
    window.dispatchEvent(new Event("online"));
    window.dispatchEvent(new Event("online"));
    expect(bridge.connects()).toHaveLength(1);
    await bridge.answer(offline);
    window.dispatchEvent(new Event("online"));
    window.dispatchEvent(new Event("online"));
    expect(bridge.connects()).toHaveLength(2);
    await bridge.answer(offline);
    // The earlier retry was cancelled by the new attempt: only one is pending.
    await vi.advanceTimersByTimeAsync(15_000);
    expect(bridge.connects()).toHaveLength(3);
  });

  it("becomes slow 20 s after an accepted connection, and then only the button or going online retries", async () => {
    const bridge = start();
    await bridge.answer(online);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(state()).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1);
    expect([state(), mood()]).toEqual(["slow", "static"]);
    document.dispatchEvent(new Event("visibilitychange"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.connects()).toHaveLength(1);
    click("[data-retry]");
    expect([bridge.connects().length, state()]).toEqual([2, "connecting"]);
  });

  it("connects when the page becomes visible while offline", async () => {
    const bridge = start();
    await bridge.answer(offline);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(bridge.connects()).toHaveLength(2);
  });

  it.each([
    ["", {}],
    ["?next=", {}],
    ["?next=%2Fchat%3Fx%3D1", { next: "/chat?x=1" }],
    ["?next=chat", { next: "chat" }],
  ])("passes the query %s as %o", (search, args) => {
    const bridge = start(search);
    expect(bridge.connects()[0][1]).toEqual(args);
  });

  it("opens the local files, and says why when that fails", async () => {
    const bridge = start();
    await bridge.answer(offline);
    const note = text("[data-files-note]");
    click("[data-open-files]");
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls.at(-1)).toEqual(["plugin:desktop|open_files", undefined]);
    expect(text("[data-files-note]")).toBe(note);
    bridge.failOpenFiles(new Error("not available in window main"));
    click("[data-open-files]");
    await vi.advanceTimersByTimeAsync(0);
    expect(text("[data-files-note]")).toBe("not available in window main");
    bridge.failOpenFiles({ code: 1 });
    click("[data-open-files]");
    await vi.advanceTimersByTimeAsync(0);
    expect(text("[data-files-note]")).toBe("Der Dateimanager konnte nicht geöffnet werden.");
  });
});
