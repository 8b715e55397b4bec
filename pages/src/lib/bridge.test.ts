import { afterEach, describe, expect, it, vi } from "vitest";

import { invoke, isDesktopApp, listen, subscribe } from "./bridge";

afterEach(() => {
  delete window.bridge;
});

describe("bridge", () => {
  it("is absent outside the desktop app and refuses calls there", async () => {
    expect(isDesktopApp()).toBe(false);
    await expect(invoke("plugin:desktop|info")).rejects.toThrow("not running in the desktop app");
    await expect(listen("tick", () => {})).rejects.toThrow("not running in the desktop app");
  });

  it("passes command and arguments through and returns the reply", async () => {
    const native = vi.fn().mockResolvedValue({ version: "0.13.0" });
    window.bridge = { invoke: native, listen: vi.fn() };
    expect(isDesktopApp()).toBe(true);
    await expect(invoke("plugin:desktop|info", { a: 1 })).resolves.toEqual({ version: "0.13.0" });
    await invoke("plugin:desktop|ping");
    expect(native.mock.calls).toEqual([
      ["plugin:desktop|info", { a: 1 }],
      ["plugin:desktop|ping", {}],
    ]);
  });

  it("rejects with the native error text unchanged", async () => {
    window.bridge = { invoke: vi.fn().mockRejectedValue(new Error("Zugriff verweigert")), listen: vi.fn() };
    await expect(invoke("plugin:files|list")).rejects.toThrow("Zugriff verweigert");
  });

  it("delivers events to the handler and hands back the unsubscribe", async () => {
    const unlisten = vi.fn().mockResolvedValue(undefined);
    let nativeHandler: ((event: { event: string; payload: unknown }) => void) | undefined;
    window.bridge = {
      invoke: vi.fn(),
      listen: vi.fn(async (_event: string, handler: (event: { event: string; payload: unknown }) => void) => {
        nativeHandler = handler;
        return unlisten;
      }),
    };
    const seen: unknown[] = [];
    const stop = await listen<{ n: number }>("tick", (event) => seen.push(event.payload.n));
    nativeHandler?.({ event: "tick", payload: { n: 7 } });
    expect(seen).toEqual([7]);
    await stop();
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it("removes a subscription cancelled before its confirmation as soon as that arrives", async () => {
    const unlisten = vi.fn().mockResolvedValue(undefined);
    let confirm: (stop: () => Promise<unknown>) => void = () => {};
    let nativeHandler: ((event: { event: string; payload: unknown }) => void) | undefined;
    window.bridge = {
      invoke: vi.fn(),
      listen: vi.fn((_event: string, handler: (event: { event: string; payload: unknown }) => void) => {
        nativeHandler = handler;
        return new Promise<() => Promise<unknown>>((resolve) => (confirm = resolve));
      }),
    };
    const seen: unknown[] = [];
    const cancel = subscribe("ball://state", (payload) => seen.push(payload));
    cancel();
    nativeHandler?.({ event: "ball://state", payload: 1 });
    expect(unlisten).not.toHaveBeenCalled();
    confirm(unlisten);
    await vi.waitFor(() => expect(unlisten).toHaveBeenCalledOnce());
    expect(seen).toEqual([]);
  });
});
