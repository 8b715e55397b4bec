// What the page shows over its views: the dialogs it opened, the palette, the shortcut help, the
// quick look and the toasts.
import { lazy, Suspense, useMemo } from "react";

import { ConvertDialog } from "../convert/ConvertDialog";
import { parentFolder } from "../format";
import { statusAfterRun } from "../pdf/pdf_dialog_rules";
import { PdfToolsDialog } from "../pdf/PdfToolsDialog";
import { QuickLook } from "../preview/QuickLook";
import { CommandPalette } from "../settings/CommandPalette";
import { paletteEntries } from "../settings/commands";
import { ShortcutHelp } from "../settings/ShortcutHelp";
import { StorageDialog } from "../storage/StorageDialog";
import { Toasts } from "../Toasts";
import { runPaletteEntry } from "./palette_actions";
import type { PageParts } from "./parts";
import { SaveSearchDialog } from "./SaveSearchDialog";

// The stamp dialog is a bundle of its own, fetched the first time it opens.
const StampDialogHost = lazy(() => import("../stamp/StampDialogHost"));

export function PageOverlays(props: PageParts) {
  const { platform, dialogs, listing, ops, setStatus, setErrors } = props;
  const paletteItems = useMemo(
    () =>
      paletteEntries({
        platform,
        queryActive: props.search.query !== "",
        splitOpen: props.panes.splitOpen,
        portalOpen: props.panes.portalOpen,
        showHidden: props.settings.showHidden,
        smartFolders: props.settings.smartFolders,
        favorites: props.settings.favorites,
      }),
    [
      platform,
      props.search.query,
      props.panes.splitOpen,
      props.panes.portalOpen,
      props.settings.showHidden,
      props.settings.smartFolders,
      props.settings.favorites,
    ],
  );
  return (
    <>
      {dialogs.stampFile !== null && (
        <Suspense fallback={null}>
          <StampDialogHost
            file={dialogs.stampFile}
            shared={props.portal}
            platform={platform}
            store={props.store}
            onClose={() => dialogs.setStampFile(null)}
            onSaved={(path, name) => {
              setStatus(`Gestempelt gespeichert als „${name}“`);
              if (parentFolder(path) === props.tabsRef.current.tabs.find((entry) => entry.id === props.tabsRef.current.activeId)?.path) {
                listing.selectWhenShown.current = path;
                listing.reload();
              }
            }}
            onUploaded={(name) => {
              setStatus(`„${name}“ in die Firmenablage hochgeladen`);
              if (props.panes.portalOpen) props.portal.refresh();
            }}
          />
        </Suspense>
      )}
      <CommandPalette
        open={dialogs.paletteOpen}
        entries={paletteItems}
        onOpenChange={dialogs.setPaletteOpen}
        onRun={(entry) => runPaletteEntry(props, entry)}
      />
      <ShortcutHelp open={dialogs.helpOpen} platform={platform} onOpenChange={dialogs.setHelpOpen} />
      <StorageDialog request={dialogs.storage} onClose={() => dialogs.setStorage(null)} onNavigate={props.navigation.goTo} />
      <Toasts
        status={props.status}
        errors={props.errors}
        onCloseStatus={() => setStatus(null)}
        onCloseErrors={() => setErrors([])}
        progress={ops.progressToast}
        statusAction={ops.undoAction(props.status)}
      />
      {ops.dialogs}
      {dialogs.convertItem !== null && (
        <ConvertDialog
          key={dialogs.convertItem.path}
          file={dialogs.convertItem}
          onClose={() => {
            dialogs.setConvertItem(null);
            listing.reload();
          }}
        />
      )}
      <QuickLook
        path={dialogs.quickLookPath}
        items={dialogs.quickLookItems}
        platform={platform}
        onPath={dialogs.setQuickLookPath}
        onClose={() => dialogs.setQuickLookPath(null)}
        onClosed={dialogs.quickLookFrom === "pane" ? () => requestAnimationFrame(() => props.refs.pane.current?.focus()) : props.focusMain}
        onError={props.addError}
      />
      {dialogs.pdfRequest !== null && (
        <PdfToolsDialog
          request={dialogs.pdfRequest}
          onClose={() => dialogs.setPdfRequest(null)}
          onCreated={(count) => {
            setStatus(statusAfterRun(count));
            setErrors([]);
            listing.reload();
          }}
        />
      )}
      <SaveSearchDialog search={props.search} />
    </>
  );
}
