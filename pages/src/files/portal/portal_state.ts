// The portal state's pure part: what a native answer must look like to be taken, the error
// objects, the transfer list and its labels, the drag data of portal files, and how the pane
// filters and sorts a listing. Anything that fails validation is dropped.

export interface PortalError {
  code: string;
  message: string;
}

export type SessionState = "signed_out" | "signing_in" | "signed_in" | "expired";

export interface SessionSnapshot {
  state: SessionState;
  user: { id: string; email: string | null } | null;
  portal: string;
  persisted: boolean;
  notice: string | null;
}

export interface Organization {
  id: string;
  name: string;
  role: string;
}

export interface PortalFile {
  id: string;
  name: string;
  sizeBytes: number | null;
  contentType: string | null;
  createdAt: string | null;
}

export interface Listing {
  moduleEnabled: boolean;
  files: PortalFile[];
}

export type TransferKind = "download" | "upload";
export type TransferState = "running" | "done" | "failed" | "cancelled";

export interface Transfer {
  id: string;
  kind: TransferKind;
  name: string;
  state: TransferState;
  done: number;
  total: number | null;
}

export type PortalTarget = { kind: "processes" } | { kind: "stamp"; fileId: string } | { kind: "start"; fileId: string };

export const GENERIC_ERROR_TEXT = "Etwas ist schiefgelaufen. Versuche es erneut.";
export const MAX_TRANSFERS = 12;
export const FINISHED_TRANSFER_MS = 5000;
export const PORTAL_DRAG_TYPE = "application/x-zuvevu-suite-files";
export const MAX_DRAGGED_FILES = 200;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isText = (value: unknown): value is string => typeof value === "string";
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// A UUID in lower case, or null.
export function readUuid(value: unknown): string | null {
  return isText(value) && UUID.test(value) ? value.toLowerCase() : null;
}

export function normalizeError(error: unknown): PortalError {
  if (isObject(error) && isText(error.code) && isText(error.message)) return { code: error.code, message: error.message };
  if (error instanceof Error) return { code: "unknown", message: error.message };
  if (isText(error) && error !== "") return { code: "unknown", message: error };
  return { code: "unknown", message: GENERIC_ERROR_TEXT };
}

export function needsSignIn(error: PortalError | null): boolean {
  return error !== null && ["signed_out", "session_expired", "mfa_required"].includes(error.code);
}

export function isNetworkCondition(error: PortalError | null): boolean {
  return error !== null && (error.code === "offline" || error.code === "ip_blocked");
}

const SESSION_STATES: readonly string[] = ["signed_out", "signing_in", "signed_in", "expired"];

export function readSession(value: unknown): SessionSnapshot | null {
  if (!isObject(value) || !isText(value.state) || !SESSION_STATES.includes(value.state)) return null;
  const user =
    isObject(value.user) && isText(value.user.id) ? { id: value.user.id, email: isText(value.user.email) ? value.user.email : null } : null;
  return {
    state: value.state as SessionState,
    user,
    portal: isText(value.portal) ? value.portal : "",
    persisted: value.persisted === true,
    notice: isText(value.notice) ? value.notice : null,
  };
}

export function readOrganizations(value: unknown): Organization[] {
  if (!Array.isArray(value)) return [];
  const out: Organization[] = [];
  for (const entry of value) {
    if (!isObject(entry)) continue;
    const id = readUuid(entry.id);
    if (id === null || !isText(entry.name)) continue;
    out.push({ id, name: entry.name, role: isText(entry.role) ? entry.role : "member" });
  }
  return out;
}

export function readListing(value: unknown): Listing | null {
  if (!isObject(value)) return null;
  const files: PortalFile[] = [];
  if (Array.isArray(value.files)) {
    for (const entry of value.files) {
      if (!isObject(entry)) continue;
      const id = readUuid(entry.id);
      if (id === null || !isText(entry.name)) continue;
      files.push({
        id,
        name: entry.name,
        sizeBytes: isNumber(entry.sizeBytes) ? entry.sizeBytes : null,
        contentType: isText(entry.contentType) ? entry.contentType : null,
        createdAt: isText(entry.createdAt) ? entry.createdAt : null,
      });
    }
  }
  return { moduleEnabled: value.moduleEnabled !== false, files };
}

const TRANSFER_STATES: readonly string[] = ["running", "done", "failed", "cancelled"];

export function readTransfer(value: unknown): Transfer | null {
  if (!isObject(value) || !isText(value.id) || !isText(value.name)) return null;
  if (value.kind !== "download" && value.kind !== "upload") return null;
  if (!isText(value.state) || !TRANSFER_STATES.includes(value.state)) return null;
  return {
    id: value.id,
    kind: value.kind,
    name: value.name,
    state: value.state as TransferState,
    done: isNumber(value.done) ? value.done : 0,
    total: isNumber(value.total) ? value.total : null,
  };
}

// The record replaces the transfer with its id or is appended; only the newest 12 stay.
export function mergeTransfer(list: readonly Transfer[], record: Transfer): Transfer[] {
  const at = list.findIndex((entry) => entry.id === record.id);
  const next = at >= 0 ? list.map((entry, index) => (index === at ? record : entry)) : [...list, record];
  return next.slice(Math.max(0, next.length - MAX_TRANSFERS));
}

export const finishesAway = (transfer: Transfer) => transfer.state === "done" || transfer.state === "cancelled";

let transferCounter = 0;

export function newTransferId(kind: TransferKind, now: number = Date.now()): string {
  transferCounter += 1;
  return `${kind === "download" ? "dl" : "up"}-${now.toString(36)}-${transferCounter}`;
}

export function transferLabel(transfer: Transfer): string {
  const download = transfer.kind === "download";
  switch (transfer.state) {
    case "running":
      return download ? "Wird geladen …" : "Wird hochgeladen …";
    case "done":
      return download ? "Geladen" : "Hochgeladen";
    case "failed":
      return `${download ? "Laden" : "Hochladen"} fehlgeschlagen`;
    case "cancelled":
      return "Abgebrochen";
  }
}

// Percent done, or null while the total is unknown.
export function transferProgress(transfer: Transfer): number | null {
  if (transfer.total === null || !(transfer.total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((transfer.done / transfer.total) * 100)));
}

export interface PortalDragData {
  organizationId: string;
  files: { id: string; name: string }[];
}

export function portalDragText(data: PortalDragData): string {
  return JSON.stringify(data);
}

// The drag data of portal files, or null unless every part of it is sound.
export function readPortalDrag(text: string): PortalDragData | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  const organizationId = readUuid(value.organizationId);
  if (organizationId === null || !Array.isArray(value.files)) return null;
  if (value.files.length < 1 || value.files.length > MAX_DRAGGED_FILES) return null;
  const files: { id: string; name: string }[] = [];
  for (const entry of value.files) {
    if (!isObject(entry)) return null;
    const id = readUuid(entry.id);
    if (id === null || !isText(entry.name)) return null;
    files.push({ id, name: entry.name });
  }
  return { organizationId, files };
}

export type PortalSort = "created" | "name" | "size";

const collator = new Intl.Collator("de-DE", { numeric: true, sensitivity: "base" });

export function shownPortalFiles(files: readonly PortalFile[], filter: string, sort: PortalSort, descending: boolean): PortalFile[] {
  const needle = filter.trim().toLocaleLowerCase("de-DE");
  const kept = needle === "" ? [...files] : files.filter((file) => file.name.toLocaleLowerCase("de-DE").includes(needle));
  if (sort === "created") return descending ? kept : kept.reverse();
  const compare =
    sort === "name"
      ? (a: PortalFile, b: PortalFile) => collator.compare(a.name, b.name)
      : (a: PortalFile, b: PortalFile) => (a.sizeBytes ?? -1) - (b.sizeBytes ?? -1);
  kept.sort(compare);
  return descending ? kept.reverse() : kept;
}

export function isPdf(file: PortalFile): boolean {
  if (file.name.trim().toLowerCase().endsWith(".pdf")) return true;
  return file.contentType !== null && file.contentType.split(";")[0].trim().toLowerCase() === "application/pdf";
}

export type PortalFileCategory = "image" | "document" | "archive" | "other";

const IMAGE = ["png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp", "svg"];
const DOCUMENT = ["pdf", "doc", "docx", "odt", "rtf", "txt", "md", "xls", "xlsx", "ods", "csv", "ppt", "pptx", "odp", "pages", "numbers", "key"];
const ARCHIVE = ["zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz"];

export function portalFileCategory(file: PortalFile): PortalFileCategory {
  const dot = file.name.lastIndexOf(".");
  const extension = dot > 0 ? file.name.slice(dot + 1).toLowerCase() : "";
  const type = file.contentType?.split(";")[0].trim().toLowerCase() ?? "";
  if (IMAGE.includes(extension) || type.startsWith("image/")) return "image";
  if (ARCHIVE.includes(extension)) return "archive";
  if (DOCUMENT.includes(extension) || type === "application/pdf" || type.startsWith("text/")) return "document";
  return "other";
}

// Blank and repeated paths removed, the first of each kept in order.
export function uploadPaths(paths: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const path of paths) {
    if (path.trim() === "" || seen.has(path)) continue;
    seen.add(path);
    out.push(path);
  }
  return out;
}

export function countText(count: number, singular: string, plural: string): string {
  return `${new Intl.NumberFormat("de-DE").format(count)} ${count === 1 ? singular : plural}`;
}

export const LOCAL_PATHS_TYPE = "application/x-files-system-paths";

// The paths of a local drag (a JSON array of texts); anything else gives none.
export function readDraggedPaths(text: string): string[] {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) && value.every(isText) ? value : [];
  } catch {
    return [];
  }
}

// Seconds since the epoch of an ISO time, or 0 when it cannot be read.
export function createdSeconds(createdAt: string | null): number {
  if (createdAt === null) return 0;
  const time = Date.parse(createdAt);
  return Number.isFinite(time) ? Math.floor(time / 1000) : 0;
}
