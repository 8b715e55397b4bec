// What the start, new-files and clean-up pages compute from the index's answers.
import { calendarDaysAgo, categoryOf, formatCount, formatSize, lastComponent, parentFolder } from "../format";
import type { SystemInfo } from "../native";
import type { CleanupCategory, CleanupOverview, IndexedFile, NewFilesResult, TrashResult } from "./insights";

export const DAY = 86_400;

export const fileCount = (count: number) => formatCount(count, "Datei", "Dateien");

export function greeting(hour: number): string {
  if (hour < 11) return "Guten Morgen";
  if (hour < 18) return "Hallo";
  return "Guten Abend";
}

export type NewFilesRange = "today" | "week" | "month";

// Unix seconds from which a range counts.
export function rangeStart(range: NewFilesRange, now: Date): number {
  const seconds = Math.floor(now.getTime() / 1000);
  if (range === "today") return Math.floor(new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime() / 1000);
  return seconds - (range === "week" ? 7 : 30) * DAY;
}

const longWeekday = new Intl.DateTimeFormat("de-DE", { weekday: "long" });
const monthYear = new Intl.DateTimeFormat("de-DE", { month: "long", year: "numeric" });

export function dayGroupLabel(seconds: number, now: Date): string {
  const date = new Date(seconds * 1000);
  const days = calendarDaysAgo(date, now);
  if (days <= 0) return "Heute";
  if (days === 1) return "Gestern";
  if (days < 7) return longWeekday.format(date);
  if (days < 14) return "Letzte Woche";
  return monthYear.format(date);
}

export interface DayGroup {
  label: string;
  files: IndexedFile[];
  bytes: number;
}

// Consecutive files with the same label share a group; the order stays as delivered.
export function groupByDay(files: readonly IndexedFile[], now: Date): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const file of files) {
    const label = dayGroupLabel(file.added_at, now);
    const last = groups[groups.length - 1];
    if (last !== undefined && last.label === label) {
      last.files.push(file);
      last.bytes += file.size;
    } else {
      groups.push({ label, files: [file], bytes: file.size });
    }
  }
  return groups;
}

export function groupHeading(group: DayGroup): string {
  return `${fileCount(group.files.length)} · ${formatSize(group.bytes)}`;
}

// Labels of the folders the system knows, by path; the personal folder by its last component.
export function knownFolderLabels(info: SystemInfo | null, mac: boolean): Map<string, string> {
  const labels = new Map<string, string>();
  if (info === null) return labels;
  const names: Record<string, string> = {
    Desktop: "Schreibtisch",
    Documents: "Dokumente",
    Downloads: "Downloads",
    Pictures: "Bilder",
    Music: "Musik",
    Videos: mac ? "Filme" : "Videos",
  };
  for (const [key, path] of Object.entries(info.shortcuts)) {
    if (path === undefined) continue;
    labels.set(path, key === "Home" ? lastComponent(path) : (names[key] ?? lastComponent(path)));
  }
  return labels;
}

function components(path: string): string[] {
  return path.split("/").filter((part) => part !== "");
}

function contains(root: string, folder: string): boolean {
  if (folder === root) return true;
  const base = root.endsWith("/") ? root : `${root}/`;
  return folder.startsWith(base);
}

// Where a file lies, relative to the longest root that holds it.
export function locationText(path: string, roots: readonly string[], labels: ReadonlyMap<string, string>): string {
  const folder = parentFolder(path);
  const root = roots.filter((candidate) => contains(candidate, folder)).sort((a, b) => b.length - a.length)[0];
  if (root === undefined) return components(folder).slice(-2).join(" › ");
  const rest = components(folder.slice(root.length));
  return [labels.get(root) ?? lastComponent(root), ...rest].join(" › ");
}

export function rootsText(roots: readonly string[], labels: ReadonlyMap<string, string>): string[] {
  return roots.map((root) => labels.get(root) ?? lastComponent(root));
}

// Hours and minutes within six days, else day and short month.
const clock = new Intl.DateTimeFormat("de-DE", { hour: "2-digit", minute: "2-digit" });
const dayMonth = new Intl.DateTimeFormat("de-DE", { day: "numeric", month: "short" });
export function addedTimeText(seconds: number, now: Date): string {
  const age = Math.floor(now.getTime() / 1000) - seconds;
  const date = new Date(seconds * 1000);
  return age < 518_400 ? clock.format(date) : dayMonth.format(date);
}

export const CATEGORY_ORDER = ["Bilder", "Videos", "Audio", "Dokumente", "Archive", "Installer", "Code", "Sonstige"];

export interface CategoryChip {
  label: string;
  count: number;
}

export function categoryChips(files: readonly IndexedFile[]): CategoryChip[] {
  const counts = new Map<string, number>();
  for (const file of files) {
    const label = categoryOf(file.name);
    counts.set(label, (counts.get(label) ?? 0) + 1);
  }
  return CATEGORY_ORDER.filter((label) => counts.has(label)).map((label) => ({ label, count: counts.get(label) ?? 0 }));
}

export function filterNewFiles(files: readonly IndexedFile[], category: string, text: string): IndexedFile[] {
  const needle = text.toLowerCase();
  return files.filter(
    (file) => (category === "all" || categoryOf(file.name) === category) && (needle === "" || file.name.toLowerCase().includes(needle)),
  );
}

// The list after moving files to the recycle bin: the moved ones leave, the totals shrink with them.
export function afterTrash(result: NewFilesResult, trash: TrashResult): NewFilesResult {
  const moved = new Set(trash.moved);
  return {
    ...result,
    files: result.files.filter((file) => !moved.has(file.path)),
    total_count: Math.max(0, result.total_count - trash.moved.length),
    total_bytes: Math.max(0, result.total_bytes - trash.moved_bytes),
  };
}

export interface Notice {
  tone: "error" | "success";
  text: string;
}

export function newFilesTrashNotice(name: string, trash: TrashResult): Notice {
  if (trash.failures.length > 0) return { tone: "error", text: trash.failures.map((failure) => failure.error).join(" · ") };
  return { tone: "success", text: `„${name}“ liegt jetzt im Papierkorb.` };
}

export const CLEANUP_CATEGORIES: { id: string; title: string; description: string }[] = [
  { id: "large", title: "Grosse Dateien", description: "Dateien ab 100 MB – oft Videos, Archive oder abgeschlossene Projekte." },
  { id: "installers", title: "Installer & Disk-Images", description: "Nach der Installation meist überflüssig (.dmg, .pkg, .iso, .exe …)." },
  { id: "old_downloads", title: "Alte Downloads", description: "Liegen seit mehr als 90 Tagen im Download-Ordner." },
  { id: "screenshots", title: "Bildschirmfotos", description: "Screenshots sammeln sich schnell auf dem Schreibtisch an." },
];

// The categories the overview holds, in the page's order.
export function presentCategories(overview: CleanupOverview | null): CleanupCategory[] {
  if (overview === null) return [];
  return CLEANUP_CATEGORIES.flatMap((known) => overview.categories.filter((category) => category.id === known.id));
}

export function defaultCategory(categories: readonly CleanupCategory[]): string | null {
  if (categories.some((category) => category.id === "large")) return "large";
  return categories[0]?.id ?? null;
}

// The selection (path to size) keeps only paths that some category still lists.
export function keepListed(selection: ReadonlyMap<string, number>, overview: CleanupOverview): Map<string, number> {
  const listed = new Set(overview.categories.flatMap((category) => category.files.map((file) => file.path)));
  return new Map([...selection].filter(([path]) => listed.has(path)));
}

export interface CleanupTrashNotice {
  tone: "error" | "success";
  summary: string | null;
  failures: string[];
  offerTrash: boolean;
}

export function cleanupTrashNotice(trash: TrashResult): CleanupTrashNotice {
  const movedSome = trash.moved.length > 0;
  return {
    tone: trash.failures.length > 0 && !movedSome ? "error" : "success",
    summary: movedSome ? `${fileCount(trash.moved.length)} (${formatSize(trash.moved_bytes)}) in den Papierkorb gelegt.` : null,
    failures: trash.failures.map((failure) => `${lastComponent(failure.path)}: ${failure.error}`),
    offerTrash: movedSome,
  };
}

export function usedPercent(total: number, available: number): number {
  const used = Math.max(0, total - available);
  return total > 0 ? Math.round((used / total) * 100) : 0;
}
