// The organisation's stamps as the page accepts them from the native side, their pictures, and
// the messages of everything that can go wrong while stamping.
import type { StampBorder, StampColor, StampShape } from "./layout";
import type { DateMode } from "./text";
import { unencodableMessage } from "./text";

export type ImageMode = "none" | "logo" | "custom";

export interface FileStamp {
  id: string;
  name: string;
  title: string;
  subtitle: string;
  color: StampColor;
  shape: StampShape;
  border: StampBorder;
  dateMode: DateMode;
  showName: boolean;
  imageMode: ImageMode;
  hasImage: boolean;
  updatedAt: string;
}

export interface StampList {
  stamps: FileStamp[];
  canManage: boolean;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/iu;

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | null {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : null;
}

export function readFileStamp(entry: unknown): FileStamp | null {
  if (entry === null || typeof entry !== "object" || Array.isArray(entry)) return null;
  const raw = entry as Record<string, unknown>;
  if (typeof raw.id !== "string" || !UUID.test(raw.id)) return null;
  if (typeof raw.name !== "string" || typeof raw.title !== "string" || typeof raw.subtitle !== "string") return null;
  const color = oneOf(raw.color, ["red", "blue", "green", "black", "purple", "orange"] as const);
  const shape = oneOf(raw.shape, ["rectangle", "rounded", "oval"] as const);
  const border = oneOf(raw.border, ["none", "single", "double"] as const);
  const dateMode = oneOf(raw.dateMode, ["none", "date", "datetime"] as const);
  const imageMode = oneOf(raw.imageMode, ["none", "logo", "custom"] as const);
  if (color === null || shape === null || border === null || dateMode === null || imageMode === null) return null;
  return {
    id: raw.id.toLowerCase(),
    name: raw.name,
    title: raw.title,
    subtitle: raw.subtitle,
    color,
    shape,
    border,
    dateMode,
    showName: raw.showName === true,
    imageMode,
    hasImage: raw.hasImage === true,
    updatedAt: typeof raw.updatedAt === "string" ? raw.updatedAt : "",
  };
}

export function readStampList(answer: unknown): StampList {
  const raw = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const entries = Array.isArray(raw.stamps) ? raw.stamps : [];
  return {
    stamps: entries.map(readFileStamp).filter((stamp): stamp is FileStamp => stamp !== null),
    canManage: raw.canManage === true,
  };
}

// An error as the portal state shows it.
export interface PortalError {
  code: string;
  message: string;
}

export function normalizePortalError(error: unknown): PortalError {
  if (error !== null && typeof error === "object" && !(error instanceof Error)) {
    const raw = error as { code?: unknown; message?: unknown };
    if (typeof raw.code === "string" && typeof raw.message === "string") return { code: raw.code, message: raw.message };
  }
  if (error instanceof Error) return { code: "unknown", message: error.message };
  if (typeof error === "string" && error !== "") return { code: "unknown", message: error };
  return { code: "unknown", message: "Etwas ist schiefgelaufen. Versuche es erneut." };
}

export function needsSignIn(error: PortalError | null): boolean {
  return error !== null && ["signed_out", "session_expired", "mfa_required"].includes(error.code);
}

export type PictureType = "png" | "jpeg" | "webp";

// Bytes as the native side may hand them over; null for anything else.
export function pictureBytes(answer: unknown): Uint8Array | null {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer) && answer.every((value) => Number.isInteger(value) && value >= 0 && value <= 255))
    return Uint8Array.from(answer as number[]);
  return null;
}

const startsWith = (bytes: Uint8Array, prefix: readonly number[], offset = 0) =>
  bytes.length >= offset + prefix.length && prefix.every((value, index) => bytes[offset + index] === value);

export function pictureType(bytes: Uint8Array): PictureType | null {
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "png";
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return "jpeg";
  if (bytes.length >= 12 && startsWith(bytes, [0x52, 0x49, 0x46, 0x46]) && startsWith(bytes, [0x57, 0x45, 0x42, 0x50], 8)) return "webp";
  return null;
}

export const UNKNOWN_PICTURE_FORMAT = "Das Bild hat ein unbekanntes Format.";
export const EMPTY_PICTURE = "Das Bild ist leer.";
export const PICTURE_NOT_CONVERTED = "Das Bild konnte nicht umgewandelt werden.";

export interface Picture {
  src: string;
  width: number;
  height: number;
  format: "png" | "jpeg";
  bytes: Uint8Array;
}

export type DecodePicture = (answer: unknown, allowed: readonly PictureType[]) => Promise<Picture | null>;
export type PortalCall = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

export interface LoadedStamps extends StampList {
  pictures: Map<string, Picture>;
  missing: string[];
}

const PICTURE_REQUESTS_AT_ONCE = 4;

// The stamps of an organisation with their pictures. A failure of the list itself rejects with the
// normalised error; a missing logo is silent, any other missing picture is named in `missing`.
export async function loadStamps(organizationId: string, call: PortalCall, decode: DecodePicture): Promise<LoadedStamps> {
  let list: StampList;
  try {
    list = readStampList(await call<unknown>("zuvevu_stamps", { organizationId }));
  } catch (error) {
    throw normalizePortalError(error);
  }
  let logo: Promise<Picture | null> | null = null;
  const fetchLogo = () => {
    logo ??= call<unknown>("zuvevu_logo", { organizationId }).then(
      (answer) => decode(answer, ["png", "jpeg", "webp"]),
      (error: unknown) => {
        if (normalizePortalError(error).code === "not_found") return null;
        throw error;
      },
    );
    return logo;
  };
  const wanted = list.stamps.filter((stamp) => stamp.imageMode === "logo" || (stamp.imageMode === "custom" && stamp.hasImage));
  const pictures = new Map<string, Picture>();
  const failed = new Set<string>();
  let next = 0;
  const worker = async () => {
    while (next < wanted.length) {
      const stamp = wanted[next++]!;
      try {
        const picture =
          stamp.imageMode === "logo"
            ? await fetchLogo()
            : await decode(await call<unknown>("zuvevu_stamp_image", { organizationId, stampId: stamp.id }), ["png", "jpeg"]);
        if (picture !== null) pictures.set(stamp.id, picture);
        else if (stamp.imageMode === "custom") failed.add(stamp.id);
      } catch (error) {
        console.warn(`The picture of stamp ${stamp.id} could not be loaded:`, error);
        failed.add(stamp.id);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(PICTURE_REQUESTS_AT_ONCE, wanted.length) }, worker));
  // In the order of the list, not of the answers.
  const missing = wanted.filter((stamp) => failed.has(stamp.id)).map((stamp) => stamp.name);
  return { ...list, pictures, missing };
}

export type StampErrorCode = "pdfUnreadable" | "pdfEncrypted" | "pdfNoPages" | "imageUnreadable" | "textNotEncodable" | "noInput";

// A failure of the stamping itself, with what its message needs.
export class StampError extends Error {
  constructor(
    readonly code: StampErrorCode | string,
    readonly params: { name?: string; characters?: string[] } = {},
  ) {
    super(code);
    this.name = "StampError";
  }
}

export class StampCancelled extends Error {
  constructor() {
    super("cancelled");
    this.name = "StampCancelled";
  }
}

const GENERIC = "Das hat nicht geklappt. Bitte versuche es erneut.";
const unreadable = (name: string) => `„${name}“ konnte nicht gelesen werden. Die Datei ist beschädigt oder kein PDF.`;
const encrypted = (name: string) => `„${name}“ ist mit einem Passwort geschützt oder verschlüsselt und kann hier nicht bearbeitet werden.`;

// The message of a failure while opening or stamping the PDF named `fileName`.
export function stampErrorMessage(error: unknown, fileName: string): string {
  if (error instanceof StampError) {
    const name = error.params.name ?? fileName;
    switch (error.code) {
      case "pdfUnreadable":
        return unreadable(name);
      case "pdfEncrypted":
        return encrypted(name);
      case "pdfNoPages":
        return `„${name}“ enthält keine Seiten.`;
      case "imageUnreadable":
        return `Das Bild „${name}“ konnte nicht gelesen werden. Das Bildformat ist unbekannt, oder die Datei ist beschädigt.`;
      case "textNotEncodable":
        return unencodableMessage(error.params.characters ?? []);
      case "noInput":
        return "Setze zuerst mindestens einen Stempel auf die Seite.";
      default:
        return GENERIC;
    }
  }
  const kind = error !== null && typeof error === "object" ? (error as { name?: unknown }).name : undefined;
  if (kind === "InvalidPDFException" || kind === "FormatError" || kind === "MissingPDFException") return unreadable(fileName);
  if (kind === "PasswordException") return encrypted(fileName);
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message;
  return GENERIC;
}
