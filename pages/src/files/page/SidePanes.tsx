// The panes beside the list: the details of the item under the cursor, the second pane and the
// portal pane.
import { lastComponent } from "../format";
import type { MenuContext } from "../item_menu";
import type { FileRecord } from "../native";
import { PortalPane } from "../portal/PortalPane";
import { DetailsPane } from "../preview/DetailsPane";
import { SecondPane } from "../SecondPane";
import { clampWidth, DETAILS_WIDTH } from "../settings";
import { activeTab, HOME } from "../tabs";
import { runMenuAction, runPaneItemCommand } from "./page_menu";
import type { PageParts } from "./parts";

export interface SidePanesProps {
  parts: PageParts;
  showStart: boolean;
  cursorItem: FileRecord | undefined;
  menuContext: (favorites: string[]) => MenuContext;
}

export function SidePanes({ parts, showStart, cursorItem, menuContext }: SidePanesProps) {
  const { platform, settings, setSetting, tabs, listing, panes, ops, dialogs, refs } = parts;
  const { selection, shown } = listing;
  const tab = activeTab(tabs);
  const atHome = tab.path === HOME;
  const home = parts.systemInfo?.shortcuts.Home ?? null;
  return (
    <>
      {panes.detailsShown && !showStart && (
        <DetailsPane
          item={cursorItem}
          platform={platform}
          width={settings.detailsWidth}
          onResize={(width) => setSetting("detailsWidth", clampWidth(width, DETAILS_WIDTH))}
          onClose={panes.closeDetails}
          onRefresh={listing.reload}
        />
      )}
      {panes.splitOpen && panes.splitPath !== null && (
        <SecondPane
          // Each split tab gets a pane of its own, with its own history.
          key={tabs.splitId ?? "pane"}
          ref={refs.pane}
          path={panes.splitPath}
          refresh={listing.refresh}
          showHidden={settings.showHidden}
          platform={platform}
          onPath={panes.onSplitPath}
          onOpenFile={parts.navigation.openItem}
          onClose={panes.closeSplit}
          onItemCommand={(id, selected) => runPaneItemCommand(parts, id, selected)}
          onMenu={(id, item, targets) => runMenuAction(parts, id, item, targets, "pane")}
          menuContext={menuContext([])}
          cutPaths={ops.cutPaths}
          onShown={dialogs.setPaneItems}
          onSelected={parts.onPaneSelected}
        />
      )}
      {panes.portalOpen && (
        <PortalPane
          model={parts.portal}
          platform={platform}
          downloadDirectory={atHome ? home : tab.path}
          downloadLabel={atHome ? null : lastComponent(tab.path)}
          localSelection={shown.filter((item) => !item.is_directory && selection.selected.has(item.path)).map((item) => item.path)}
          onClose={panes.closePortal}
        />
      )}
    </>
  );
}
