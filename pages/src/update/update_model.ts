// What the update window shows, as plain values: the page state that the native answers and
// events lead to, and the view of each state. The page applies the view to its markup.
import type { MoodName } from "../mascot/moods";

export type PageState = "loading" | "available" | "downloading" | "installing" | "restarting" | "latest" | "error";

// The reply of update_state.
export interface UpdateState {
  phase: string;
  current: string | null;
  version: string | null;
  notes: string | null;
  date: string | null;
  message: string | null;
}

// The payloads of "update://phase" and "update://progress".
export interface PhasePayload {
  phase: string;
  message: string | null;
}

export interface ProgressPayload {
  downloaded: number;
  total: number | null;
}

export const NOTES_LIMIT = 4000;
export const ENTER_GUARD_MS = 700;
export const MARK_SIZE = 44;
export const WINK_EXTRA_MS = 200;

export const FAILED_TEXT = "Das Update ist fehlgeschlagen.";
export const SERVER_TEXT =
  "Der Update-Server ist nicht erreichbar oder hat unerwartet geantwortet. Prüfe deine Internetverbindung und versuche es erneut.";
export const INSTALL_FAILED_TEXT = "Das Update konnte nicht installiert werden.";

const DOWNLOADING_TEXT = "Wird heruntergeladen …";

export type Action = "install" | "dismiss";

// Everything the page needs to know between two renders.
export interface Model {
  state: PageState;
  known: UpdateState | null;
  // The failure text shown in "error".
  message: string | null;
  // The download percent, or null while the size is unknown (the bar is then indeterminate).
  percent: number | null;
}

export const initialModel: Model = { state: "loading", known: null, message: null, percent: null };

export interface View {
  title: string;
  lead: string;
  primary: string;
  secondary: string | null;
  // The status line; null hides the progress area.
  status: string | null;
  // The bar's value, null for an indeterminate bar.
  bar: number | null;
  locked: boolean;
  // Notes and date; empty notes hide the notes section.
  notes: string;
  date: string;
  // The primary button's action; none while the page is still loading.
  action: Action | null;
  mood: MoodName | null;
}

const busyStates: ReadonlySet<PageState> = new Set(["downloading", "installing", "restarting"]);

export function isBusy(state: PageState): boolean {
  return busyStates.has(state);
}

export function moodOf(state: PageState): MoodName | null {
  switch (state) {
    case "available":
      return "wink";
    case "downloading":
    case "installing":
    case "restarting":
      return "load";
    case "latest":
      return "happy";
    case "error":
      return "error";
    case "loading":
      return null;
  }
}

// The first NOTES_LIMIT UTF-16 units, without leaving half of a surrogate pair at the cut.
export function capNotes(notes: string): string {
  if (notes.length <= NOTES_LIMIT) return notes;
  const last = notes.charCodeAt(NOTES_LIMIT - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? NOTES_LIMIT - 1 : NOTES_LIMIT;
  return notes.slice(0, end);
}

const dateFormat = new Intl.DateTimeFormat("de-CH", { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" });

// "2026-10-22" → "22. Oktober 2026"; anything unreadable gives an empty text. A day the month
// does not have is unreadable too, rather than rolled over into the next month.
export function formatReleaseDate(date: string | null | undefined): string {
  if (typeof date !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(date)) return "";
  const instant = new Date(`${date}T00:00:00Z`);
  if (Number.isNaN(instant.getTime()) || instant.toISOString().slice(0, 10) !== date) return "";
  return dateFormat.format(instant);
}

// percent = floor(downloaded / total × 100) within 0–100; null when the size is unknown.
export function progressPercent(downloaded: unknown, total: unknown): number | null {
  if (typeof total !== "number" || !(total > 0) || typeof downloaded !== "number" || !Number.isFinite(downloaded)) return null;
  return Math.min(100, Math.max(0, Math.floor((downloaded / total) * 100)));
}

export function downloadStatus(percent: number | null): string {
  return percent === null ? DOWNLOADING_TEXT : `${DOWNLOADING_TEXT} ${percent} %`;
}

// The text of a rejected call: the rejection when it is a non-empty text, else an error
// object's message, else the generic failure text.
export function failureText(error: unknown): string {
  if (typeof error === "string" && error !== "") return error;
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return FAILED_TEXT;
}

const text = (value: string | null | undefined) => (typeof value === "string" ? value : "");

export function viewOf(model: Model): View {
  const { state, known } = model;
  const hasVersion = typeof known?.version === "string";
  const release = {
    title: "Update verfügbar",
    lead: `Version ${text(known?.version)} ist bereit. Du hast ${text(known?.current)}.`,
    primary: "Jetzt aktualisieren",
    secondary: "Später" as string | null,
    bar: null as number | null,
    notes: typeof known?.notes === "string" ? capNotes(known.notes) : "",
  };
  const withDate = <T extends { notes: string }>(view: T) => ({ ...view, date: view.notes === "" ? "" : formatReleaseDate(known?.date) });
  const mood = moodOf(state);
  switch (state) {
    case "available":
      return withDate({ ...release, status: null, locked: false, action: "install", mood });
    case "downloading":
      return withDate({ ...release, status: downloadStatus(model.percent), bar: model.percent, locked: true, action: "dismiss", mood });
    case "installing":
      return withDate({ ...release, status: "Wird installiert …", locked: true, action: "dismiss", mood });
    case "restarting":
      return withDate({ ...release, status: "Diver startet neu …", locked: true, action: "dismiss", mood });
    case "latest":
      return {
        title: "Alles aktuell",
        lead: `Du hast die neueste Version (${text(known?.current)}).`,
        primary: "OK",
        secondary: null,
        status: null,
        bar: null,
        locked: false,
        notes: "",
        date: "",
        action: "dismiss",
        mood,
      };
    case "error":
      return {
        title: "Update nicht möglich",
        lead: model.message ?? FAILED_TEXT,
        primary: hasVersion ? "Erneut versuchen" : "Schliessen",
        secondary: hasVersion ? "Schliessen" : null,
        status: null,
        bar: null,
        locked: false,
        notes: "",
        date: "",
        action: hasVersion ? "install" : "dismiss",
        mood,
      };
    case "loading":
      // The markup's own start: its button texts stay, the buttons do nothing.
      return {
        title: "",
        lead: "",
        primary: "Jetzt aktualisieren",
        secondary: "Später",
        status: null,
        bar: null,
        locked: false,
        notes: "",
        date: "",
        action: null,
        mood,
      };
  }
}

// Shows a state. Entering "downloading" starts with an unknown size; the failure text is kept
// only for "error".
export function show(model: Model, state: PageState, message: string | null = null): Model {
  const percent = state === "downloading" && model.state === "downloading" ? model.percent : null;
  return { ...model, state, percent, message: state === "error" ? (message ?? FAILED_TEXT) : null };
}

const answeredStates: Record<string, PageState> = { available: "available", latest: "latest", error: "error" };

// The answer of update_state becomes the known state; its phase is shown with its message.
export function answered(model: Model, reply: UpdateState): Model {
  if (typeof reply !== "object" || reply === null) return show(model, "error", FAILED_TEXT);
  const state = answeredStates[reply.phase];
  if (state === undefined) return show({ ...model, known: reply }, "error", FAILED_TEXT);
  return show({ ...model, known: reply }, state, reply.message);
}

const phaseStates: Record<string, PageState> = {
  downloading: "downloading",
  installing: "installing",
  restarting: "restarting",
  error: "error",
};

// A phase event; null for a phase the page does not know (the model stays as it is).
export function onPhase(model: Model, payload: PhasePayload): Model | null {
  const state = phaseStates[payload?.phase];
  if (state === undefined) return null;
  const message = typeof payload.message === "string" && payload.message !== "" ? payload.message : FAILED_TEXT;
  return show(model, state, state === "error" ? message : null);
}

// A progress event counts only while a download is shown.
export function onProgress(model: Model, payload: ProgressPayload): Model {
  if (model.state !== "downloading") return model;
  return { ...model, percent: progressPercent(payload?.downloaded, payload?.total) };
}

// The install action: refused while busy, else a download with an unknown size until the
// first progress event.
export function installStarted(model: Model): Model | null {
  if (isBusy(model.state)) return null;
  return { ...show(model, "downloading"), percent: null };
}

// A refused update_install: the version is forgotten, so the error offers only to close.
export function installRefused(model: Model, error: unknown): Model {
  const known = model.known === null ? null : { ...model.known, version: null };
  return show({ ...model, known }, "error", failureText(error));
}

export type Key = {
  key: string;
  handled: boolean;
  composing: boolean;
  modified: boolean;
  onButton: boolean;
};

// What a key press does: Escape dismisses unless busy; Enter runs the primary action unless a
// button has the focus (it acts itself), the primary button is locked or the guard has not passed.
export function keyAction(key: Key, model: Model, now: number, enterAllowedAt: number): "primary" | "dismiss" | null {
  if (key.handled || key.composing || key.modified) return null;
  const view = viewOf(model);
  if (key.key === "Escape") return isBusy(model.state) ? null : "dismiss";
  if (key.key === "Enter") {
    if (key.onButton || view.locked || now < enterAllowedAt || view.action === null) return null;
    return "primary";
  }
  return null;
}

// The sample release the page shows outside the program.
export const sampleState: UpdateState = {
  phase: "available",
  current: "0.8.0",
  version: "0.8.1",
  notes: [
    "Die Dateiansicht lädt grosse Ordner spürbar schneller.",
    "Neu: Dateien lassen sich per Tastenkürzel umbenennen.",
    "Die Suche findet jetzt auch Treffer in PDF-Dokumenten.",
    "Benachrichtigungen fassen mehrere Nachrichten zusammen.",
    "Der Kugel-Assistent merkt sich seine Position pro Bildschirm.",
    "Diverse kleine Fehler wurden behoben.",
  ].join("\n"),
  date: "2026-10-22",
  message: null,
};

const cleared = (state: UpdateState): UpdateState => ({ ...state, version: null, notes: null, date: null });

// The preview outside the program, chosen by the query parameters "state" and "progress".
export function preview(search: string): Model {
  const params = new URLSearchParams(search);
  const base: Model = { ...initialModel, known: sampleState };
  switch (params.get("state") ?? "available") {
    case "downloading": {
      const progress = Number(params.get("progress") ?? "42");
      return onProgress(show(base, "downloading"), { downloaded: Number.isFinite(progress) ? progress : 42, total: 100 });
    }
    case "installing":
      return show(base, "installing");
    case "restarting":
      return show(base, "restarting");
    case "latest":
      return show({ ...base, known: cleared(sampleState) }, "latest");
    case "error":
      return show({ ...base, known: cleared(sampleState) }, "error", SERVER_TEXT);
    case "error-retry":
      return show(base, "error", INSTALL_FAILED_TEXT);
    default:
      return show(base, "available");
  }
}
