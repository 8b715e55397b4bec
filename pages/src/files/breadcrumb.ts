// The crumbs of the path field: a root (the personal folder, a drive or "/") and one crumb per
// remaining component, each with its accumulated path.
import { HOME } from "./tabs";

export interface Crumb {
  label: string;
  path: string;
}

function lastPart(path: string, separator: string): string {
  const parts = path.split(separator).filter((part) => part !== "");
  return parts.length === 0 ? path : parts[parts.length - 1];
}

function trimEnd(path: string, separator: string): string {
  let end = path.length;
  while (end > 1 && path[end - 1] === separator) end -= 1;
  return path.slice(0, end);
}

export function breadcrumb(path: string, home: string | null, mac = false): Crumb[] {
  if (path === HOME) return [{ label: "Start", path: HOME }];
  const separator = /^[A-Za-z]:\\/.test(path) ? "\\" : "/";
  const clean = trimEnd(path, separator);
  const homeClean = home === null ? null : trimEnd(home, separator);
  let root: Crumb;
  if (homeClean !== null && homeClean !== "" && (clean === homeClean || clean.startsWith(homeClean + separator))) {
    root = { label: lastPart(homeClean, separator), path: homeClean };
  } else if (separator === "\\") {
    root = { label: clean.slice(0, 2), path: clean.slice(0, 3) };
  } else if (clean.startsWith("/")) {
    root = { label: mac ? "Macintosh HD" : "/", path: "/" };
  } else {
    root = { label: clean, path: clean };
    return [root];
  }
  const crumbs = [root];
  const rest = clean
    .slice(root.path.length)
    .split(separator)
    .filter((part) => part !== "");
  let accumulated = root.path;
  for (const part of rest) {
    accumulated = accumulated.endsWith(separator) ? accumulated + part : accumulated + separator + part;
    crumbs.push({ label: part, path: accumulated });
  }
  return crumbs;
}
