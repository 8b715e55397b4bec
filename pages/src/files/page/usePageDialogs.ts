// The dialogs and overlays the page opens over the list: the stamp, the storage map, the
// converter, the PDF tools, the palette, the shortcut help and the quick look.
import { useCallback, useEffect, useState, type RefObject } from "react";

import { errorText, type FileRecord, type SystemInfo } from "../native";
import { isPdfName, type PdfAction } from "../pdf/pdf_dialog_rules";
import type { PdfToolsRequest } from "../pdf/PdfToolsDialog";
import type { StorageOpen } from "../storage/StorageDialog";
import { activeTab, HOME, type TabsState } from "../tabs";
import { homeFolder } from "./useSidebarInfo";

export interface PageDialogsInput {
  systemInfo: SystemInfo | null;
  tabsRef: RefObject<TabsState>;
  shown: FileRecord[];
  setStatus: (text: string | null) => void;
  addError: (text: string) => void;
}

export function usePageDialogs({ systemInfo, tabsRef, shown, setStatus, addError }: PageDialogsInput) {
  const [stampFile, setStampFile] = useState<FileRecord | null>(null);
  const [storage, setStorage] = useState<StorageOpen | null>(null);
  const [convertItem, setConvertItem] = useState<FileRecord | null>(null);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [quickLookPath, setQuickLookPath] = useState<string | null>(null);
  // The quick look steps through the list of the view it was opened from.
  const [quickLookFrom, setQuickLookFrom] = useState<"main" | "pane">("main");
  const [paneItems, setPaneItems] = useState<FileRecord[]>([]);
  const [pdfRequest, setPdfRequest] = useState<PdfToolsRequest | null>(null);

  // The quick look closes when its item leaves the list, for example after a reload.
  const quickLookItems = quickLookFrom === "pane" ? paneItems : shown;
  useEffect(() => {
    if (quickLookPath !== null && !quickLookItems.some((item) => item.path === quickLookPath)) setQuickLookPath(null);
  }, [quickLookItems, quickLookPath]);

  // The storage map and duplicate finder start at a folder; "Home" stands for the personal folder.
  const openStorage = useCallback(
    async (mode: StorageOpen["mode"], scope: StorageOpen["scope"], path: string) => {
      try {
        let root = path;
        if (root === HOME) root = await homeFolder(systemInfo);
        setStorage({ mode, scope, root });
      } catch (failure) {
        setStatus(`Ordner konnte nicht analysiert werden: ${errorText(failure)}`);
      }
    },
    [systemInfo, setStatus],
  );

  // The PDFs among `targets` go to the PDF tools, which save into `target` (the second pane's
  // folder when it asked) or the current folder.
  const openPdfTools = useCallback(
    async (targets: FileRecord[], action: PdfAction, target?: string) => {
      const files = targets.filter((item) => !item.is_directory && isPdfName(item.name));
      if (files.length === 0) return;
      try {
        let folder = target ?? activeTab(tabsRef.current).path;
        if (folder === HOME) folder = await homeFolder(systemInfo);
        setPdfRequest({ files, folder, action });
      } catch (failure) {
        addError(`PDF-Werkzeuge konnten nicht geöffnet werden: ${errorText(failure)}`);
      }
    },
    [systemInfo, tabsRef, addError],
  );

  return {
    stampFile,
    setStampFile,
    storage,
    setStorage,
    openStorage,
    convertItem,
    setConvertItem,
    pdfRequest,
    setPdfRequest,
    openPdfTools,
    paletteOpen,
    setPaletteOpen,
    helpOpen,
    setHelpOpen,
    quickLookPath,
    setQuickLookPath,
    quickLookFrom,
    quickLookItems,
    quickLook: (from: "main" | "pane", path: string) => {
      setQuickLookFrom(from);
      setQuickLookPath(path);
    },
    setPaneItems,
  };
}

export type PageDialogs = ReturnType<typeof usePageDialogs>;
