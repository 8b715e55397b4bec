// Display formats shared by every pane; numbers and dates in the de-DE locale.

const numberFormat = new Intl.NumberFormat("de-DE");

export function formatNumber(value: number): string {
  return numberFormat.format(value);
}

const UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let unit = 0;
  while (unit < UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
  const value = bytes / 1024 ** unit;
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  const text = new Intl.NumberFormat("de-DE", { maximumFractionDigits: digits }).format(value);
  return `${text} ${UNITS[unit]}`;
}

export function formatCount(count: number, singular: string, plural: string): string {
  return `${formatNumber(count)} ${count === 1 ? singular : plural}`;
}

export const objectCount = (count: number) => formatCount(count, "Objekt", "Objekte");

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

// Whole calendar days from `date` back to `now` (0 for today).
export function calendarDaysAgo(date: Date, now: Date): number {
  return Math.round((startOfDay(now) - startOfDay(date)) / 86_400_000);
}

const time = new Intl.DateTimeFormat("de-DE", { hour: "2-digit", minute: "2-digit" });
const shortWeekday = new Intl.DateTimeFormat("de-DE", { weekday: "short" });
const dayMonthYear = new Intl.DateTimeFormat("de-DE", { day: "numeric", month: "short", year: "numeric" });
const fullTime = new Intl.DateTimeFormat("de-DE", { dateStyle: "medium", timeStyle: "short" });

export function formatRelativeTime(seconds: number, now: Date = new Date()): string {
  if (seconds === 0) return "–";
  const date = new Date(seconds * 1000);
  const days = calendarDaysAgo(date, now);
  const clock = time.format(date);
  if (days === 0) return `Heute, ${clock}`;
  if (days === 1) return `Gestern, ${clock}`;
  if (days >= 2 && days <= 6) return `${shortWeekday.format(date)}, ${clock}`;
  return dayMonthYear.format(date);
}

export function formatFullTime(seconds: number): string {
  if (seconds === 0) return "–";
  return fullTime.format(new Date(seconds * 1000));
}

// The text after the last dot in lower case, only when that dot is not the first character.
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

const CATEGORIES: [string, string[]][] = [
  ["Bilder", ["png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp", "svg", "raw", "cr2", "nef", "arw", "dng", "psd"]],
  ["Videos", ["mp4", "mov", "m4v", "mkv", "avi", "webm", "wmv"]],
  ["Audio", ["mp3", "m4a", "aac", "wav", "flac", "ogg", "aiff"]],
  ["Dokumente", ["pdf", "doc", "docx", "pages", "txt", "rtf", "md", "odt", "xls", "xlsx", "numbers", "csv", "ppt", "pptx", "key", "epub"]],
  ["Archive", ["zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz"]],
  ["Installer", ["dmg", "pkg", "mpkg", "iso", "img", "exe", "msi", "msix", "appx", "appimage", "deb", "rpm", "xip"]],
  ["Code", ["js", "ts", "tsx", "jsx", "py", "rs", "go", "java", "c", "cpp", "h", "swift", "json", "html", "css", "sh", "yml", "yaml"]],
];

export function categoryOf(name: string): string {
  const extension = extensionOf(name);
  for (const [label, list] of CATEGORIES) if (list.includes(extension)) return label;
  return "Sonstige";
}

// Local paths: "/" separates, "\\" is a character of a name like any other.
export function parentFolder(path: string): string {
  const cut = path.lastIndexOf("/");
  if (cut < 0) return path;
  if (cut === 0) return "/";
  return path.slice(0, cut);
}

export function lastComponent(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.length === 0 ? path : parts[parts.length - 1];
}

export function driveLabel(path: string, mac = false): string {
  if (path === "/") return mac ? "Macintosh HD" : "System";
  if (/^[A-Za-z]:\\?$/.test(path)) return `Laufwerk ${path.slice(0, 2)}`;
  return lastComponent(path);
}

export const KNOWN_FOLDER_LABELS: Record<string, string> = {
  Desktop: "Schreibtisch",
  Documents: "Dokumente",
  Downloads: "Downloads",
  Pictures: "Bilder",
  Music: "Musik",
  Videos: "Filme",
};

export function listJoin(items: string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} und ${items[items.length - 1]}`;
}
