// The portal state shared by the portal pane and the stamp dialog: the session, the
// organisations, the listing of the chosen one, the errors and the transfers. It talks to the
// native side only through the calls it is given, so that it runs the same in tests.
import {
  FINISHED_TRANSFER_MS,
  finishesAway,
  mergeTransfer,
  needsSignIn,
  newTransferId,
  normalizeError,
  readListing,
  readOrganizations,
  readSession,
  readTransfer,
  uploadPaths,
  type Listing,
  type Organization,
  type PortalError,
  type PortalTarget,
  type SessionSnapshot,
  type Transfer,
} from "./portal_state";

export const ORGANIZATION_KEY = "filesSystem.zuvevuOrganization";
export const SIGN_IN_FIRST_TEXT = "Melde dich zuerst bei der Firmenablage an, um Dateien hochzuladen.";
export const MODULE_OFF_TEXT = "Das Modul „Dateien“ ist für deine Firma ausgeschaltet.";
export const NOT_CONNECTED_TEXT = "Das Hauptfenster ist noch nicht mit dem Portal verbunden. Versuche es gleich noch einmal.";

export interface PortalView {
  // None until the first status answer.
  session: SessionSnapshot | null;
  organizations: Organization[];
  organizationId: string | null;
  listing: Listing | null;
  loading: boolean;
  lastError: PortalError | null;
  signInError: PortalError | null;
  transfers: Transfer[];
  sequence: number;
  // Files of other applications are dragged over the pane's drop zone.
  highlight: boolean;
}

export interface PortalEnvironment {
  call(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  store: { getItem(key: string): string | null; setItem(key: string, value: string): void };
  // The browser's "online" event; answers the function that stops listening.
  onOnline(handler: () => void): () => void;
  setStatus(text: string): void;
  reloadFiles(): void;
  now?: () => number;
}

export interface DownloadTarget {
  directory: string;
}

function lastComponent(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.length === 0 ? path : parts[parts.length - 1];
}

function readStored(store: PortalEnvironment["store"]): string | null {
  try {
    return store.getItem(ORGANIZATION_KEY);
  } catch {
    return null;
  }
}

export class PortalModel {
  private view: PortalView;
  private readonly listeners = new Set<() => void>();
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();
  private users = { pane: false, dialog: false };
  private stops: (() => void)[] = [];
  private organizationsFor: string | null = null;
  // Whether the files were asked for since the pane last appeared.
  private paneListed = false;

  constructor(private readonly env: PortalEnvironment) {
    this.view = {
      session: null,
      organizations: [],
      organizationId: readStored(env.store),
      listing: null,
      loading: false,
      lastError: null,
      signInError: null,
      transfers: [],
      sequence: 0,
      highlight: false,
    };
  }

  get state(): PortalView {
    return this.view;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): PortalView => this.view;

  private set(change: Partial<PortalView>): void {
    this.view = { ...this.view, ...change };
    for (const listener of this.listeners) listener();
  }

  private get active(): boolean {
    return this.users.pane || this.users.dialog;
  }

  private get signedIn(): boolean {
    return this.view.session?.state === "signed_in";
  }

  // The pane or the stamp dialog shows; the listing is loaded only for the pane.
  setUser(user: "pane" | "dialog", shown: boolean): void {
    const wasActive = this.active;
    const hadPane = this.users.pane;
    this.users = { ...this.users, [user]: shown };
    if (!this.users.pane) this.paneListed = false;
    if (!wasActive && this.active) this.start();
    else if (wasActive && !this.active) this.stop();
    else if (!hadPane && this.users.pane && this.signedIn && this.view.organizationId !== null) void this.loadListing();
  }

  private start(): void {
    this.stops = [
      this.env.listen("zuvevu-session", (payload) => {
        const session = readSession(payload);
        if (session !== null) this.takeSession(session);
        else console.warn("Dropped a portal session event of unexpected form:", payload);
      }),
      this.env.listen("zuvevu-transfer", (payload) => {
        const record = readTransfer(payload);
        if (record !== null) this.takeTransfer(record);
        else console.warn("Dropped a transfer event of unexpected form:", payload);
      }),
      this.env.onOnline(() => {
        if (this.view.lastError?.code === "offline") this.refresh();
      }),
    ];
    void this.loadStatus();
  }

  private stop(): void {
    for (const stop of this.stops) stop();
    this.stops = [];
  }

  dispose(): void {
    this.stop();
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.listeners.clear();
  }

  private takeTransfer(record: Transfer): void {
    const waiting = this.timers.get(record.id);
    if (waiting !== undefined) {
      clearTimeout(waiting);
      this.timers.delete(record.id);
    }
    this.set({ transfers: mergeTransfer(this.view.transfers, record) });
    if (finishesAway(record)) {
      this.timers.set(
        record.id,
        setTimeout(() => {
          this.timers.delete(record.id);
          this.dismissTransfer(record.id);
        }, FINISHED_TRANSFER_MS),
      );
    }
  }

  setHighlight(highlight: boolean): void {
    if (highlight !== this.view.highlight) this.set({ highlight });
  }

  dismissTransfer(id: string): void {
    this.set({ transfers: this.view.transfers.filter((entry) => entry.id !== id) });
  }

  private takeSession(session: SessionSnapshot): void {
    const before = this.view.session;
    this.set({ session });
    if (session.state === "signed_in") {
      const userId = session.user?.id ?? "";
      if (before?.state !== "signed_in" || this.organizationsFor !== userId) void this.loadOrganizations();
      // The same user as before: a pane shown again lists the files anew.
      else if (this.users.pane && !this.paneListed && this.view.organizationId !== null) void this.loadListing();
    } else {
      this.organizationsFor = null;
      this.set({ listing: null, loading: false, sequence: this.view.sequence + 1 });
    }
  }

  async loadStatus(): Promise<void> {
    try {
      const session = readSession(await this.env.call("zuvevu_status"));
      if (session === null) {
        console.warn("Dropped a portal status answer of unexpected form");
        return;
      }
      this.takeSession(session);
    } catch (failure) {
      this.set({ lastError: normalizeError(failure) });
    }
  }

  async loadOrganizations(): Promise<void> {
    this.organizationsFor = this.view.session?.user?.id ?? "";
    try {
      const organizations = readOrganizations(await this.env.call("zuvevu_organizations"));
      const kept = organizations.some((entry) => entry.id === this.view.organizationId) ? this.view.organizationId : (organizations[0]?.id ?? null);
      this.set({ organizations, organizationId: kept });
      if (kept !== null) this.storeOrganization(kept);
      if (kept !== null && this.users.pane && this.signedIn) await this.loadListing();
    } catch (failure) {
      const error = normalizeError(failure);
      this.set({ lastError: error });
      if (needsSignIn(error)) await this.loadStatus();
    }
  }

  private storeOrganization(id: string): void {
    try {
      this.env.store.setItem(ORGANIZATION_KEY, id);
    } catch (failure) {
      console.warn("The chosen organisation could not be stored:", failure);
    }
  }

  async loadListing(): Promise<void> {
    const organizationId = this.view.organizationId;
    if (organizationId === null || !this.signedIn) return;
    if (this.users.pane) this.paneListed = true;
    const ticket = this.view.sequence + 1;
    this.set({ sequence: ticket, loading: true });
    try {
      const answer = await this.env.call("zuvevu_list_files", { organizationId });
      if (ticket !== this.view.sequence) return;
      const listing = readListing(answer);
      if (listing === null) {
        console.warn("Dropped a portal listing of unexpected form");
        this.set({ loading: false });
        return;
      }
      this.set({ listing, loading: false, lastError: null });
    } catch (failure) {
      if (ticket !== this.view.sequence) return;
      const error = normalizeError(failure);
      if (needsSignIn(error)) {
        this.set({ lastError: error, loading: false, listing: null });
        await this.loadStatus();
      } else {
        this.set({ lastError: error, loading: false });
      }
    }
  }

  refresh(): void {
    if (this.signedIn && this.view.organizationId !== null) void this.loadListing();
    else if (this.signedIn) void this.loadOrganizations();
    else void this.loadStatus();
  }

  selectOrganization(id: string): void {
    if (!this.view.organizations.some((entry) => entry.id === id)) return;
    this.set({ organizationId: id, listing: null });
    this.storeOrganization(id);
    if (this.users.pane) void this.loadListing();
  }

  async signIn(): Promise<void> {
    const current = this.view.session;
    this.set({
      signInError: null,
      session: { user: null, portal: "", persisted: false, notice: null, ...current, state: "signing_in" },
    });
    try {
      const session = readSession(await this.env.call("zuvevu_sign_in"));
      if (session !== null) {
        this.set({ lastError: null });
        this.takeSession(session);
        return;
      }
      console.warn("Dropped a sign-in answer of unexpected form");
    } catch (failure) {
      const error = normalizeError(failure);
      if (error.code !== "cancelled") this.set({ signInError: error });
    }
    await this.loadStatus();
  }

  async cancelSignIn(): Promise<void> {
    try {
      await this.env.call("zuvevu_cancel_sign_in");
    } catch (failure) {
      console.warn("Cancelling the sign-in failed:", failure);
    }
  }

  async reopenBrowser(): Promise<void> {
    try {
      await this.env.call("zuvevu_reopen_browser");
    } catch (failure) {
      this.set({ signInError: normalizeError(failure) });
    }
  }

  async signOut(): Promise<void> {
    try {
      const session = readSession(await this.env.call("zuvevu_sign_out"));
      this.set({ listing: null, lastError: null });
      if (session !== null) this.takeSession(session);
      else await this.loadStatus();
    } catch (failure) {
      this.set({ listing: null, lastError: null });
      this.env.setStatus(normalizeError(failure).message);
      await this.loadStatus();
    }
  }

  // Downloads one after the other; a cancel by the user ends the rest without a word.
  async download(files: readonly { id: string; name: string }[], target: DownloadTarget, organizationId?: string): Promise<void> {
    const organization = organizationId ?? this.view.organizationId;
    if (organization === null || files.length === 0) return;
    let succeeded = 0;
    let lastName = "";
    for (const file of files) {
      try {
        await this.env.call("zuvevu_download", {
          transferId: newTransferId("download", this.now()),
          organizationId: organization,
          fileId: file.id,
          name: file.name,
          destinationDirectory: target.directory,
        });
        succeeded += 1;
        lastName = file.name;
      } catch (failure) {
        const error = normalizeError(failure);
        if (error.code === "cancelled") break;
        this.env.setStatus(`„${file.name}“: ${error.message}`);
        if (needsSignIn(error)) {
          await this.loadStatus();
          break;
        }
      }
    }
    if (succeeded === 0) return;
    this.env.reloadFiles();
    const folder = lastComponent(target.directory);
    this.env.setStatus(succeeded === 1 ? `„${lastName}“ nach „${folder}“ geladen` : `${succeeded} Dateien nach „${folder}“ geladen`);
  }

  async upload(given: readonly string[]): Promise<void> {
    const paths = uploadPaths(given);
    if (paths.length === 0) return;
    const organization = this.view.organizationId;
    if (!this.signedIn || organization === null) {
      this.env.setStatus(SIGN_IN_FIRST_TEXT);
      return;
    }
    if (this.view.listing !== null && !this.view.listing.moduleEnabled) {
      this.env.setStatus(MODULE_OFF_TEXT);
      return;
    }
    let succeeded = 0;
    for (const path of paths) {
      try {
        await this.env.call("zuvevu_upload", { transferId: newTransferId("upload", this.now()), organizationId: organization, sourcePath: path });
        succeeded += 1;
      } catch (failure) {
        const error = normalizeError(failure);
        if (error.code === "cancelled") break;
        this.env.setStatus(`„${lastComponent(path)}“: ${error.message}`);
        if (needsSignIn(error)) {
          await this.loadStatus();
          break;
        }
      }
    }
    if (succeeded === 0) return;
    this.env.setStatus(succeeded === 1 ? "Datei in die Firmenablage hochgeladen" : `${succeeded} Dateien in die Firmenablage hochgeladen`);
    void this.loadListing();
  }

  async cancelTransfer(transferId: string): Promise<void> {
    try {
      await this.env.call("zuvevu_cancel_transfer", { transferId });
    } catch (failure) {
      console.warn("Cancelling the transfer failed:", failure);
    }
  }

  async openInPortal(target: PortalTarget): Promise<void> {
    const organizationId = this.view.organizationId;
    if (organizationId === null) return;
    try {
      const opened = await this.env.call("zuvevu_open_in_portal", { organizationId, target });
      if (opened === false) this.env.setStatus(NOT_CONNECTED_TEXT);
    } catch (failure) {
      this.env.setStatus(normalizeError(failure).message);
    }
  }

  private now(): number {
    return this.env.now?.() ?? Date.now();
  }
}
