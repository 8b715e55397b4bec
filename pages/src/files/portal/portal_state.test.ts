import { describe, expect, it } from "vitest";

import {
  GENERIC_ERROR_TEXT,
  mergeTransfer,
  newTransferId,
  normalizeError,
  readListing,
  readOrganizations,
  readPortalDrag,
  readSession,
  readTransfer,
  shownPortalFiles,
  transferLabel,
  transferProgress,
  isPdf,
  uploadPaths,
  type PortalFile,
  type Transfer,
} from "./portal_state";

const ORG = "123E4567-E89B-12D3-A456-426614174000";
const org = ORG.toLowerCase();
const FILE = "0f8fad5b-d9cb-469f-a165-70867728950e";

describe("native answers are taken only in their documented form", () => {
  it.each([
    [
      "a full snapshot",
      { state: "signed_in", user: { id: "u1", email: "a@b.ch" }, portal: "portal.example", persisted: true, notice: "Hinweis" },
      { state: "signed_in", user: { id: "u1", email: "a@b.ch" }, portal: "portal.example", persisted: true, notice: "Hinweis" },
    ],
    [
      "a user without email and a truthy persisted",
      { state: "signed_in", user: { id: "u1" }, persisted: 1 },
      { state: "signed_in", user: { id: "u1", email: null }, portal: "", persisted: false, notice: null },
    ],
    [
      "a user whose id is no text",
      { state: "expired", user: { id: 7, email: "a@b.ch" }, portal: 3 },
      { state: "expired", user: null, portal: "", persisted: false, notice: null },
    ],
    ["an unknown state", { state: "online" }, null],
    ["no object", "signed_in", null],
    ["an array", [{ state: "signed_in" }], null],
  ])("session: %s", (_name, answer, expected) => {
    expect(readSession(answer)).toEqual(expected);
  });

  it("organisations: drops entries without a UUID or name, lower-cases ids, defaults the role", () => {
    expect(
      readOrganizations([
        { id: ORG, name: "Muster AG", role: "admin" },
        { id: "not-a-uuid", name: "Falsch" },
        { id: "123e4567-e89b-12d3-a456-42661417400", name: "Zu kurz" },
        { id: FILE, name: 5 },
        { id: FILE, name: "Beispiel GmbH" },
        null,
      ]),
    ).toEqual([
      { id: org, name: "Muster AG", role: "admin" },
      { id: FILE, name: "Beispiel GmbH", role: "member" },
    ]);
    expect(readOrganizations({ id: ORG, name: "x" })).toEqual([]);
  });

  it.each([
    ["without moduleEnabled the module is on", { files: [] }, { moduleEnabled: true, files: [] }],
    ["only exactly false turns it off", { moduleEnabled: 0, files: [] }, { moduleEnabled: true, files: [] }],
    ["false is off", { moduleEnabled: false }, { moduleEnabled: false, files: [] }],
    [
      "files are checked one by one",
      {
        files: [
          { id: FILE.toUpperCase(), name: "Plan.pdf", sizeBytes: 1200, contentType: "application/pdf", createdAt: "2026-12-01T10:00:00Z" },
          { id: FILE, name: "Ohne Angaben", sizeBytes: "12", contentType: 4, createdAt: null },
          { id: "abc", name: "Falsche ID" },
          { id: FILE },
        ],
      },
      {
        moduleEnabled: true,
        files: [
          { id: FILE, name: "Plan.pdf", sizeBytes: 1200, contentType: "application/pdf", createdAt: "2026-12-01T10:00:00Z" },
          { id: FILE, name: "Ohne Angaben", sizeBytes: null, contentType: null, createdAt: null },
        ],
      },
    ],
    ["no object", null, null],
  ])("listing: %s", (_name, answer, expected) => {
    expect(readListing(answer)).toEqual(expected);
  });

  it.each([
    [
      "a running download",
      { id: "dl-1", kind: "download", name: "a.pdf", state: "running", done: 10, total: 100 },
      { id: "dl-1", kind: "download", name: "a.pdf", state: "running", done: 10, total: 100 },
    ],
    [
      "done and total missing",
      { id: "up-1", kind: "upload", name: "b", state: "done" },
      { id: "up-1", kind: "upload", name: "b", state: "done", done: 0, total: null },
    ],
    ["an unknown kind", { id: "x", kind: "move", name: "b", state: "done" }, null],
    ["an unknown state", { id: "x", kind: "upload", name: "b", state: "paused" }, null],
    ["an id that is no text", { id: 3, kind: "upload", name: "b", state: "done" }, null],
  ])("transfer: %s", (_name, event, expected) => {
    expect(readTransfer(event)).toEqual(expected);
  });
});

describe("errors", () => {
  it.each([
    ["an error object", { code: "offline", message: "Keine Verbindung." }, { code: "offline", message: "Keine Verbindung." }],
    ["an object without a text code", { code: 4, message: "x" }, { code: "unknown", message: GENERIC_ERROR_TEXT }],
    ["an exception", new Error("kaputt"), { code: "unknown", message: "kaputt" }],
    ["a text", "Command zuvevu_x not found", { code: "unknown", message: "Command zuvevu_x not found" }],
    ["an empty text", "", { code: "unknown", message: GENERIC_ERROR_TEXT }],
    ["nothing", undefined, { code: "unknown", message: GENERIC_ERROR_TEXT }],
  ])("%s", (_name, error, expected) => {
    expect(normalizeError(error)).toEqual(expected);
  });
});

const transfer = (id: string, state: Transfer["state"] = "running"): Transfer => ({ id, kind: "download", name: id, state, done: 0, total: null });

describe("transfers", () => {
  it("replaces a record with its id in place and appends others, keeping the newest twelve", () => {
    let list: Transfer[] = [];
    for (let i = 1; i <= 12; i += 1) list = mergeTransfer(list, transfer(`t${i}`));
    list = mergeTransfer(list, transfer("t3", "done"));
    expect(list.map((entry) => `${entry.id}:${entry.state}`).slice(1, 3)).toEqual(["t2:running", "t3:done"]);
    list = mergeTransfer(list, transfer("t13"));
    expect(list).toHaveLength(12);
    expect(list[0].id).toBe("t2");
    expect(list[11].id).toBe("t13");
  });

  it.each([
    ["download", "running", "Wird geladen …"],
    ["upload", "running", "Wird hochgeladen …"],
    ["download", "done", "Geladen"],
    ["upload", "done", "Hochgeladen"],
    ["download", "failed", "Laden fehlgeschlagen"],
    ["upload", "failed", "Hochladen fehlgeschlagen"],
    ["upload", "cancelled", "Abgebrochen"],
  ] as const)("%s %s reads %s", (kind, state, label) => {
    expect(transferLabel({ ...transfer("x", state), kind })).toBe(label);
  });

  it.each([
    [50, 200, 25],
    [2, 3, 67],
    [300, 200, 100],
    [-5, 200, 0],
    [5, 0, null],
    [5, null, null],
    [5, -1, null],
  ])("%s of %s is %s percent", (done, total, expected) => {
    expect(transferProgress({ ...transfer("x"), done, total })).toBe(expected);
  });

  it("numbers transfer ids by kind, time in base 36 and a counter", () => {
    const first = newTransferId("download", 1_700_000_000_000);
    const second = newTransferId("upload", 1_700_000_000_000);
    expect(first).toMatch(/^dl-loyw3v28-\d+$/);
    expect(second).toMatch(/^up-loyw3v28-\d+$/);
    expect(Number(second.split("-")[2])).toBe(Number(first.split("-")[2]) + 1);
  });
});

describe("portal drag data", () => {
  const files = (count: number) => Array.from({ length: count }, () => ({ id: FILE, name: "a.pdf" }));
  it.each([
    [
      "one file",
      { organizationId: ORG, files: [{ id: FILE.toUpperCase(), name: "a.pdf" }] },
      { organizationId: org, files: [{ id: FILE, name: "a.pdf" }] },
    ],
    ["200 files", { organizationId: org, files: files(200) }, { organizationId: org, files: files(200) }],
    ["201 files", { organizationId: org, files: files(201) }, null],
    ["no files", { organizationId: org, files: [] }, null],
    ["one invalid id", { organizationId: org, files: [...files(2), { id: "x", name: "b" }] }, null],
    ["a name that is no text", { organizationId: org, files: [{ id: FILE, name: 1 }] }, null],
    ["an invalid organisation", { organizationId: "muster", files: files(1) }, null],
  ])("%s", (_name, data, expected) => {
    expect(readPortalDrag(JSON.stringify(data))).toEqual(expected);
  });
  it("text that is no JSON", () => expect(readPortalDrag("a.pdf\nb.pdf")).toBeNull());
});

const file = (name: string, sizeBytes: number | null = null, contentType: string | null = null): PortalFile => ({
  id: name,
  name,
  sizeBytes,
  contentType,
  createdAt: null,
});

describe("the pane's filter and sort", () => {
  // The portal lists the newest first.
  const files = [file("Zeta 10.pdf", 500), file("äpfel.txt", null), file("Zeta 9.pdf", 20), file("Beta.PNG", 9000)];
  it.each([
    ["created, descending keeps the portal's order", "", "created", true, ["Zeta 10.pdf", "äpfel.txt", "Zeta 9.pdf", "Beta.PNG"]],
    ["created, ascending reverses it", "", "created", false, ["Beta.PNG", "Zeta 9.pdf", "äpfel.txt", "Zeta 10.pdf"]],
    ["name, natural and accent-blind", "", "name", false, ["äpfel.txt", "Beta.PNG", "Zeta 9.pdf", "Zeta 10.pdf"]],
    ["name, descending", "", "name", true, ["Zeta 10.pdf", "Zeta 9.pdf", "Beta.PNG", "äpfel.txt"]],
    ["size with unknown as smallest", "", "size", false, ["äpfel.txt", "Zeta 9.pdf", "Zeta 10.pdf", "Beta.PNG"]],
    ["filter trims and ignores case", "  zeta ", "created", true, ["Zeta 10.pdf", "Zeta 9.pdf"]],
    ["filter follows German case rules", "ÄPF", "created", true, ["äpfel.txt"]],
  ] as const)("%s", (_name, filter, sort, descending, expected) => {
    expect(shownPortalFiles(files, filter, sort, descending).map((entry) => entry.name)).toEqual(expected);
  });

  it.each([
    [file("Plan.PDF "), true],
    [file("Plan", null, "application/pdf; charset=binary"), true],
    [file("Plan.pdf.zip"), false],
    [file("Plan", null, "application/pdfx"), false],
  ])("PDF rows: %o is %s", (entry, expected) => {
    expect(isPdf(entry)).toBe(expected);
  });

  it("upload paths lose blanks and repeats", () => {
    expect(uploadPaths(["/a", " ", "/b", "/a", ""])).toEqual(["/a", "/b"]);
  });
});
