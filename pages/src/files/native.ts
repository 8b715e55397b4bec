// The page's four roads to the native side. Outside the desktop app every call fails at once
// with the same German text, so each action can report it where it started.
import { invoke, isDesktopApp, subscribe } from "../lib/bridge";

export const NOT_IN_DESKTOP_APP = "Der Dateimanager läuft nur in der Diver-Desktop-App.";

export async function filesCall<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktopApp()) throw new Error(NOT_IN_DESKTOP_APP);
  return invoke<T>(`plugin:files|${command}`, args);
}

export async function portalCall<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktopApp()) throw { code: "not_desktop", message: NOT_IN_DESKTOP_APP };
  return invoke<T>(`plugin:zuvevu|${command}`, args);
}

// Listens on this window; outside the app nothing is subscribed and the unsubscribe does nothing.
export function onNativeEvent<T>(event: string, handler: (payload: T) => void, onError: (error: unknown) => void): () => void {
  if (!isDesktopApp()) return () => {};
  return subscribe<T>(event, handler, onError);
}

// The native side rejects with its error text; anything else is shown as its plain text.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message;
  return String(error);
}

export interface Tag {
  id: number;
  name: string;
  color: string;
}

export interface FileRecord {
  id: number;
  path: string;
  name: string;
  hash: string | null;
  size: number;
  last_modified: number;
  created_at: number;
  is_directory: boolean;
  is_hidden: boolean;
  projects: { id: number; name: string; description: string | null; color: string }[];
  tags: Tag[];
  pos_x: number | null;
  pos_y: number | null;
}

export interface SearchPage {
  files: FileRecord[];
  total: number;
  next_offset: number;
  has_more: boolean;
  elapsed_ms: number;
  used_index: boolean;
}

export interface SystemInfo {
  drives: string[];
  shortcuts: Partial<Record<"Home" | "Desktop" | "Documents" | "Downloads" | "Pictures" | "Music" | "Videos", string>>;
}

export interface PathSuggestion {
  path: string;
  name: string;
}

export interface Volume {
  name: string;
  mount_point: string;
  total_bytes: number;
  available_bytes: number;
}
