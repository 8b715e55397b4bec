// Drops from other applications and drags out of the app. The shell reports a drag over the
// `files` web view as "drag-drop" events on this window (position in physical pixels, the
// dropped paths); the drag out is the shell's "plugin:drag|start_drag" command.
import { invoke, isDesktopApp, listen } from "../../lib/bridge";
import { NOT_IN_DESKTOP_APP } from "../native";

export type NativeDropKind = "enter" | "over" | "drop" | "leave";

export interface NativeDropEvent {
  type: NativeDropKind;
  paths: string[];
  position: { x: number; y: number };
}

export const NATIVE_DROP_EVENT = "drag-drop";

// Rejects when the events cannot be subscribed (outside the app, or the shell refuses).
export async function subscribeNativeDrop(handler: (event: NativeDropEvent) => void): Promise<() => void> {
  if (!isDesktopApp()) throw new Error(NOT_IN_DESKTOP_APP);
  const unlisten = await listen<NativeDropEvent>(NATIVE_DROP_EVENT, (received) => handler(received.payload));
  return () => void unlisten().catch(() => {});
}

export type DragOutMode = "copy" | "move";

export async function startDragOut(paths: string[], icon: string, mode: DragOutMode): Promise<void> {
  if (!isDesktopApp()) throw new Error(NOT_IN_DESKTOP_APP);
  await invoke("plugin:drag|start_drag", { item: paths, image: icon, options: { mode } });
}
