// The update window's page: shows what update_state answers, starts or postpones the
// installation and follows it through the phase and progress events until the restart.
import { mascotSvg } from "../mascot/figure";
import { moodDuration, type MoodName } from "../mascot/moods";
import {
  ENTER_GUARD_MS,
  MARK_SIZE,
  WINK_EXTRA_MS,
  answered,
  failureText,
  initialModel,
  installRefused,
  installStarted,
  isBusy,
  keyAction,
  onPhase,
  onProgress,
  preview,
  show,
  viewOf,
  type Model,
  type PhasePayload,
  type ProgressPayload,
  type UpdateState,
} from "./update_model";

export interface UpdateBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  // Resolves once the subscription stands.
  listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<unknown>;
}

export interface Timers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface UpdatePageDeps {
  document: Document;
  // Absent outside the desktop app: the page then shows its preview.
  bridge: UpdateBridge | null;
  search: string;
  now?: () => number;
  timers?: Timers;
}

const browserTimers: Timers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const WINK_MS = moodDuration("wink") + WINK_EXTRA_MS;

export class UpdatePage {
  private model: Model = initialModel;
  private mood: MoodName | null = null;
  private winkTimer: unknown = null;
  private enterAllowedAt = 0;
  private readonly wiring = new AbortController();
  private readonly doc: Document;
  private readonly now: () => number;
  private readonly timers: Timers;

  constructor(private readonly deps: UpdatePageDeps) {
    this.doc = deps.document;
    this.now = deps.now ?? (() => performance.now());
    this.timers = deps.timers ?? browserTimers;
  }

  async start(): Promise<void> {
    const signal = this.wiring.signal;
    this.element("upd-primary").addEventListener("click", () => void this.primary(), { signal });
    this.element("upd-secondary").addEventListener("click", () => void this.dismiss(), { signal });
    this.doc.addEventListener("keydown", (event) => this.onKey(event), { signal });
    this.enterAllowedAt = this.now() + ENTER_GUARD_MS;
    this.doc.defaultView?.addEventListener(
      "focus",
      () => {
        this.enterAllowedAt = this.now() + ENTER_GUARD_MS;
      },
      { signal },
    );

    const bridge = this.deps.bridge;
    if (bridge === null) {
      this.render(preview(this.deps.search));
      return;
    }
    try {
      // Both subscriptions stand before the state is read, so no phase can fall in between.
      await Promise.all([
        bridge.listen<ProgressPayload>("update://progress", (event) => this.onProgress(event.payload)),
        bridge.listen<PhasePayload>("update://phase", (event) => this.onPhase(event.payload)),
      ]);
      const reply = (await bridge.invoke("plugin:updates|update_state")) as UpdateState;
      this.render(answered(this.model, reply));
    } catch (error) {
      console.warn("[update] reading the update state failed", error);
      this.render(show(this.model, "error", failureText(error)));
    }
  }

  async install(): Promise<void> {
    const bridge = this.deps.bridge;
    if (bridge === null) return;
    const next = installStarted(this.model);
    if (next === null) return;
    this.render(next);
    try {
      await bridge.invoke("plugin:updates|update_install");
    } catch (error) {
      this.render(installRefused(this.model, error));
    }
  }

  async dismiss(): Promise<void> {
    const bridge = this.deps.bridge;
    if (bridge === null || isBusy(this.model.state)) return;
    try {
      // The native side closes the window.
      await bridge.invoke("plugin:updates|update_dismiss");
    } catch (error) {
      console.warn("[update] update_dismiss failed", error);
    }
  }

  // Stops handling input and the mood timer.
  dispose(): void {
    this.wiring.abort();
    if (this.winkTimer !== null) this.timers.clear(this.winkTimer);
    this.winkTimer = null;
  }

  private primary(): Promise<void> {
    const action = viewOf(this.model).action;
    if (action === "install") return this.install();
    if (action === "dismiss") return this.dismiss();
    return Promise.resolve();
  }

  // Progress outside a download changes nothing, and must not move the focus either.
  private onProgress(payload: ProgressPayload): void {
    const next = onProgress(this.model, payload);
    if (next !== this.model) this.render(next);
  }

  private onPhase(payload: PhasePayload): void {
    const next = onPhase(this.model, payload);
    if (next === null) console.warn("[update] unknown phase", payload);
    else this.render(next);
  }

  private onKey(event: KeyboardEvent): void {
    const target = event.target;
    const action = keyAction(
      {
        key: event.key,
        handled: event.defaultPrevented,
        composing: event.isComposing || event.keyCode === 229,
        modified: event.metaKey || event.ctrlKey || event.altKey,
        onButton: target instanceof Element && target.closest("button") !== null,
      },
      this.model,
      this.now(),
      this.enterAllowedAt,
    );
    if (action === null) return;
    event.preventDefault();
    void (action === "primary" ? this.primary() : this.dismiss());
  }

  private render(next: Model): void {
    const previous = this.model;
    this.model = next;
    const view = viewOf(next);
    if (next.state !== previous.state || this.mood === null) this.setMood(view.mood);
    this.doc.body.dataset.state = next.state;

    this.element("upd-title").textContent = view.title;
    this.element("upd-lead").textContent = view.lead;

    this.element("upd-notes").textContent = view.notes;
    this.element("upd-date").textContent = view.date;
    this.element("upd-notes-section").hidden = view.notes === "";

    this.element("upd-progress").hidden = view.status === null;
    this.element("upd-status").textContent = view.status ?? "";
    const bar = this.element("upd-bar") as HTMLProgressElement;
    if (view.bar === null) bar.removeAttribute("value");
    else bar.value = view.bar;

    const primary = this.element("upd-primary") as HTMLButtonElement;
    const secondary = this.element("upd-secondary") as HTMLButtonElement;
    primary.textContent = view.primary;
    secondary.textContent = view.secondary ?? "";
    secondary.hidden = view.secondary === null;
    primary.disabled = secondary.disabled = view.locked;

    if (!view.locked) this.element("upd-title").focus({ preventScroll: true });
  }

  private setMood(mood: MoodName | null): void {
    if (mood === this.mood) return;
    if (this.winkTimer !== null) this.timers.clear(this.winkTimer);
    this.winkTimer = null;
    this.mood = mood;
    this.element("upd-mark").innerHTML = mood === null ? "" : mascotSvg(mood, "upd-mark", MARK_SIZE);
    if (mood === "wink") {
      this.winkTimer = this.timers.set(() => {
        this.winkTimer = null;
        this.setMood("idle");
      }, WINK_MS);
    }
  }

  private element(id: string): HTMLElement {
    const found = this.doc.getElementById(id);
    // The markup is the page's own; a missing element is a page bug.
    if (found === null) throw new Error(`update page has no #${id}`);
    return found;
  }
}
