// Dragging items: which operation a drop makes, when a drag leaves the app, and the state of the
// drag in progress (its paths, its generation, the preferred operation of each target asked).
import { lastComponent } from "../format";
import type { Operation } from "./types";

export const PATHS_TYPE = "application/x-files-system-paths";
export const PORTAL_FILES_TYPE = "application/x-zuvevu-suite-files";

export interface DropKeys {
  shift: boolean;
  ctrl: boolean;
  alt: boolean;
}

export const NO_KEYS: DropKeys = { shift: false, ctrl: false, alt: false };

// Shift moves, Control or Alt copy, otherwise the target's preference decides.
export function keyOperation(keys: DropKeys): Operation | null {
  if (keys.shift) return "move";
  if (keys.ctrl || keys.alt) return "copy";
  return null;
}

export interface DragStartKeys extends DropKeys {
  meta: boolean;
}

// Meta, or Control with Shift or Alt, takes the drag out of the app.
export function leavesApp(keys: DragStartKeys): boolean {
  return keys.meta || (keys.ctrl && (keys.shift || keys.alt));
}

export interface Indicator {
  target: string;
  operation: Operation;
}

export function indicatorText(indicator: Indicator | null): string {
  if (indicator === null) return "";
  return ` · ${indicator.operation === "copy" ? "Kopieren" : "Bewegen"} nach „${lastComponent(indicator.target)}“`;
}

// The dragged paths of an item: the selection when the item is part of it, else the item alone.
export function draggedPaths(item: string, selected: string[]): string[] {
  return selected.includes(item) ? selected : [item];
}

// One drag at a time; answers of an older drag are recognised by their generation.
export class DragSession {
  paths: string[] = [];
  generation = 0;
  keys: DropKeys = NO_KEYS;
  private preferred = new Map<string, Operation>();
  private asked = new Set<string>();

  begin(paths: string[]): number {
    this.paths = paths;
    this.generation += 1;
    this.preferred.clear();
    this.asked.clear();
    this.keys = NO_KEYS;
    return this.generation;
  }

  end(): void {
    this.paths = [];
    this.generation += 1;
    this.preferred.clear();
    this.asked.clear();
  }

  get active(): boolean {
    return this.paths.length > 0;
  }

  // True once per target and drag: the caller then asks the native side.
  shouldAsk(target: string): boolean {
    if (this.asked.has(target)) return false;
    this.asked.add(target);
    return true;
  }

  // Keeps an answer only when it belongs to the running drag.
  answer(generation: number, target: string, operation: Operation): boolean {
    if (generation !== this.generation || !this.active) return false;
    this.preferred.set(target, operation);
    return true;
  }

  // Until the target's preference is known a drop is assumed to move.
  operationFor(target: string, keys: DropKeys): Operation {
    return keyOperation(keys) ?? this.preferred.get(target) ?? "move";
  }
}
