// What an entry of the command palette does on the parts.
import type { PaletteEntry } from "../settings/commands";
import { activeTab, HOME } from "../tabs";
import { runPageCommand } from "./page_commands";
import type { PageParts } from "./parts";

export function runPaletteEntry(parts: PageParts, entry: PaletteEntry): void {
  const smart = parts.settings.smartFolders.find((folder) => entry.id === `smart-${folder.id}`);
  if (smart !== undefined) return parts.navigation.openSmartFolder(smart);
  if (entry.id.startsWith("favorite-")) return parts.navigation.goTo(entry.id.slice("favorite-".length));
  switch (entry.id) {
    case "start":
      return parts.navigation.goTo(HOME);
    case "save-search":
      return parts.search.openSave();
    case "new-files":
      return parts.navigation.navigateTo("New");
    case "cleanup":
      return parts.navigation.navigateTo("Cleanup");
    case "search":
      parts.setPage("files");
      requestAnimationFrame(() => parts.refs.address.current?.focusSearch());
      return;
    case "split":
      return runPageCommand("toggle_split", parts);
    case "zuvevu":
      parts.setPage("files");
      return parts.panes.togglePortal();
    case "new-folder":
      return runPageCommand("new_folder", parts);
    case "grid":
    case "list":
    case "tiles":
      return parts.setSetting("viewMode", entry.id);
    case "hidden":
      return parts.setSetting("showHidden", !parts.settings.showHidden);
    case "settings":
      return parts.setPage("settings");
    case "shortcut-help":
      return parts.dialogs.setHelpOpen(true);
    case "storage":
      return void parts.dialogs.openStorage("storage", "folder", activeTab(parts.tabs).path);
    case "storage-all":
      return void parts.dialogs.openStorage("storage", "all", activeTab(parts.tabs).path);
    case "duplicates":
      return void parts.dialogs.openStorage("duplicates", "folder", activeTab(parts.tabs).path);
    default:
      console.info("No handler for the palette entry", entry.id);
  }
}
