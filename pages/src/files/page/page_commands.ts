// The page's commands: one table from a command of the keyboard table to what the page does,
// with the second pane and the item operations taking theirs first.
import { v4 as uuid } from "uuid";

import type { CommandId } from "../keyboard";
import { errorText } from "../native";
import type { Settings } from "../settings";
import { activeTab, closeTab, goInHistory, HOME, neighbourTab, openTab, reopenTab, type TabsState } from "../tabs";
import type { PageParts } from "./parts";

type Action = (parts: PageParts) => void;

// The commands the second pane carries out itself while it has the focus.
const PANE_COMMANDS: readonly CommandId[] = [
  "copy_files",
  "cut_files",
  "paste_files",
  "select_all",
  "refresh",
  "up",
  "open",
  "rename",
  "delete",
  "quick_look",
  "new_folder",
  "focus_address",
  "back",
  "forward",
];
// The commands that also work while another page than the files shows.
const OFF_FILES_COMMANDS: readonly CommandId[] = ["settings", "shortcut_help", "command_palette", "close_tab", "toggle_sidebar"];

const tabStep =
  (step: (tabs: TabsState) => TabsState): Action =>
  (parts) => {
    parts.setTabs(step(parts.tabsRef.current));
    parts.search.setSearchText("");
  };
const historyStep =
  (delta: -1 | 1): Action =>
  (parts) => {
    parts.search.setSearchText("");
    parts.setTabs(goInHistory(parts.tabsRef.current, delta));
  };
const setting =
  <K extends keyof Settings>(key: K, value: (settings: Settings) => Settings[K]): Action =>
  (parts) =>
    parts.setSetting(key, value(parts.settings));

// The commands of the item operations (copy, paste, rename, trash, new folder, undo) are not
// here: what this table lacks goes to them.
const PAGE_COMMANDS: Partial<Record<CommandId, Action>> = {
  settings: (parts) => parts.setPage("settings"),
  new_tab: (parts) => {
    parts.setTabs(openTab(parts.tabsRef.current, uuid(), HOME));
    parts.search.setSearchText("");
    parts.focusMain();
  },
  reopen_tab: tabStep(reopenTab),
  close_tab: (parts) => {
    const tabs = parts.tabsRef.current;
    if (parts.page === "files") parts.setTabs(closeTab(tabs, tabs.activeId));
    else parts.setPage("files");
  },
  next_tab: tabStep((tabs) => neighbourTab(tabs, 1)),
  previous_tab: tabStep((tabs) => neighbourTab(tabs, -1)),
  back: historyStep(-1),
  forward: historyStep(1),
  up: (parts) => {
    void parts.navigation.resolveAndGo(upTarget(parts.tabsRef.current)).catch((failure) => parts.addError(errorText(failure)));
  },
  refresh: (parts) => parts.listing.reload(),
  focus_address: (parts) => parts.refs.address.current?.editPath(),
  focus_search: (parts) => parts.refs.address.current?.focusSearch(),
  switch_pane: (parts) => {
    if (parts.panes.splitOpen && !parts.refs.pane.current?.hasFocus()) parts.refs.pane.current?.focus();
    else parts.refs.mainView.current?.focus();
  },
  open: (parts) => {
    const selected = parts.listing.selectedItems;
    if (selected.length === 1) parts.navigation.openItem(selected[0]);
  },
  select_all: (parts) => parts.listing.selectAll(),
  toggle_hidden: setting("showHidden", (settings) => !settings.showHidden),
  view_grid: setting("viewMode", () => "grid"),
  view_list: setting("viewMode", () => "list"),
  view_tiles: setting("viewMode", () => "tiles"),
  toggle_sidebar: setting("sidebarOpen", (settings) => !settings.sidebarOpen),
  toggle_split: (parts) => parts.panes.toggleSplit(),
  toggle_zuvevu: (parts) => parts.panes.togglePortal(),
  command_palette: (parts) => parts.dialogs.setPaletteOpen(true),
  shortcut_help: (parts) => parts.dialogs.setHelpOpen(true),
  quick_look: (parts) => {
    const first = parts.listing.selectedItems[0];
    if (first !== undefined) parts.dialogs.quickLook("main", first.path);
  },
  toggle_details: (parts) => parts.panes.toggleDetails(),
};

export function menuOrDialogOpen(): boolean {
  return document.querySelector("[role='dialog'], [role='menu']") !== null;
}

export function runPageCommand(id: CommandId, parts: PageParts): void {
  if (menuOrDialogOpen()) return;
  const pane = parts.refs.pane.current;
  if (pane?.hasFocus() && PANE_COMMANDS.includes(id)) {
    pane.command(id);
    return;
  }
  if (parts.page !== "files" && !OFF_FILES_COMMANDS.includes(id)) return;
  const action = PAGE_COMMANDS[id];
  if (action !== undefined) action(parts);
  else parts.ops.command(id);
}

// The page's "up" from the start page leaves the personal folder for its parent.
function upTarget(tabs: TabsState): string {
  return activeTab(tabs).path === HOME ? "~/.." : "..";
}
