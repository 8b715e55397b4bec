// The entries of an item's context menu for the items it acts on.
import { formatNumber } from "./format";
import type { FileRecord } from "./native";
import type { Platform } from "./keyboard";

export type MenuId =
  | "open"
  | "open-tab"
  | "preview"
  | "reveal"
  | "copy"
  | "cut"
  | "paste"
  | "copy-path"
  | "rename"
  | "batch-rename"
  | "pdf-tools"
  | "stamp"
  | "convert"
  | "compress"
  | "extract"
  | "favorite"
  | "storage-map"
  | "delete";

export interface MenuEntry {
  id: MenuId;
  label: string;
  disabled: boolean;
  shortcut?: string;
  destructive?: boolean;
  separatorAfter: boolean;
}

export interface MenuContext {
  platform: Platform;
  busy: boolean;
  clipboardEmpty: boolean;
  favorites: string[];
  // Entries whose actions this page does not offer (yet) are drawn disabled.
  available: (id: MenuId) => boolean;
}

export function menuEntries(item: FileRecord, targets: FileRecord[], context: MenuContext): MenuEntry[] {
  const mac = context.platform === "mac";
  const mod = mac ? "⌘" : "Ctrl+";
  const several = targets.length > 1;
  const count = `${formatNumber(targets.length)} Objekte`;
  const folder = item.is_directory;
  const lower = item.name.toLowerCase();
  const pdf = !folder && lower.endsWith(".pdf");
  const entries: (Omit<MenuEntry, "disabled" | "separatorAfter"> & { separatorAfter?: boolean; blocked?: boolean; shown: boolean })[] = [
    { id: "open", label: "Öffnen", shown: true },
    { id: "open-tab", label: "In neuem Tab öffnen", shown: folder },
    { id: "preview", label: "Schnellvorschau", shown: !folder, shortcut: "Leertaste" },
    { id: "reveal", label: mac ? "Im Finder anzeigen" : "Im Explorer anzeigen", shown: true, separatorAfter: true },
    { id: "copy", label: several ? `${count} kopieren` : "Kopieren", shown: true, blocked: context.busy, shortcut: `${mod}C` },
    { id: "cut", label: several ? `${count} ausschneiden` : "Ausschneiden", shown: true, blocked: context.busy, shortcut: `${mod}X` },
    { id: "paste", label: "In Ordner einfügen", shown: folder, blocked: context.busy || context.clipboardEmpty },
    { id: "copy-path", label: "Pfad kopieren", shown: true, separatorAfter: true },
    several
      ? { id: "batch-rename", label: `${count} umbenennen…`, shown: true, blocked: context.busy, shortcut: "F2" }
      : { id: "rename", label: "Umbenennen…", shown: true, blocked: context.busy, shortcut: "F2" },
    { id: "pdf-tools", label: "PDF-Werkzeuge…", shown: pdf, blocked: context.busy },
    { id: "stamp", label: "Stempeln …", shown: pdf && !several, blocked: context.busy },
    { id: "convert", label: "Konvertieren…", shown: !folder && !lower.endsWith(".pdf"), blocked: context.busy },
    { id: "compress", label: "Als ZIP komprimieren", shown: true, blocked: context.busy },
    { id: "extract", label: "ZIP entpacken", shown: !folder && lower.endsWith(".zip"), blocked: context.busy },
    {
      id: "favorite",
      label: context.favorites.includes(item.path) ? "Aus Favoriten entfernen" : "Zu Favoriten hinzufügen",
      shown: folder,
    },
    { id: "storage-map", label: "Speicherkarte anzeigen", shown: folder },
    {
      id: "delete",
      label: several ? `${count} in den Papierkorb legen…` : "In den Papierkorb legen…",
      shown: true,
      blocked: context.busy,
      destructive: true,
      shortcut: mac ? "⌘⌫" : "Entf",
    },
  ];
  const shown = entries.filter((entry) => entry.shown);
  // The last entry before "delete" closes its group when "storage-map" is not there to do it.
  const beforeDelete = shown[shown.length - 2];
  if (beforeDelete !== undefined) beforeDelete.separatorAfter = true;
  return shown.map(({ shown: _shown, blocked, ...entry }) => ({
    ...entry,
    separatorAfter: entry.separatorAfter === true,
    disabled: blocked === true || !context.available(entry.id),
  }));
}
