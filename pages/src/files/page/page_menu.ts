// The item menu's actions the page carries out itself, and the item commands of the second pane;
// the item operations offer and carry out the others.
import { v4 as uuid } from "uuid";

import type { MenuId } from "../item_menu";
import type { CommandId } from "../keyboard";
import { errorText, filesCall, type FileRecord } from "../native";
import { isPdfName } from "../pdf/pdf_dialog_rules";
import { openTab } from "../tabs";
import type { PageParts } from "./parts";

export const PAGE_MENU_ACTIONS: readonly MenuId[] = [
  "open",
  "open-tab",
  "reveal",
  "copy-path",
  "favorite",
  "stamp",
  "storage-map",
  "convert",
  "preview",
  "pdf-tools",
];

// Writes text to the system clipboard; a web view without clipboard access fails with a text.
async function copyPaths(text: string): Promise<void> {
  if (navigator.clipboard === undefined) throw new Error("Die Zwischenablage ist nicht verfügbar");
  await navigator.clipboard.writeText(text);
}

// `from` is the view whose menu it is: the second pane's actions take its folder as their target.
export function runMenuAction(parts: PageParts, id: MenuId, item: FileRecord, targets: FileRecord[], from: "main" | "pane"): void {
  const splitPath = parts.panes.splitPath;
  const folder = from === "pane" && splitPath !== null ? splitPath : undefined;
  if (parts.ops.onMenu(id, item, targets, folder)) return;
  switch (id) {
    case "open":
      parts.navigation.openItem(item);
      break;
    case "open-tab":
      parts.setTabs((current) => openTab(current, uuid(), item.path));
      break;
    case "reveal":
      filesCall("show_in_folder", { path: item.path }).catch((failure) => parts.addError(errorText(failure)));
      break;
    case "copy-path":
      // Only the clicked item's path, also when the menu belongs to a selection of several.
      void copyPaths(item.path).then(
        () => parts.setStatus("Pfad kopiert"),
        (failure) => parts.addError(`Pfad konnte nicht kopiert werden: ${errorText(failure)}`),
      );
      break;
    case "favorite":
      parts.toggleFavorite(item.path);
      break;
    case "stamp":
      parts.dialogs.setStampFile(item);
      break;
    case "storage-map":
      void parts.dialogs.openStorage("storage", "folder", item.path);
      break;
    case "convert":
      parts.dialogs.setConvertItem(item);
      break;
    case "preview":
      parts.dialogs.quickLook(from, item.path);
      break;
    case "pdf-tools": {
      const pdfs = targets.filter((target) => isPdfName(target.name));
      void parts.dialogs.openPdfTools(targets, pdfs.length > 1 ? "merge" : "convert", folder);
      break;
    }
    default:
      break;
  }
}

// The item commands sent to the second pane act on its items, with its folder as the target.
export function runPaneItemCommand(parts: PageParts, id: CommandId, selected: FileRecord[]): void {
  const folder = parts.panes.splitPath ?? undefined;
  switch (id) {
    case "copy_files":
    case "cut_files":
      parts.ops.putOnClipboard(selected, id === "copy_files" ? "copy" : "move");
      break;
    case "paste_files":
      void parts.ops.paste(folder);
      break;
    case "rename":
      parts.ops.openRename(selected);
      break;
    case "delete":
      parts.ops.openTrash(selected);
      break;
    case "new_folder":
      parts.ops.openNewFolder(folder ?? null);
      break;
    case "quick_look":
      if (selected.length > 0) parts.dialogs.quickLook("pane", selected[0].path);
      break;
    default:
      break;
  }
}
