// The change-driven reload of the overview pages: a burst of file changes or a return of the
// window's focus reloads once, a delay after the last of them; a visit of the new-files page
// reloads at once.
import { useEffect, useRef } from "react";

import { onNativeEvent } from "../native";
import { browserTimers, type Timers } from "../reload_gate";
import type { KeyValueStore } from "../settings";

export const NEW_FILES_SEEN = "files-system:new-files-seen";
export const SEEN_KEY = "filesSystem.newFilesSeenAt";

export const RELOAD_DELAY_MS = { newFiles: 1500, volume: 4000, cleanup: 3000 } as const;

export class ChangeReload {
  private timer: unknown = null;

  constructor(
    private readonly reload: () => void,
    private readonly delayMs: number,
    private readonly timers: Timers = browserTimers,
  ) {}

  changed(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.reload();
    }, this.delayMs);
  }

  now(): void {
    this.dispose();
    this.reload();
  }

  dispose(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}

// Subscribes `reload` to file changes, the window's focus and the new-files signal.
export function useChangeReload(delayMs: number, reload: () => void): void {
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    const gate = new ChangeReload(() => latest.current(), delayMs);
    const stop = onNativeEvent(
      "file-change",
      () => gate.changed(),
      (error) => console.error("Failed to subscribe to file changes:", error),
    );
    const onFocus = () => gate.changed();
    const onSeen = () => gate.now();
    window.addEventListener("focus", onFocus);
    window.addEventListener(NEW_FILES_SEEN, onSeen);
    return () => {
      stop();
      window.removeEventListener("focus", onFocus);
      window.removeEventListener(NEW_FILES_SEEN, onSeen);
      gate.dispose();
    };
  }, [delayMs]);
}

// The last visit of the new-files page; without a readable one, a day ago.
export function readSeenAt(store: KeyValueStore, nowSeconds: number): number {
  const value = Number(store.getItem(SEEN_KEY));
  return Number.isFinite(value) && value > 0 ? value : nowSeconds - 86_400;
}

export function markSeen(store: KeyValueStore, nowSeconds: number): void {
  store.setItem(SEEN_KEY, String(nowSeconds));
  window.dispatchEvent(new Event(NEW_FILES_SEEN));
}
