import { describe, expect, it } from "vitest";

import {
  FAILED_TEXT,
  INSTALL_FAILED_TEXT,
  NOTES_LIMIT,
  SERVER_TEXT,
  answered,
  capNotes,
  failureText,
  formatReleaseDate,
  initialModel,
  installRefused,
  installStarted,
  keyAction,
  onPhase,
  onProgress,
  preview,
  progressPercent,
  sampleState,
  viewOf,
  type Key,
  type Model,
  type PhasePayload,
  type ProgressPayload,
  type UpdateState,
  type View,
} from "./update_model";

const SIGNATURE_TEXT = "Die Signatur des Updates konnte nicht bestätigt werden. Aus Sicherheitsgründen wurde nichts installiert.";

const release: UpdateState = {
  phase: "available",
  current: "0.13.0",
  version: "0.14.0",
  notes: "Schneller.\nSchöner.",
  date: "2026-03-07",
  message: null,
};
const latest: UpdateState = { phase: "latest", current: "0.13.0", version: null, notes: null, date: null, message: null };

type Step = { answer: UpdateState } | { phase: PhasePayload } | { progress: ProgressPayload } | { install: true } | { refused: unknown };

function run(steps: Step[]): Model {
  let model = initialModel;
  for (const step of steps) {
    if ("answer" in step) model = answered(model, step.answer);
    else if ("phase" in step) model = onPhase(model, step.phase) ?? model;
    else if ("progress" in step) model = onProgress(model, step.progress);
    else if ("install" in step) model = installStarted(model) ?? model;
    else model = installRefused(model, step.refused);
  }
  return model;
}

const lead = "Version 0.14.0 ist bereit. Du hast 0.13.0.";
const releaseView = {
  title: "Update verfügbar",
  lead,
  primary: "Jetzt aktualisieren",
  secondary: "Später",
  notes: release.notes as string,
  date: "7. März 2026",
};
const errorWithRetry = (text: string): Partial<View> => ({
  title: "Update nicht möglich",
  lead: text,
  primary: "Erneut versuchen",
  secondary: "Schliessen",
  status: null,
  locked: false,
  notes: "",
  date: "",
  action: "install",
  mood: "error",
});
const errorCloseOnly = (text: string): Partial<View> => ({ ...errorWithRetry(text), primary: "Schliessen", secondary: null, action: "dismiss" });

describe("what the page shows after each sequence of answers and events", () => {
  const downloadingAt = (percent: number | null): Partial<View> => ({
    ...releaseView,
    status: percent === null ? "Wird heruntergeladen …" : `Wird heruntergeladen … ${percent} %`,
    bar: percent,
    locked: true,
    mood: "load",
  });
  const cases: [string, Step[], string, Partial<View>][] = [
    [
      "the markup's start",
      [],
      "loading",
      { title: "", lead: "", primary: "Jetzt aktualisieren", secondary: "Später", action: null, mood: null, locked: false },
    ],
    ["a release", [{ answer: release }], "available", { ...releaseView, status: null, locked: false, action: "install", mood: "wink" }],
    [
      "up to date",
      [{ answer: latest }],
      "latest",
      {
        title: "Alles aktuell",
        lead: "Du hast die neueste Version (0.13.0).",
        primary: "OK",
        secondary: null,
        status: null,
        notes: "",
        date: "",
        action: "dismiss",
        mood: "happy",
      },
    ],
    ["a failed check without a release", [{ answer: { ...latest, phase: "error", message: SERVER_TEXT } }], "error", errorCloseOnly(SERVER_TEXT)],
    [
      "a failed installation with the release kept",
      [{ answer: { ...release, phase: "error", message: SIGNATURE_TEXT } }],
      "error",
      errorWithRetry(SIGNATURE_TEXT),
    ],
    ["an error answer without its text", [{ answer: { ...latest, phase: "error" } }], "error", errorCloseOnly(FAILED_TEXT)],
    ["an answer of a phase the page does not know", [{ answer: { ...release, phase: "checking" } }], "error", errorWithRetry(FAILED_TEXT)],
    ["install before any event", [{ answer: release }, { install: true }], "downloading", { ...downloadingAt(null), action: "dismiss" }],
    [
      "half of the package",
      [{ answer: release }, { install: true }, { phase: { phase: "downloading", message: null } }, { progress: { downloaded: 512, total: 1024 } }],
      "downloading",
      downloadingAt(50),
    ],
    [
      "a third of three bytes drops the fraction",
      [{ answer: release }, { install: true }, { progress: { downloaded: 1, total: 3 } }],
      "downloading",
      downloadingAt(33),
    ],
    [
      "a download without a size",
      [{ answer: release }, { install: true }, { progress: { downloaded: 4096, total: null } }],
      "downloading",
      downloadingAt(null),
    ],
    ["a size of 0", [{ answer: release }, { install: true }, { progress: { downloaded: 10, total: 0 } }], "downloading", downloadingAt(null)],
    [
      "the size known, then lost again",
      [{ answer: release }, { install: true }, { progress: { downloaded: 5, total: 10 } }, { progress: { downloaded: 6, total: null } }],
      "downloading",
      downloadingAt(null),
    ],
    [
      "more received than announced",
      [{ answer: release }, { install: true }, { progress: { downloaded: 3000, total: 1024 } }],
      "downloading",
      downloadingAt(100),
    ],
    [
      "a repeated downloading phase keeps the percent",
      [{ answer: release }, { install: true }, { progress: { downloaded: 3, total: 4 } }, { phase: { phase: "downloading", message: null } }],
      "downloading",
      downloadingAt(75),
    ],
    [
      "verifying",
      [{ answer: release }, { install: true }, { progress: { downloaded: 8, total: 8 } }, { phase: { phase: "installing", message: null } }],
      "installing",
      { ...releaseView, status: "Wird installiert …", bar: null, locked: true, mood: "load" },
    ],
    [
      "a progress event after the download is ignored",
      [{ answer: release }, { install: true }, { phase: { phase: "installing", message: null } }, { progress: { downloaded: 1, total: 2 } }],
      "installing",
      { status: "Wird installiert …", bar: null },
    ],
    [
      "restarting",
      [{ answer: release }, { install: true }, { phase: { phase: "installing", message: null } }, { phase: { phase: "restarting", message: null } }],
      "restarting",
      { ...releaseView, status: "Diver startet neu …", bar: null, locked: true, mood: "load" },
    ],
    [
      "a failed download offers to try again",
      [{ answer: release }, { install: true }, { progress: { downloaded: 1, total: 2 } }, { phase: { phase: "error", message: SERVER_TEXT } }],
      "error",
      errorWithRetry(SERVER_TEXT),
    ],
    [
      "an error phase without its text",
      [{ answer: release }, { install: true }, { phase: { phase: "error", message: null } }],
      "error",
      errorWithRetry(FAILED_TEXT),
    ],
    [
      "trying again starts a new download without the old percent",
      [
        { answer: release },
        { install: true },
        { progress: { downloaded: 9, total: 10 } },
        { phase: { phase: "error", message: SERVER_TEXT } },
        { install: true },
      ],
      "downloading",
      downloadingAt(null),
    ],
    [
      "a refused installation forgets the version",
      [{ answer: release }, { install: true }, { refused: new Error("Das Update wird bereits installiert.") }],
      "error",
      errorCloseOnly("Das Update wird bereits installiert."),
    ],
    [
      "install while busy changes nothing",
      [{ answer: release }, { install: true }, { phase: { phase: "installing", message: null } }, { install: true }],
      "installing",
      { status: "Wird installiert …" },
    ],
    [
      "a progress event before any download is ignored",
      [{ answer: release }, { progress: { downloaded: 1, total: 2 } }],
      "available",
      { status: null, bar: null },
    ],
    ["an unknown phase changes nothing", [{ answer: release }, { phase: { phase: "paused", message: "x" } }], "available", { status: null }],
  ];

  it.each(cases)("%s", (_, steps, state, expected) => {
    const model = run(steps);
    expect(model.state).toBe(state);
    expect(viewOf(model)).toMatchObject(expected);
  });
});

describe("notes", () => {
  it.each<[string, string | null, string, string]>([
    ["shown with their line breaks and the date", "Eins\nZwei", "Eins\nZwei", "7. März 2026"],
    ["absent, which hides the date too", null, "", ""],
    ["of 5000 characters cut to the first 4000", "a".repeat(5000), "a".repeat(NOTES_LIMIT), "7. März 2026"],
  ])("%s", (_, notes, shown, date) => {
    const view = viewOf(answered(initialModel, { ...release, notes }));
    expect([view.notes, view.date]).toEqual([shown, date]);
  });

  it.each<[string, string, string]>([
    ["exactly 4000 units stay whole", "b".repeat(NOTES_LIMIT), "b".repeat(NOTES_LIMIT)],
    ["a pair cut in half at the limit is left out", "c".repeat(NOTES_LIMIT - 1) + "😀tail", "c".repeat(NOTES_LIMIT - 1)],
    ["a pair that ends at the limit stays", "c".repeat(NOTES_LIMIT - 2) + "😀tail", "c".repeat(NOTES_LIMIT - 2) + "😀"],
  ])("%s", (_, notes, shown) => {
    expect(capNotes(notes)).toBe(shown);
  });
});

describe("progress", () => {
  it.each<[unknown, unknown, number | null]>([
    [512, 1024, 50],
    [1, 3, 33],
    [2, 3, 66],
    [0, 100, 0],
    [1024, 1024, 100],
    [2048, 1024, 100],
    [-5, 10, 0],
    [4096, null, null],
    [10, 0, null],
    [10, -1, null],
    ["5", 10, null],
    [5, "10", null],
    [Number.NaN, 10, null],
    [undefined, undefined, null],
  ])("%s of %s is %s percent", (downloaded, total, percent) => {
    expect(progressPercent(downloaded, total)).toBe(percent);
  });
});

describe("release date", () => {
  it.each<[string | null | undefined, string]>([
    ["2026-10-22", "22. Oktober 2026"],
    ["2025-03-07", "7. März 2025"],
    ["2024-12-31", "31. Dezember 2024"],
    ["2025-02-30", ""],
    ["2025-13-01", ""],
    ["2025-3-7", ""],
    ["2025-03-07T10:00:00Z", ""],
    ["", ""],
    [null, ""],
    [undefined, ""],
  ])("%s reads %s", (date, text) => {
    expect(formatReleaseDate(date)).toBe(text);
  });
});

describe("failure text of a rejected call", () => {
  it.each<[string, unknown, string]>([
    ["a text", "Es ist kein Update bereit.", "Es ist kein Update bereit."],
    ["an error object", new Error("not available in window main"), "not available in window main"],
    ["an object with a message", { message: "kaputt" }, "kaputt"],
    ["an empty text", "", FAILED_TEXT],
    ["an error without a message", new Error(""), FAILED_TEXT],
    ["nothing", undefined, FAILED_TEXT],
    ["a number", 42, FAILED_TEXT],
  ])("%s", (_, error, text) => {
    expect(failureText(error)).toBe(text);
  });
});

describe("keys", () => {
  const key = (name: string, extra: Partial<Key> = {}): Key => ({
    key: name,
    handled: false,
    composing: false,
    modified: false,
    onButton: false,
    ...extra,
  });
  const available = answered(initialModel, release);
  const downloading = installStarted(available) as Model;
  const cases: [string, Key, Model, number, "primary" | "dismiss" | null][] = [
    ["Enter after the guard runs the primary action", key("Enter"), available, 700, "primary"],
    ["Enter before the guard does nothing", key("Enter"), available, 699, null],
    ["Enter on a button is left to the button", key("Enter", { onButton: true }), available, 5000, null],
    ["Enter while the buttons are locked does nothing", key("Enter"), downloading, 5000, null],
    ["Enter while loading does nothing", key("Enter"), initialModel, 5000, null],
    ["Enter with Control does nothing", key("Enter", { modified: true }), available, 5000, null],
    ["Enter during a composition does nothing", key("Enter", { composing: true }), available, 5000, null],
    ["Escape dismisses", key("Escape"), available, 0, "dismiss"],
    ["Escape on a button dismisses", key("Escape", { onButton: true }), available, 0, "dismiss"],
    ["Escape during a download does nothing", key("Escape"), downloading, 5000, null],
    ["Escape already handled does nothing", key("Escape", { handled: true }), available, 5000, null],
    ["other keys do nothing", key("a"), available, 5000, null],
  ];
  it.each(cases)("%s", (_, pressed, model, now, action) => {
    expect(keyAction(pressed, model, now, 700)).toBe(action);
  });
});

describe("preview outside the program", () => {
  const sampleLead = "Version 0.8.1 ist bereit. Du hast 0.8.0.";
  const cases: [string, string, Partial<View>][] = [
    ["", "available", { lead: sampleLead, status: null, notes: sampleState.notes as string, date: "22. Oktober 2026", action: "install" }],
    ["?state=nonsense", "available", { lead: sampleLead, status: null }],
    ["?state=downloading", "downloading", { lead: sampleLead, status: "Wird heruntergeladen … 42 %", bar: 42, locked: true }],
    ["?state=downloading&progress=7", "downloading", { status: "Wird heruntergeladen … 7 %", bar: 7 }],
    ["?state=downloading&progress=250", "downloading", { status: "Wird heruntergeladen … 100 %", bar: 100 }],
    ["?state=downloading&progress=viel", "downloading", { status: "Wird heruntergeladen … 42 %", bar: 42 }],
    ["?state=installing", "installing", { status: "Wird installiert …", bar: null, locked: true }],
    ["?state=restarting", "restarting", { status: "Diver startet neu …", bar: null, locked: true }],
    ["?state=latest", "latest", { lead: "Du hast die neueste Version (0.8.0).", primary: "OK", secondary: null, notes: "" }],
    ["?state=error", "error", errorCloseOnly(SERVER_TEXT)],
    ["?state=error-retry", "error", errorWithRetry(INSTALL_FAILED_TEXT)],
  ];
  it.each(cases)("%s shows %s", (search, state, expected) => {
    const model = preview(search);
    expect(model.state).toBe(state);
    expect(viewOf(model)).toMatchObject(expected);
  });

  it("has six sample note lines", () => {
    expect(sampleState.notes?.split("\n")).toHaveLength(6);
  });
});
