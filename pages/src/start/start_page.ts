// The start page of the main window: asks the native side to open the portal, shows why when
// it cannot, keeps retrying and offers the local file manager in the meantime.
import { mascotSvg } from "../mascot/figure";
import type { MoodName } from "../mascot/moods";

export type StartState = "connecting" | "offline" | "slow" | "browser";

export const RETRY_MS = 15_000;
export const SLOW_MS = 20_000;

const moodOf: Record<StartState, MoodName> = {
  connecting: "load",
  offline: "sleep",
  slow: "static",
  browser: "static",
};

interface PortalConnectReply {
  ok: boolean;
  portal: string;
  error: string | null;
}

export interface StartPageDeps {
  document: Document;
  // Absent outside the desktop app.
  invoke: ((cmd: string, args?: Record<string, unknown>) => Promise<unknown>) | null;
  search: string;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class StartPage {
  private state: StartState | null = null;
  private mood: MoodName | null = null;
  private inFlight = false;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private slowTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly doc: Document;

  constructor(private readonly deps: StartPageDeps) {
    this.doc = deps.document;
  }

  get current(): StartState | null {
    return this.state;
  }

  start(): void {
    const invoke = this.deps.invoke;
    if (invoke === null) {
      this.setState("browser");
      return;
    }
    for (const button of this.all("[data-retry]")) button.addEventListener("click", () => void this.connect());
    for (const button of this.all("[data-open-files]")) button.addEventListener("click", () => void this.openFiles());
    const view = this.doc.defaultView;
    view?.addEventListener("online", () => void this.connect());
    this.doc.addEventListener("visibilitychange", () => {
      if (this.doc.visibilityState === "visible" && this.state === "offline") void this.connect();
    });
    invoke("plugin:desktop|info").then(
      (info) => {
        const version = (info as { version?: unknown } | null)?.version;
        if (typeof version === "string") for (const span of this.all("[data-version]")) span.textContent = version;
      },
      () => {},
    );
    void this.connect();
  }

  setState(state: StartState): void {
    this.state = state;
    this.doc.body.dataset.state = state;
    const mood = moodOf[state];
    if (mood === this.mood) return;
    this.mood = mood;
    for (const mark of this.all("[data-boot-mark]")) mark.innerHTML = mascotSvg(mood, "boot-mark", 64);
  }

  async connect(): Promise<void> {
    const invoke = this.deps.invoke;
    if (invoke === null || this.inFlight) return;
    this.inFlight = true;
    this.clearTimers();
    this.setState("connecting");
    try {
      const next = new URLSearchParams(this.deps.search).get("next");
      const reply = (await invoke("plugin:desktop|portal_connect", next ? { next } : {})) as PortalConnectReply;
      const host = new URL(reply.portal).host;
      for (const span of this.all("[data-portal-host]")) span.textContent = host;
      if (reply.ok) {
        this.slowTimer = setTimeout(() => {
          this.slowTimer = null;
          this.setState("slow");
        }, SLOW_MS);
      } else {
        this.fail(reply.error ?? "");
      }
    } catch (error) {
      this.fail(messageOf(error));
    } finally {
      this.inFlight = false;
    }
  }

  async openFiles(): Promise<void> {
    if (this.deps.invoke === null) return;
    try {
      await this.deps.invoke("plugin:desktop|open_files");
    } catch (error) {
      const text = error instanceof Error ? error.message : "Der Dateimanager konnte nicht geöffnet werden.";
      for (const note of this.all("[data-files-note]")) note.textContent = text;
    }
  }

  private fail(detail: string): void {
    for (const line of this.all("[data-error]")) line.textContent = detail;
    this.setState("offline");
    this.scheduleRetry();
  }

  private scheduleRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      void this.connect();
    }, RETRY_MS);
  }

  private clearTimers(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    if (this.slowTimer !== null) clearTimeout(this.slowTimer);
    this.retryTimer = this.slowTimer = null;
  }

  private all(selector: string): HTMLElement[] {
    return [...this.doc.querySelectorAll<HTMLElement>(selector)];
  }
}
