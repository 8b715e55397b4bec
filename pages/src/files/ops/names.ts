// Names of new and renamed items: what the name box accepts, where a name's stem ends, the
// names a batch rename gives and the archive a compression writes.
import { lastComponent } from "../format";

// The path of `name` inside `folder`: "/" separates ("\\" belongs to names).
export function joinPath(folder: string, name: string): string {
  return `${folder.replace(/\/+$/, "")}/${name}`;
}

// The new name in the old path's folder.
export function renamedPath(oldPath: string, newName: string): string {
  const cut = oldPath.lastIndexOf("/");
  return joinPath(cut < 0 ? "" : oldPath.slice(0, cut), newName);
}

export function invalidName(name: string): boolean {
  const trimmed = name.trim();
  return trimmed === "" || trimmed === "." || trimmed === ".." || /[/\\\0]/.test(trimmed);
}

// The stem ends at the last dot unless that dot starts the name; folders keep their whole name.
export function splitStem(name: string, isDirectory: boolean): { stem: string; extension: string } {
  if (isDirectory) return { stem: name, extension: "" };
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return { stem: name, extension: "" };
  return { stem: name.slice(0, dot), extension: name.slice(dot) };
}

// The selected range of the rename box: the stem of a file, the whole text otherwise.
export function initialSelection(name: string, isFile: boolean): [number, number] {
  const dot = name.lastIndexOf(".");
  return isFile && dot > 0 ? [0, dot] : [0, name.length];
}

export function batchName(name: string, isDirectory: boolean, prefix: string, suffix: string): string {
  const { stem, extension } = splitStem(name, isDirectory);
  return `${prefix}${stem}${suffix}${extension}`;
}

// One item gives its name without its last dot-suffix (folders too), several give "Archiv".
export function archiveName(paths: string[]): string {
  if (paths.length !== 1) return "Archiv.zip";
  const name = lastComponent(paths[0]);
  const dot = name.lastIndexOf(".");
  return `${dot > 0 ? name.slice(0, dot) : name}.zip`;
}
