import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { MODULE_OFF_TEXT, ORGANIZATION_KEY, PortalModel, SIGN_IN_FIRST_TEXT, type PortalEnvironment } from "./portal_model";

const ORG_A = "11111111-1111-4111-8111-111111111111";
const ORG_B = "22222222-2222-4222-8222-222222222222";
const FILE_1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
const FILE_2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const signedIn = { state: "signed_in", user: { id: "u1", email: "anna@muster.ch" }, portal: "portal.example", persisted: true, notice: null };
const signedOut = { state: "signed_out", user: null, portal: "portal.example", persisted: false, notice: null };
const listing = (name: string) => ({ moduleEnabled: true, files: [{ id: FILE_1, name, sizeBytes: 10, contentType: null, createdAt: null }] });

interface Pending {
  command: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

// An environment whose calls wait until the test settles them, or answer at once from `answers`.
function fakeEnvironment(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const pending: Pending[] = [];
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const online: (() => void)[] = [];
  const statuses: string[] = [];
  const stored = new Map<string, string>();
  let reloads = 0;
  const env: PortalEnvironment = {
    call: (command, args = {}) => {
      calls.push({ command, args });
      const answer = answers[command];
      if (answer !== undefined) {
        try {
          return Promise.resolve(answer(args));
        } catch (error) {
          return Promise.reject(error);
        }
      }
      return new Promise((resolve, reject) => pending.push({ command, args, resolve, reject }));
    },
    listen: (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    store: { getItem: (key) => stored.get(key) ?? null, setItem: (key, value) => void stored.set(key, value) },
    onOnline: (handler) => {
      online.push(handler);
      return () => online.splice(online.indexOf(handler), 1);
    },
    setStatus: (text) => statuses.push(text),
    reloadFiles: () => {
      reloads += 1;
    },
  };
  const take = (command: string) => {
    const at = pending.findIndex((entry) => entry.command === command);
    if (at < 0) throw new Error(`no pending ${command}; calls: ${calls.map((call) => call.command).join(", ")}`);
    return pending.splice(at, 1)[0];
  };
  return { env, pending, calls, listeners, online, statuses, stored, take, reloads: () => reloads };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function names(model: PortalModel): string[] | null {
  return model.state.listing?.files.map((file) => file.name) ?? null;
}

describe("the portal state", () => {
  let env: ReturnType<typeof fakeEnvironment>;
  let model: PortalModel;
  const start = async (answers: Record<string, (args: Record<string, unknown>) => unknown> = {}, stored?: string) => {
    env = fakeEnvironment({
      zuvevu_status: () => signedIn,
      zuvevu_organizations: () => [
        { id: ORG_A, name: "Muster AG" },
        { id: ORG_B, name: "Beispiel GmbH" },
      ],
      ...answers,
    });
    if (stored !== undefined) env.stored.set(ORGANIZATION_KEY, stored);
    model = new PortalModel(env.env);
    model.setUser("pane", true);
    await settle();
  };
  afterEach(() => model.dispose());

  it("drops a listing answer that a newer request overtook, whichever order they arrive in", async () => {
    await start();
    const first = env.take("zuvevu_list_files");
    model.selectOrganization(ORG_B);
    const second = env.take("zuvevu_list_files");
    expect(second.args).toEqual({ organizationId: ORG_B });
    second.resolve(listing("neu.pdf"));
    await settle();
    first.resolve(listing("alt.pdf"));
    await settle();
    expect(names(model)).toEqual(["neu.pdf"]);
    expect(model.state.loading).toBe(false);

    // A late failure of an older request does not show either.
    model.refresh();
    const older = env.take("zuvevu_list_files");
    model.refresh();
    const newer = env.take("zuvevu_list_files");
    older.reject({ code: "offline", message: "Keine Verbindung zum Portal." });
    await settle();
    expect(model.state.lastError).toBeNull();
    expect(model.state.loading).toBe(true);
    newer.resolve(listing("neuer.pdf"));
    await settle();
    expect(names(model)).toEqual(["neuer.pdf"]);
  });

  it("drops a listing that arrives after the sign-out", async () => {
    await start();
    const request = env.take("zuvevu_list_files");
    env.listeners.get("zuvevu-session")?.(signedOut);
    request.resolve(listing("nach dem Abmelden.pdf"));
    await settle();
    expect(model.state.listing).toBeNull();
    expect(model.state.session?.state).toBe("signed_out");
  });

  it("keeps the stored organisation only while it is listed, and stores the choice", async () => {
    await start({}, ORG_B);
    expect(model.state.organizationId).toBe(ORG_B);
    expect(env.take("zuvevu_list_files").args).toEqual({ organizationId: ORG_B });
    model.dispose();
    await start({}, "33333333-3333-4333-8333-333333333333");
    expect(model.state.organizationId).toBe(ORG_A);
    expect(env.stored.get(ORGANIZATION_KEY)).toBe(ORG_A);
  });

  it("loads the organisations again when another user signs in", async () => {
    await start();
    env.take("zuvevu_list_files").resolve(listing("a.pdf"));
    await settle();
    const before = env.calls.filter((call) => call.command === "zuvevu_organizations").length;
    env.listeners.get("zuvevu-session")?.(signedIn);
    await settle();
    expect(env.calls.filter((call) => call.command === "zuvevu_organizations")).toHaveLength(before);
    env.listeners.get("zuvevu-session")?.({ ...signedIn, user: { id: "u2", email: null } });
    await settle();
    expect(env.calls.filter((call) => call.command === "zuvevu_organizations")).toHaveLength(before + 1);
  });

  it("a listing error that needs a new sign-in discards the listing and loads the status", async () => {
    await start();
    env.take("zuvevu_list_files").resolve(listing("a.pdf"));
    await settle();
    model.refresh();
    const statusCalls = env.calls.filter((call) => call.command === "zuvevu_status").length;
    env.take("zuvevu_list_files").reject({ code: "session_expired", message: "Deine Sitzung ist abgelaufen. Melde dich erneut an." });
    await settle();
    expect(model.state.listing).toBeNull();
    expect(model.state.lastError?.code).toBe("session_expired");
    expect(env.calls.filter((call) => call.command === "zuvevu_status")).toHaveLength(statusCalls + 1);
  });

  it("retries the listing when the network returns after an offline error, and not otherwise", async () => {
    await start();
    env.take("zuvevu_list_files").reject({ code: "server", message: "Das Portal antwortet mit einem Fehler." });
    await settle();
    env.online.forEach((handler) => handler());
    expect(env.pending.some((entry) => entry.command === "zuvevu_list_files")).toBe(false);
    model.refresh();
    env.take("zuvevu_list_files").reject({ code: "offline", message: "Keine Verbindung zum Portal." });
    await settle();
    env.online.forEach((handler) => handler());
    env.take("zuvevu_list_files").resolve(listing("wieder da.pdf"));
    await settle();
    expect(names(model)).toEqual(["wieder da.pdf"]);
    expect(model.state.lastError).toBeNull();
  });

  it("subscribes only while the pane or the dialog shows, and lists only for the pane", async () => {
    env = fakeEnvironment({ zuvevu_status: () => signedIn, zuvevu_organizations: () => [{ id: ORG_A, name: "Muster AG" }] });
    model = new PortalModel(env.env);
    model.setUser("dialog", true);
    await settle();
    expect([...env.listeners.keys()].sort()).toEqual(["zuvevu-session", "zuvevu-transfer"]);
    expect(env.calls.map((call) => call.command)).toEqual(["zuvevu_status", "zuvevu_organizations"]);
    model.setUser("pane", true);
    expect(env.take("zuvevu_list_files").args).toEqual({ organizationId: ORG_A });
    model.setUser("pane", false);
    model.setUser("dialog", false);
    expect(env.listeners.size).toBe(0);
    expect(env.online).toHaveLength(0);
  });

  it("lists the files again when the pane shows again for the same signed-in user", async () => {
    let round = 0;
    await start({ zuvevu_list_files: () => listing(`Runde ${++round}.pdf`) });
    expect(names(model)).toEqual(["Runde 1.pdf"]);
    model.setUser("pane", false);
    model.setUser("pane", true);
    await settle();
    expect(env.calls.map((call) => call.command)).toEqual([
      "zuvevu_status",
      "zuvevu_organizations",
      "zuvevu_list_files",
      "zuvevu_status",
      "zuvevu_list_files",
    ]);
    expect(names(model)).toEqual(["Runde 2.pdf"]);
    // A session event of the same user while the pane shows asks for nothing more.
    env.listeners.get("zuvevu-session")?.(signedIn);
    await settle();
    expect(env.calls).toHaveLength(5);
  });

  it("ignores session and transfer events of unexpected form", async () => {
    await start();
    env.listeners.get("zuvevu-session")?.({ state: "lost" });
    env.listeners.get("zuvevu-transfer")?.({ id: "dl-1", kind: "download", name: "a", state: "paused" });
    expect(model.state.session?.state).toBe("signed_in");
    expect(model.state.transfers).toEqual([]);
  });
});

describe("sign-in and sign-out", () => {
  it.each([
    [
      "a failure becomes the sign-in error",
      { code: "browser", message: "Der Browser konnte nicht geöffnet werden." },
      "Der Browser konnte nicht geöffnet werden.",
    ],
    ["a cancel is not shown", { code: "cancelled", message: "Abgebrochen." }, null],
  ])("%s and the status is loaded again", async (_name, failure, shown) => {
    const env = fakeEnvironment({ zuvevu_status: () => signedOut });
    const model = new PortalModel(env.env);
    model.setUser("pane", true);
    await settle();
    const signIn = model.signIn();
    expect(model.state.session?.state).toBe("signing_in");
    env.take("zuvevu_sign_in").reject(failure);
    await signIn;
    expect(model.state.signInError?.message ?? null).toBe(shown);
    expect(model.state.session?.state).toBe("signed_out");
    expect(env.calls.filter((call) => call.command === "zuvevu_status")).toHaveLength(2);
    model.dispose();
  });

  it("a sign-in takes the returned session and loads organisations and files", async () => {
    const env = fakeEnvironment({
      zuvevu_status: () => signedOut,
      zuvevu_organizations: () => [{ id: ORG_A, name: "Muster AG" }],
      zuvevu_list_files: () => listing("Offerte.pdf"),
    });
    const model = new PortalModel(env.env);
    model.setUser("pane", true);
    await settle();
    const signIn = model.signIn();
    env.take("zuvevu_sign_in").resolve(signedIn);
    await signIn;
    await settle();
    expect(names(model)).toEqual(["Offerte.pdf"]);
    model.dispose();
  });

  it("a failed sign-out shows its text, clears listing and error and loads the status", async () => {
    const env = fakeEnvironment({
      zuvevu_status: () => signedIn,
      zuvevu_organizations: () => [{ id: ORG_A, name: "Muster AG" }],
      zuvevu_list_files: () => listing("a.pdf"),
      zuvevu_sign_out: () => {
        throw { code: "keychain", message: "Der Schlüsselbund ist gesperrt." };
      },
    });
    const model = new PortalModel(env.env);
    model.setUser("pane", true);
    await settle();
    expect(names(model)).toEqual(["a.pdf"]);
    await model.signOut();
    expect(env.statuses).toEqual(["Der Schlüsselbund ist gesperrt."]);
    expect(env.calls.filter((call) => call.command === "zuvevu_status")).toHaveLength(2);
    model.dispose();
  });
});

describe("transfers of an action", () => {
  let env: ReturnType<typeof fakeEnvironment>;
  let model: PortalModel;
  const files = [
    { id: FILE_1, name: "Eins.pdf" },
    { id: FILE_2, name: "Zwei.pdf" },
    { id: FILE_1, name: "Drei.pdf" },
  ];
  const begin = async (download: (args: Record<string, unknown>) => unknown, moduleEnabled = true) => {
    env = fakeEnvironment({
      zuvevu_status: () => signedIn,
      zuvevu_organizations: () => [{ id: ORG_A, name: "Muster AG" }],
      zuvevu_list_files: () => ({ moduleEnabled, files: [] }),
      zuvevu_download: download,
      zuvevu_upload: download,
    });
    model = new PortalModel(env.env);
    model.setUser("pane", true);
    await settle();
  };
  afterEach(() => model.dispose());

  it("downloads one after the other and reports the count into the folder", async () => {
    await begin(() => ({ path: "/x" }));
    await model.download(files, { directory: "/home/anna/Dokumente" });
    const downloads = env.calls.filter((call) => call.command === "zuvevu_download").map((call) => call.args);
    expect(downloads.map((args) => args.name)).toEqual(["Eins.pdf", "Zwei.pdf", "Drei.pdf"]);
    expect(downloads[0]).toMatchObject({ organizationId: ORG_A, fileId: FILE_1, destinationDirectory: "/home/anna/Dokumente" });
    expect(new Set(downloads.map((args) => args.transferId)).size).toBe(3);
    expect(String(downloads[0].transferId)).toMatch(/^dl-[0-9a-z]+-\d+$/);
    expect(env.statuses).toEqual(["3 Dateien nach „Dokumente“ geladen"]);
    expect(env.reloads()).toBe(1);
  });

  it("a cancel stops the remaining downloads without a message", async () => {
    await begin((args) => {
      if (args.name === "Zwei.pdf") throw { code: "cancelled", message: "Abgebrochen." };
      return { path: "/x" };
    });
    await model.download(files, { directory: "/home/anna/Dokumente" });
    expect(env.calls.filter((call) => call.command === "zuvevu_download").map((call) => call.args.name)).toEqual(["Eins.pdf", "Zwei.pdf"]);
    expect(env.statuses).toEqual(["„Eins.pdf“ nach „Dokumente“ geladen"]);
  });

  it("another failure names the file and goes on; one that needs a sign-in stops and loads the status", async () => {
    await begin((args) => {
      if (args.name === "Eins.pdf") throw { code: "local_io", message: "Kein Platz auf dem Datenträger." };
      if (args.name === "Zwei.pdf") throw { code: "signed_out", message: "Du bist nicht angemeldet." };
      return { path: "/x" };
    });
    await model.download(files, { directory: "/home/anna" });
    expect(env.statuses).toEqual(["„Eins.pdf“: Kein Platz auf dem Datenträger.", "„Zwei.pdf“: Du bist nicht angemeldet."]);
    expect(env.calls.filter((call) => call.command === "zuvevu_download")).toHaveLength(2);
    expect(env.calls.filter((call) => call.command === "zuvevu_status")).toHaveLength(2);
    expect(env.reloads()).toBe(0);
  });

  it("uploads each distinct path and reloads the listing", async () => {
    await begin(() => ({ id: FILE_1 }));
    const listings = env.calls.filter((call) => call.command === "zuvevu_list_files").length;
    await model.upload(["/home/anna/a.pdf", "", "/home/anna/a.pdf", "/home/anna/b.pdf"]);
    const uploads = env.calls.filter((call) => call.command === "zuvevu_upload").map((call) => call.args);
    expect(uploads.map((args) => args.sourcePath)).toEqual(["/home/anna/a.pdf", "/home/anna/b.pdf"]);
    expect(String(uploads[0].transferId)).toMatch(/^up-/);
    expect(env.statuses).toEqual(["2 Dateien in die Firmenablage hochgeladen"]);
    expect(env.calls.filter((call) => call.command === "zuvevu_list_files")).toHaveLength(listings + 1);
  });

  it("refuses uploads while the module is off", async () => {
    await begin(() => ({}), false);
    await model.upload(["/home/anna/a.pdf"]);
    expect(env.statuses).toEqual([MODULE_OFF_TEXT]);
    expect(env.calls.some((call) => call.command === "zuvevu_upload")).toBe(false);
  });

  it("refuses uploads without a session", async () => {
    env = fakeEnvironment({ zuvevu_status: () => signedOut });
    model = new PortalModel(env.env);
    model.setUser("pane", true);
    await settle();
    await model.upload(["/home/anna/a.pdf"]);
    expect(env.statuses).toEqual([SIGN_IN_FIRST_TEXT]);
  });
});

describe("transfer events", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("removes finished rows five seconds after their last record, and keeps failed ones", async () => {
    const env = fakeEnvironment({ zuvevu_status: () => signedOut });
    const model = new PortalModel(env.env);
    model.setUser("pane", true);
    const send = (id: string, state: string) => env.listeners.get("zuvevu-transfer")?.({ id, kind: "upload", name: id, state, done: 1, total: 2 });
    send("up-1", "running");
    send("up-2", "failed");
    send("up-1", "done");
    vi.advanceTimersByTime(4000);
    // A newer record restarts the wait.
    send("up-1", "done");
    vi.advanceTimersByTime(4000);
    expect(model.state.transfers.map((entry) => entry.id)).toEqual(["up-1", "up-2"]);
    vi.advanceTimersByTime(1000);
    expect(model.state.transfers.map((entry) => entry.id)).toEqual(["up-2"]);
    model.dismissTransfer("up-2");
    expect(model.state.transfers).toEqual([]);
    model.dispose();
  });
});
