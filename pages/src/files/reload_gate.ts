// Decides when the file list reloads on native events. A `file-change` burst reloads once, 180 ms
// after its last event; `scan-finished` reloads at once. An event that arrives while a load runs
// is remembered and reloads once when that load ends, so the list never stays stale.

export interface Timers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const browserTimers: Timers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const FILE_CHANGE_DELAY_MS = 180;

export class ReloadGate {
  private loading = false;
  private missed = false;
  private timer: unknown = null;

  constructor(
    private readonly reload: () => void,
    private readonly timers: Timers = browserTimers,
  ) {}

  loadStarted(): void {
    this.loading = true;
  }

  loadEnded(): void {
    this.loading = false;
    if (this.missed) {
      this.missed = false;
      this.reload();
    }
  }

  fileChanged(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.request();
    }, FILE_CHANGE_DELAY_MS);
  }

  scanFinished(): void {
    this.request();
  }

  dispose(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private request(): void {
    if (this.loading) this.missed = true;
    else this.reload();
  }
}
