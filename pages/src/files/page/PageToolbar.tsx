// The toolbar over the list, with the selection's and the previews' actions, and the search
// filters under it while a search is typed.
import type { CommandId } from "../keyboard";
import { SelectionActions } from "../ops/SelectionActions";
import { PreviewActions } from "../preview/PreviewActions";
import { activeTab, HOME } from "../tabs";
import { FilterBar, statusText, Toolbar } from "../Toolbar";
import type { PageParts } from "./parts";

export function PageToolbar({ parts, showStart, runCommand }: { parts: PageParts; showStart: boolean; runCommand: (id: CommandId) => void }) {
  const { platform, settings, setSetting, listing, search, panes, ops, dialogs } = parts;
  const { selection, selectedItems, shown, searching, loading } = listing;
  const tab = activeTab(parts.tabs);
  const atHome = tab.path === HOME;
  return (
    <>
      {!showStart && (
        <Toolbar
          status={statusText(selection.selected.size, shown.length, searching, listing.searchInfo?.total ?? 0, loading) + ops.indicatorText}
          actions={
            <SelectionActions
              platform={platform}
              selected={selection.selected.size}
              busy={ops.busy}
              canPaste={ops.clipboard !== null}
              onCopy={() => ops.putOnClipboard(selectedItems, "copy")}
              onCut={() => ops.putOnClipboard(selectedItems, "move")}
              onTrash={() => ops.openTrash(selectedItems)}
              onPaste={() => void ops.paste()}
            />
          }
          platform={platform}
          viewMode={settings.viewMode}
          density={settings.density}
          sortKey={settings.sortKey}
          descending={listing.descending}
          splitOpen={panes.splitOpen}
          atHome={atHome}
          favorite={settings.favorites.includes(tab.path)}
          showHidden={settings.showHidden}
          onViewMode={(mode) => setSetting("viewMode", mode)}
          onDensity={(density) => setSetting("density", density)}
          onSort={(key) => setSetting("sortKey", key)}
          onDirection={listing.toggleDescending}
          onToggleSplit={panes.toggleSplit}
          portalOpen={panes.portalOpen}
          onTogglePortal={panes.togglePortal}
          onPalette={() => dialogs.setPaletteOpen(true)}
          detailsOpen={panes.detailsShown}
          onToggleDetails={() => runCommand("toggle_details")}
          previewActions={
            <PreviewActions
              selected={selectedItems}
              busy={ops.busy}
              onQuickLook={() => runCommand("quick_look")}
              onPdfTools={(pdfs) => void dialogs.openPdfTools(pdfs, pdfs.length > 1 ? "merge" : "convert")}
            />
          }
          onToggleFavorite={() => parts.toggleFavorite(tab.path)}
          onToggleHidden={() => setSetting("showHidden", !settings.showHidden)}
          onSettings={() => parts.navigation.navigateTo("Settings")}
          onStorage={(mode, storageScope) => void dialogs.openStorage(mode, storageScope, tab.path)}
          history={{
            canUndo: !ops.busy && ops.history.undo.length > 0,
            canRedo: !ops.busy && ops.history.redo.length > 0,
            onUndo: () => void ops.runHistory("undo"),
            onRedo: () => void ops.runHistory("redo"),
          }}
        />
      )}
      {search.searchText !== "" && (
        <FilterBar
          scope={search.scope}
          type={search.typeFilter}
          age={search.ageFilter}
          atHome={atHome}
          elapsedMs={listing.searchInfo?.elapsedMs ?? null}
          onScope={search.setScope}
          onType={search.setType}
          onAge={search.setAge}
          onReset={search.resetFilters}
          onSave={search.openSave}
        />
      )}
    </>
  );
}
