// From the loaded items to the shown items: hidden items, the search filters, the sort.
import type { FileRecord } from "./native";
import type { AgeFilter, SortKey, TypeFilter } from "./settings";

const TYPE_EXTENSIONS: Record<Exclude<TypeFilter, "all" | "folders">, string[]> = {
  images: ["png", "jpg", "jpeg", "gif", "webp", "heic", "tif", "tiff", "bmp", "svg"],
  documents: ["pdf", "doc", "docx", "txt", "rtf", "odt", "xls", "xlsx", "ppt", "pptx"],
  archives: ["zip", "tar", "gz", "7z", "rar"],
};

const AGE_DAYS: Record<Exclude<AgeFilter, "any">, number> = { day: 1, week: 7, month: 30 };

function extension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export interface ShownOptions {
  showHidden: boolean;
  searching: boolean;
  type: TypeFilter;
  age: AgeFilter;
  sortKey: SortKey;
  descending: boolean;
  nowSeconds: number;
}

const collator = new Intl.Collator("de-DE", { numeric: true, sensitivity: "base" });

export const compareNames = (a: string, b: string) => collator.compare(a, b);

function compareBy(key: Exclude<SortKey, "default">, a: FileRecord, b: FileRecord): number {
  switch (key) {
    case "name":
      return collator.compare(a.name, b.name);
    case "modified":
      return a.last_modified - b.last_modified;
    case "size":
      return a.size - b.size;
    case "type":
      return collator.compare(extension(a.name), extension(b.name));
  }
}

export function shownItems(items: FileRecord[], options: ShownOptions): FileRecord[] {
  let shown = options.showHidden ? items.slice() : items.filter((item) => !item.is_hidden);
  if (options.searching) {
    if (options.age !== "any") {
      const oldest = options.nowSeconds - AGE_DAYS[options.age] * 86_400;
      shown = shown.filter((item) => item.last_modified >= oldest);
    }
    if (options.type === "folders") shown = shown.filter((item) => item.is_directory);
    else if (options.type !== "all") {
      const list = TYPE_EXTENSIONS[options.type];
      shown = shown.filter((item) => !item.is_directory && list.includes(extension(item.name)));
    }
  }
  const key = options.sortKey;
  if (key === "default") return shown;
  const direction = options.descending ? -1 : 1;
  return shown.sort((a, b) => {
    if (a.is_directory !== b.is_directory) return a.is_directory ? -1 : 1;
    const order = compareBy(key, a, b) * direction;
    return order !== 0 ? order : collator.compare(a.name, b.name);
  });
}
