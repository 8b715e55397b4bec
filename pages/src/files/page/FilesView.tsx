// The files page proper: the tab strip, the address bar, the toolbar and filters over the list
// of the active tab (or the start page), with the panes beside it.
import { useState } from "react";
import { v4 as uuid } from "uuid";

import { AddressBar } from "../AddressBar";
import { FileView } from "../FileView";
import type { MenuContext, MenuId } from "../item_menu";
import type { CommandId } from "../keyboard";
import { StartPage } from "../overview/StartPage";
import { TabStrip } from "../TabStrip";
import { activateTab, activeTab, canGo, closeTab, goInHistory, HOME, moveTab, openTab } from "../tabs";
import { ListingNotes } from "./ListingNotes";
import { runPageCommand } from "./page_commands";
import { PAGE_MENU_ACTIONS, runMenuAction } from "./page_menu";
import { PageToolbar } from "./PageToolbar";
import { SidePanes } from "./SidePanes";
import { TabDropZone } from "./TabDropZone";
import type { PageParts } from "./parts";

export function FilesView(props: PageParts) {
  const { platform, settings, setSetting, tabs, setTabs, listing, search, panes, ops, refs, focusMain } = props;
  const runCommand = (id: CommandId) => runPageCommand(id, props);
  const [draggingTab, setDraggingTab] = useState(false);
  const tab = activeTab(tabs);
  const atHome = tab.path === HOME;
  const home = props.systemInfo?.shortcuts.Home ?? null;
  const { selection, selectedItems, shown, searching, loading } = listing;
  const showStart = atHome && search.searchText === "";
  const cursorItem = shown.find((item) => item.path === selection.cursor);
  const menuContext = (favorites: string[]): MenuContext => ({
    platform,
    busy: ops.busy,
    clipboardEmpty: ops.clipboard === null,
    favorites,
    available: (id: MenuId) => PAGE_MENU_ACTIONS.includes(id) || ops.available(id),
  });
  const historyStep = (delta: -1 | 1) => {
    search.setSearchText("");
    setTabs((current) => goInHistory(current, delta));
    focusMain();
  };

  return (
    <>
      <TabStrip
        state={tabs}
        platform={platform}
        onActivate={(id) => {
          setTabs((current) => activateTab(current, id));
          search.setSearchText("");
          focusMain();
        }}
        onClose={(id) => setTabs((current) => closeTab(current, id))}
        onNew={() => setTabs((current) => openTab(current, uuid(), HOME))}
        onShowBeside={panes.showBeside}
        onMove={(dragged, target) => setTabs((current) => moveTab(current, dragged, target))}
        onDragging={setDraggingTab}
      />
      <AddressBar
        ref={refs.address}
        path={tab.path}
        home={home}
        platform={platform}
        sidebarOpen={settings.sidebarOpen}
        canBack={canGo(tab, -1)}
        canForward={canGo(tab, 1)}
        loading={loading}
        searchText={search.searchText}
        searching={loading && searching}
        onToggleSidebar={() => setSetting("sidebarOpen", !settings.sidebarOpen)}
        onBack={() => historyStep(-1)}
        onForward={() => historyStep(1)}
        onRefresh={listing.reload}
        onResolve={props.navigation.resolveAndGo}
        onSearchText={(text) => {
          search.setSearchText(text);
          search.leaveSmartFolder();
        }}
        onFocusMain={focusMain}
        onNewFolder={() => runCommand("new_folder")}
      />
      <PageToolbar parts={props} showStart={showStart} runCommand={runCommand} />
      <div className="main-area">
        {showStart ? (
          <StartPage
            systemInfo={props.systemInfo}
            favorites={settings.favorites}
            platform={platform}
            store={props.store}
            onNavigate={props.navigation.navigateTo}
          />
        ) : (
          <div className="main-view-wrap">
            <FileView
              ref={refs.mainView}
              items={listing.drawn}
              selectedItems={selectedItems}
              viewMode={settings.viewMode}
              density={settings.density}
              searching={searching}
              selection={selection}
              onSelection={listing.setSelection}
              loading={loading}
              onOpen={props.navigation.openItem}
              onMenu={(id, item, targets) => runMenuAction(props, id, item, targets, "main")}
              onEscape={() => {
                listing.clearSelection();
                if (search.searchText !== "") search.setSearchText("");
              }}
              menuContext={menuContext(settings.favorites)}
              columnWidths={settings.columnWidths}
              onColumnWidths={(widths) => setSetting("columnWidths", widths)}
              cutPaths={ops.cutPaths}
            >
              <ListingNotes listing={listing} search={search} />
            </FileView>
            {loading && (
              <div className="loading-note" role="status">
                Wird geladen…
              </div>
            )}
            <div className="visually-hidden" aria-live="polite">
              {cursorItem !== undefined ? `${cursorItem.name}, ${selection.selected.size} ausgewählt` : ""}
            </div>
          </div>
        )}
        <SidePanes parts={props} showStart={showStart} cursorItem={cursorItem} menuContext={menuContext} />
        {draggingTab && <TabDropZone onDropped={() => setDraggingTab(false)} onShowBeside={panes.showBeside} />}
      </div>
    </>
  );
}
