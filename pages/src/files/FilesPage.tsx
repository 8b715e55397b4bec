// The file manager page: tabs with their folders, the list of the active tab loaded, searched
// and refreshed, the views, the sidebar, the second pane, the keyboard table and the toasts.
import * as Dialog from "@radix-ui/react-dialog";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { v4 as uuid } from "uuid";

import { AddressBar, type AddressBarHandle } from "./AddressBar";
import { ConvertDialog } from "./convert/ConvertDialog";
import { FileView } from "./FileView";
import { formatNumber, lastComponent, parentFolder } from "./format";
import type { MenuId } from "./item_menu";
import { matchShortcut, needsFileViewFocus, type CommandId, type Platform } from "./keyboard";
import { errorText, filesCall, onNativeEvent, portalCall, type FileRecord, type SearchPage, type SystemInfo, type Volume } from "./native";
import { CleanupPage } from "./overview/CleanupPage";
import { NewFilesPage } from "./overview/NewFilesPage";
import { NEW_FILES_SEEN, readSeenAt } from "./overview/reload";
import { StartPage } from "./overview/StartPage";
import { PortalModel } from "./portal/portal_model";
import { inPortalDropZone, PortalPane } from "./portal/PortalPane";
import { readPortalDrag } from "./portal/portal_state";
import { ReloadGate } from "./reload_gate";
import { SecondPane, type SecondPaneHandle } from "./SecondPane";
import { emptySelection, pruneSelection, type Selection } from "./selection";
import {
  clampWidth, DETAILS_WIDTH, readSettings, SIDEBAR_WIDTH, writeSetting, type AgeFilter, type KeyValueStore, type SearchScope, type Settings,
  type SmartFolder, type TypeFilter,
} from "./settings";
import { shownItems } from "./shown_items";
import { Sidebar, type PageName } from "./Sidebar";
import { TabStrip, TAB_DRAG_TYPE } from "./TabStrip";
import {
  activateTab, activeTab, canGo, closeTab, goInHistory, HOME, initialTabs, moveTab, navigate, neighbourTab, openTab, reopenTab,
  showInSplit, type TabsState,
} from "./tabs";
import { CommandPalette } from "./settings/CommandPalette";
import { paletteEntries, type PaletteEntry } from "./settings/commands";
import { SettingsPage } from "./settings/SettingsPage";
import { ShortcutHelp } from "./settings/ShortcutHelp";
import { applyReducedMotion, applyThemeSetting } from "./settings/theme_setting";
import { Toasts } from "./Toasts";
import { StorageDialog, type StorageOpen } from "./storage/StorageDialog";
import { SelectionActions } from "./ops/SelectionActions";
import { useItemOps } from "./ops/useItemOps";
import { isPdfName, statusAfterRun, type PdfAction } from "./pdf/pdf_dialog_rules";
import { PdfToolsDialog, type PdfToolsRequest } from "./pdf/PdfToolsDialog";
import { DetailsPane } from "./preview/DetailsPane";
import { PreviewActions } from "./preview/PreviewActions";
import { QuickLook } from "./preview/QuickLook";
import { statusText, FilterBar, Toolbar } from "./Toolbar";
import "./files.css";

// The stamp dialog is a bundle of its own, fetched the first time it opens.
const StampDialogHost = lazy(() => import("./stamp/StampDialogHost"));

const RENDER_STEP = 300;
const SEARCH_LIMIT = 200;
const QUERY_DELAY_MS = 180;
const STATUS_MS = 6000;
const OPEN_GUARD_MS = 350;
// The item menu's actions the page carries out itself; the item operations offer the others.
const PAGE_MENU_ACTIONS: readonly MenuId[] = ["open", "open-tab", "reveal", "copy-path", "favorite", "stamp", "storage-map", "convert", "preview", "pdf-tools"];

interface SearchInfo {
  total: number;
  hasMore: boolean;
  nextOffset: number;
  elapsedMs: number;
}

export interface FilesPageProps {
  initialPath: string;
  platform: Platform;
  store: KeyValueStore;
}

function isTextField(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  return (
    ["INPUT", "TEXTAREA", "SELECT"].includes(element.tagName) || element.isContentEditable || element.getAttribute("role") === "textbox"
  );
}

function menuOrDialogOpen(): boolean {
  return document.querySelector("[role='dialog'], [role='menu']") !== null;
}

// Writes text to the system clipboard; a web view without clipboard access fails with a text.
async function copyPaths(text: string): Promise<void> {
  if (navigator.clipboard === undefined) throw new Error("Die Zwischenablage ist nicht verfügbar");
  await navigator.clipboard.writeText(text);
}

export function FilesPage({ initialPath, platform, store }: FilesPageProps) {
  const [settings, setSettings] = useState<Settings>(() => readSettings(store));
  const [tabs, setTabs] = useState<TabsState>(() => initialTabs(initialPath));
  const [page, setPage] = useState<PageName>("files");
  const [searchText, setSearchText] = useState("");
  const [query, setQuery] = useState("");
  const [scope, setScope] = useState<SearchScope>("all");
  const [typeFilter, setTypeFilter] = useState<TypeFilter>("all");
  const [ageFilter, setAgeFilter] = useState<AgeFilter>("any");
  const [smartFolderId, setSmartFolderId] = useState<string | null>(null);
  const [items, setItems] = useState<FileRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [searchInfo, setSearchInfo] = useState<SearchInfo | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const [renderLimit, setRenderLimit] = useState(RENDER_STEP);
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const [refresh, setRefresh] = useState(0);
  const [descending, setDescending] = useState(false);
  const [splitOpen, setSplitOpen] = useState(false);
  const [splitPath, setSplitPath] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [errors, setErrors] = useState<string[]>([]);
  const [systemInfo, setSystemInfo] = useState<SystemInfo | null>(null);
  const [newFiles, setNewFiles] = useState(0);
  const [volume, setVolume] = useState<Volume | null>(null);
  const [draggingTab, setDraggingTab] = useState(false);
  const [saveOpen, setSaveOpen] = useState(false);
  const [saveName, setSaveName] = useState("");
  const [stampFile, setStampFile] = useState<FileRecord | null>(null);
  // A stamped copy to select once the listing of its folder shows it.
  const selectWhenShown = useRef<string | null>(null);
  const [storage, setStorage] = useState<StorageOpen | null>(null);
  const [convertItem, setConvertItem] = useState<FileRecord | null>(null);
  const [portalOpen, setPortalOpen] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [quickLookPath, setQuickLookPath] = useState<string | null>(null);
  // The quick look steps through the list of the view it was opened from.
  const [quickLookFrom, setQuickLookFrom] = useState<"main" | "pane">("main");
  const [paneItems, setPaneItems] = useState<FileRecord[]>([]);
  const paneSelected = useRef<string[]>([]);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [pdfRequest, setPdfRequest] = useState<PdfToolsRequest | null>(null);

  const tab = activeTab(tabs);
  const atHome = tab.path === HOME;
  const searching = query !== "";
  const scopePath = scope === "folder" && !atHome ? tab.path : null;

  const mainView = useRef<HTMLDivElement>(null);
  const address = useRef<AddressBarHandle>(null);
  const pane = useRef<SecondPaneHandle>(null);
  const lastOpen = useRef<{ path: string; time: number } | null>(null);
  const loadSequence = useRef(0);
  const shownKey = useRef("");
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const gate = useMemo(() => new ReloadGate(() => setRefresh((count) => count + 1)), []);

  const setSetting = useCallback(<K extends keyof Settings>(key: K, value: Settings[K]) => {
    setSettings((current) => ({ ...current, [key]: value }));
    writeSetting(store, key, value);
  }, [store]);

  const addError = useCallback((text: string) => setErrors((current) => [...current, text]), []);

  // The portal state lives as long as the page.
  const portal = useMemo(
    () =>
      new PortalModel({
        call: (command, args) => portalCall(command, args),
        listen: (event, handler) => onNativeEvent(event, handler, (error) => console.error(`Failed to subscribe to ${event}:`, error)),
        store,
        onOnline: (handler) => {
          window.addEventListener("online", handler);
          return () => window.removeEventListener("online", handler);
        },
        setStatus: (text) => setStatus(text),
        reloadFiles: () => setRefresh((count) => count + 1),
      }),
    [store],
  );
  useEffect(() => () => portal.dispose(), [portal]);
  useEffect(() => applyThemeSetting(settings.theme), [settings.theme]);
  useEffect(() => applyReducedMotion(settings.reducedMotion), [settings.reducedMotion]);
  const focusMain = useCallback(() => requestAnimationFrame(() => mainView.current?.focus()), []);

  // The search text becomes the query 180 ms after the last keystroke.
  useEffect(() => {
    const timer = setTimeout(() => setQuery(searchText.trim()), QUERY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchText]);

  // The list of the active tab.
  useEffect(() => {
    const key = `${tab.id}\0${tab.path}\0${query}\0${scopePath ?? ""}`;
    if (key !== shownKey.current) {
      shownKey.current = key;
      setItems([]);
      setSelection(emptySelection());
      setSearchInfo(null);
      setRenderLimit(RENDER_STEP);
      mainView.current?.scrollTo?.({ top: 0 });
    }
    const ticket = ++loadSequence.current;
    setLoadError(null);
    if (query === "" && tab.path === HOME) {
      setItems([]);
      setLoading(false);
      gate.loadEnded();
      return;
    }
    setLoading(true);
    gate.loadStarted();
    const request: Promise<{ files: FileRecord[]; info: SearchInfo | null }> = query !== ""
      ? filesCall<SearchPage>("search_files_indexed", {
          query,
          limit: SEARCH_LIMIT,
          offset: 0,
          ...(scopePath !== null ? { scopePath } : {}),
        }).then((answer) => ({
          files: answer.files,
          info: { total: answer.total, hasMore: answer.has_more, nextOffset: answer.next_offset, elapsedMs: answer.elapsed_ms },
        }))
      : filesCall<FileRecord[]>("read_directory", { path: tab.path }).then((files) => ({ files, info: null }));
    request.then(
      ({ files, info }) => {
        if (ticket !== loadSequence.current) return;
        setItems(files);
        setSearchInfo(info);
        setLoading(false);
        gate.loadEnded();
      },
      (failure) => {
        if (ticket !== loadSequence.current) return;
        console.error("Failed to load files:", failure);
        setItems([]);
        setLoadError(errorText(failure));
        setLoading(false);
        gate.loadEnded();
      },
    );
  }, [tab.id, tab.path, query, scopePath, refresh, gate]);

  useEffect(() => {
    const stopChanges = onNativeEvent("file-change", () => gate.fileChanged(), (error) => console.error("Failed to subscribe to file changes:", error));
    const stopScans = onNativeEvent("scan-finished", () => gate.scanFinished(), (error) => console.error("Failed to subscribe to completed scans:", error));
    return () => {
      stopChanges();
      stopScans();
      gate.dispose();
    };
  }, [gate]);

  // The sidebar's places, the new-files badge and the volume gauge.
  useEffect(() => {
    filesCall<SystemInfo>("get_system_info").then(setSystemInfo, (error) =>
      console.warn("System locations could not be loaded:", errorText(error)),
    );
    const loadBadge = () =>
      filesCall<{ total_count: number }>("get_new_files", { since: readSeenAt(store, Math.floor(Date.now() / 1000)), limit: 0 }).then((answer) => setNewFiles(answer.total_count), () => setNewFiles(0));
    const loadVolume = () => filesCall<Volume | null>("get_volume_space").then(setVolume, () => setVolume(null));
    void loadBadge();
    void loadVolume();
    let badgeTimer: ReturnType<typeof setTimeout> | undefined;
    let volumeTimer: ReturnType<typeof setTimeout> | undefined;
    const stop = onNativeEvent("file-change", () => {
      clearTimeout(badgeTimer);
      clearTimeout(volumeTimer);
      badgeTimer = setTimeout(() => void loadBadge(), 1500);
      volumeTimer = setTimeout(() => void loadVolume(), 4000);
    }, () => {});
    const onSeen = () => {
      clearTimeout(badgeTimer);
      void loadBadge();
    };
    window.addEventListener(NEW_FILES_SEEN, onSeen);
    return () => {
      stop();
      window.removeEventListener(NEW_FILES_SEEN, onSeen);
      clearTimeout(badgeTimer);
      clearTimeout(volumeTimer);
    };
  }, [store]);

  // A smart folder stays active only while the tab shows its place.
  useEffect(() => {
    if (smartFolderId === null) return;
    const folder = settings.smartFolders.find((entry) => entry.id === smartFolderId);
    const place = folder?.scope === "folder" && folder.scopePath !== null ? folder.scopePath : HOME;
    if (folder === undefined || tab.path !== place) setSmartFolderId(null);
  }, [tab.path, smartFolderId, settings.smartFolders]);

  // The second pane never shows the active tab; it closes when its tab is gone.
  useEffect(() => {
    if (!splitOpen) return;
    if (tabs.splitId !== null && !tabs.tabs.some((entry) => entry.id === tabs.splitId)) {
      setSplitOpen(false);
      return;
    }
    if (tabs.splitId !== null && tabs.splitId === tabs.activeId) {
      const other = tabs.tabs.find((entry) => entry.id !== tabs.activeId);
      if (other !== undefined) setTabs((current) => ({ ...current, activeId: other.id }));
      else setSplitOpen(false);
    }
  }, [tabs, splitOpen]);

  // When another tab becomes the split tab (activating the tab the pane shows swaps the two), the
  // pane follows it to that tab's folder.
  const splitIdSeen = useRef(tabs.splitId);
  useEffect(() => {
    if (splitIdSeen.current === tabs.splitId) return;
    splitIdSeen.current = tabs.splitId;
    const splitTab = tabs.tabs.find((entry) => entry.id === tabs.splitId);
    if (splitTab === undefined) return;
    setSplitPath(splitTab.path === HOME ? (systemInfo?.shortcuts.Home ?? splitTab.path) : splitTab.path);
  }, [tabs, systemInfo]);

  const shown = useMemo(
    () =>
      shownItems(items, {
        showHidden: settings.showHidden,
        searching,
        type: typeFilter,
        age: ageFilter,
        sortKey: settings.sortKey,
        descending,
        nowSeconds: Math.floor(Date.now() / 1000),
      }),
    [items, settings.showHidden, searching, typeFilter, ageFilter, settings.sortKey, descending],
  );
  const drawn = shown.slice(0, renderLimit);
  // The whole selection among the shown items, drawn or not: what every item action takes.
  const selectedItems = useMemo(() => shown.filter((item) => selection.selected.has(item.path)), [shown, selection]);

  const ops = useItemOps({
    currentPath: tab.path,
    systemInfo,
    selectedItems,
    selectedPaths: (view) => (view === "pane" ? paneSelected.current : selectedItems.map((item) => item.path)),
    setStatus,
    setErrors,
    addError,
    clearSelection: () => setSelection(emptySelection()),
    refresh: () => setRefresh((count) => count + 1),
    portal: {
      isPortalTarget: (element) => inPortalDropZone(element),
      onHighlight: (on) => portal.setHighlight(on),
      onUpload: (paths) => void portal.upload(paths),
      onPortalFilesDrop: (targetFolder, data) => {
        const dragged = readPortalDrag(data);
        if (dragged !== null) void portal.download(dragged.files, { directory: targetFolder }, dragged.organizationId);
      },
    },
  });
  const opsCommand = useRef(ops.command);
  opsCommand.current = ops.command;

  // The status message disappears six seconds after it was set, but not while an operation runs.
  useEffect(() => {
    if (status === null || ops.busy) return;
    const timer = setTimeout(() => setStatus(null), STATUS_MS);
    return () => clearTimeout(timer);
  }, [status, ops.busy]);

  useEffect(() => setRenderLimit(RENDER_STEP), [typeFilter, ageFilter, settings.viewMode, settings.sortKey, descending]);
  useEffect(() => setSelection((current) => pruneSelection(current, shown.map((item) => item.path))), [shown]);
  useEffect(() => setSelection(emptySelection()), [settings.showHidden]);
  useEffect(() => {
    const path = selectWhenShown.current;
    if (path === null || !shown.some((item) => item.path === path)) return;
    selectWhenShown.current = null;
    setSelection({ selected: new Set([path]), cursor: path, anchor: path });
  }, [shown]);
  // The quick look closes when its item leaves the list, for example after a reload.
  const quickLookItems = quickLookFrom === "pane" ? paneItems : shown;
  useEffect(() => {
    if (quickLookPath !== null && !quickLookItems.some((item) => item.path === quickLookPath)) setQuickLookPath(null);
  }, [quickLookItems, quickLookPath]);

  const leaveSmartFolder = () => setSmartFolderId(null);

  const goTo = useCallback((path: string) => {
    setPage("files");
    setSmartFolderId(null);
    setSearchText("");
    setQuery("");
    setTabs((current) => navigate(current, current.activeId, path));
    focusMain();
  }, [focusMain]);

  const navigateTo = useCallback((target: string) => {
    if (target === "Settings") setPage("settings");
    else if (target === "New") setPage("new");
    else if (target === "Cleanup") setPage("cleanup");
    else goTo(target);
  }, [goTo]);

  // The storage map and duplicate finder start at a folder; "Home" stands for the personal folder.
  const openStorage = useCallback(async (mode: StorageOpen["mode"], scope: StorageOpen["scope"], path: string) => {
    try {
      let root = path;
      if (root === HOME) {
        const info = systemInfo ?? (await filesCall<SystemInfo>("get_system_info"));
        if (info.shortcuts.Home === undefined) throw new Error("Der persönliche Ordner ist nicht verfügbar");
        root = info.shortcuts.Home;
      }
      setStorage({ mode, scope, root });
    } catch (failure) {
      setStatus(`Ordner konnte nicht analysiert werden: ${errorText(failure)}`);
    }
  }, [systemInfo]);

  const resolveAndGo = useCallback(async (text: string) => {
    const resolved = await filesCall<string>("resolve_directory_path", { path: text, currentPath: tabsRef.current.tabs.find((t) => t.id === tabsRef.current.activeId)?.path ?? HOME });
    goTo(resolved);
  }, [goTo]);

  const openItem = useCallback((item: FileRecord) => {
    const now = performance.now();
    if (lastOpen.current !== null && lastOpen.current.path === item.path && now - lastOpen.current.time < OPEN_GUARD_MS) return;
    lastOpen.current = { path: item.path, time: now };
    if (item.is_directory) {
      goTo(item.path);
      return;
    }
    filesCall("open_file_by_path", { path: item.path }).catch((failure) =>
      addError(`„${item.name}“ konnte nicht geöffnet werden: ${errorText(failure)}`),
    );
  }, [goTo, addError]);

  // The PDFs among `targets` go to the PDF tools, which save into `target` (the second pane's
  // folder when it asked) or the current folder.
  const openPdfTools = useCallback(async (targets: FileRecord[], action: PdfAction, target?: string) => {
    const files = targets.filter((item) => !item.is_directory && isPdfName(item.name));
    if (files.length === 0) return;
    try {
      let folder = target ?? activeTab(tabsRef.current).path;
      if (folder === HOME) {
        const info = systemInfo ?? (await filesCall<SystemInfo>("get_system_info"));
        const home = info.shortcuts.Home;
        if (home === undefined) throw new Error("Der persönliche Ordner ist nicht verfügbar");
        folder = home;
      }
      setPdfRequest({ files, folder, action });
    } catch (failure) {
      addError(`PDF-Werkzeuge konnten nicht geöffnet werden: ${errorText(failure)}`);
    }
  }, [systemInfo, addError]);

  const toggleFavorite = (path: string) => {
    const favorites = settings.favorites.includes(path) ? settings.favorites.filter((entry) => entry !== path) : [...settings.favorites, path];
    setSetting("favorites", favorites);
  };

  const openSplit = useCallback(async () => {
    try {
      let path = activeTab(tabsRef.current).path;
      if (path === HOME) {
        const info = systemInfo ?? (await filesCall<SystemInfo>("get_system_info"));
        const home = info.shortcuts.Home;
        if (home === undefined) throw new Error("Der persönliche Ordner ist nicht verfügbar");
        path = home;
      }
      setSplitPath(path);
      setTabs((current) => {
        if (current.splitId !== null) return current;
        const id = uuid();
        return { ...openTab(current, id, path, false), splitId: id };
      });
      setSplitOpen(true);
      setPortalOpen(false);
      setDetailsOpen(false);
    } catch (failure) {
      setStatus(`Zweiter Bereich konnte nicht geöffnet werden: ${errorText(failure)}`);
    }
  }, [systemInfo]);

  const showBeside = (id: string) => {
    const shownTab = tabs.tabs.find((entry) => entry.id === id);
    if (shownTab === undefined) return;
    setTabs((current) => showInSplit(current, id, uuid()));
    setSplitPath(shownTab.path === HOME ? (systemInfo?.shortcuts.Home ?? shownTab.path) : shownTab.path);
    setSplitOpen(true);
    setPortalOpen(false);
    setDetailsOpen(false);
  };

  const onSplitPath = (path: string) => {
    setSplitPath(path);
    setTabs((current) => (current.splitId === null ? current : navigate(current, current.splitId, path)));
  };

  const togglePortal = useCallback(() => {
    setPortalOpen((open) => {
      if (!open) {
        setSplitOpen(false);
        setDetailsOpen(false);
      }
      return !open;
    });
  }, []);

  const runCommand = useCallback((id: CommandId) => {
    if (menuOrDialogOpen()) return;
    if (pane.current?.hasFocus()) {
      const paneCommands: CommandId[] = ["copy_files", "cut_files", "paste_files", "select_all", "refresh", "up", "open", "rename", "delete", "quick_look", "new_folder", "focus_address", "back", "forward"];
      if (paneCommands.includes(id)) {
        pane.current.command(id);
        return;
      }
    }
    if (page !== "files" && !["settings", "shortcut_help", "command_palette", "close_tab", "toggle_sidebar"].includes(id)) return;
    const current = tabsRef.current;
    switch (id) {
      case "settings":
        setPage("settings");
        break;
      case "new_tab":
        setTabs(openTab(current, uuid(), HOME));
        setSearchText("");
        focusMain();
        break;
      case "reopen_tab":
        setTabs(reopenTab(current));
        setSearchText("");
        break;
      case "close_tab":
        if (page === "files") setTabs(closeTab(current, current.activeId));
        else setPage("files");
        break;
      case "next_tab":
      case "previous_tab":
        setTabs(neighbourTab(current, id === "next_tab" ? 1 : -1));
        setSearchText("");
        break;
      case "back":
      case "forward":
        setSearchText("");
        setTabs(goInHistory(current, id === "back" ? -1 : 1));
        break;
      case "up":
        void resolveAndGo(activeTab(current).path === HOME ? "~/.." : "..").catch((failure) => addError(errorText(failure)));
        break;
      case "refresh":
        setRefresh((count) => count + 1);
        break;
      case "focus_address":
        address.current?.editPath();
        break;
      case "focus_search":
        address.current?.focusSearch();
        break;
      case "switch_pane":
        if (splitOpen && !pane.current?.hasFocus()) pane.current?.focus();
        else mainView.current?.focus();
        break;
      case "open": {
        const selected = shown.filter((item) => selection.selected.has(item.path));
        if (selected.length === 1) openItem(selected[0]);
        break;
      }
      case "select_all":
        setSelection({ selected: new Set(shown.map((item) => item.path)), cursor: shown[0]?.path ?? null, anchor: shown[0]?.path ?? null });
        break;
      case "toggle_hidden":
        setSetting("showHidden", !settings.showHidden);
        break;
      case "view_grid":
        setSetting("viewMode", "grid");
        break;
      case "view_list":
        setSetting("viewMode", "list");
        break;
      case "view_tiles":
        setSetting("viewMode", "tiles");
        break;
      case "toggle_sidebar":
        setSetting("sidebarOpen", !settings.sidebarOpen);
        break;
      case "toggle_split":
        if (splitOpen) setSplitOpen(false);
        else void openSplit();
        break;
      case "toggle_zuvevu":
        togglePortal();
        break;
      case "command_palette":
        setPaletteOpen(true);
        break;
      case "shortcut_help":
        setHelpOpen(true);
        break;
      case "quick_look": {
        const first = shown.find((item) => selection.selected.has(item.path));
        if (first !== undefined) {
          setQuickLookFrom("main");
          setQuickLookPath(first.path);
        }
        break;
      }
      case "toggle_details":
        // The details pane shares its place with the second and the portal pane: it opens in
        // their place, and closes only when it is what shows.
        setSplitOpen(false);
        setPortalOpen(false);
        setDetailsOpen(!(detailsOpen && !splitOpen && !portalOpen));
        break;
      default:
        if (opsCommand.current(id)) break;
        // The previews, panes and dialogs of the other commands live elsewhere.
        break;
    }
  }, [page, shown, selection, settings.showHidden, settings.sidebarOpen, splitOpen, portalOpen, openItem, resolveAndGo, setSetting, focusMain, openSplit, addError, togglePortal, detailsOpen]);

  // The keyboard table for the whole page.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const row = matchShortcut(event, platform, isTextField(document.activeElement));
      if (row === null || menuOrDialogOpen()) return;
      if (needsFileViewFocus(event)) {
        const focused = document.activeElement;
        const onView = focused === mainView.current || (pane.current?.hasFocus() ?? false);
        if (!onView) return;
      }
      if (event.repeat) {
        event.preventDefault();
        return;
      }
      event.preventDefault();
      runCommand(row.id);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [platform, runCommand]);

  // `from` is the view whose menu it is: the second pane's actions take its folder as their target.
  const onMenu = (id: MenuId, item: FileRecord, targets: FileRecord[], from: "main" | "pane" = "main") => {
    const folder = from === "pane" && splitPath !== null ? splitPath : undefined;
    if (ops.onMenu(id, item, targets, folder)) return;
    switch (id) {
      case "open":
        openItem(item);
        break;
      case "open-tab":
        setTabs((current) => openTab(current, uuid(), item.path));
        break;
      case "reveal":
        filesCall("show_in_folder", { path: item.path }).catch((failure) => addError(errorText(failure)));
        break;
      case "copy-path":
        // Only the clicked item's path, also when the menu belongs to a selection of several.
        void copyPaths(item.path).then(
          () => setStatus("Pfad kopiert"),
          (failure) => addError(`Pfad konnte nicht kopiert werden: ${errorText(failure)}`),
        );
        break;
      case "favorite":
        toggleFavorite(item.path);
        break;
      case "stamp":
        setStampFile(item);
        break;
      case "storage-map":
        void openStorage("storage", "folder", item.path);
        break;
      case "convert":
        setConvertItem(item);
        break;
      case "preview":
        setQuickLookFrom(from);
        setQuickLookPath(item.path);
        break;
      case "pdf-tools": {
        const pdfs = targets.filter((target) => isPdfName(target.name));
        void openPdfTools(targets, pdfs.length > 1 ? "merge" : "convert", folder);
        break;
      }
      default:
        break;
    }
  };

  // The item commands sent to the second pane act on its items, with its folder as the target.
  const paneItemCommand = (id: CommandId, selected: FileRecord[]) => {
    const folder = splitPath ?? undefined;
    switch (id) {
      case "copy_files":
      case "cut_files":
        ops.putOnClipboard(selected, id === "copy_files" ? "copy" : "move");
        break;
      case "paste_files":
        void ops.paste(folder);
        break;
      case "rename":
        ops.openRename(selected);
        break;
      case "delete":
        ops.openTrash(selected);
        break;
      case "new_folder":
        ops.openNewFolder(folder ?? null);
        break;
      case "quick_look":
        if (selected.length > 0) {
          setQuickLookFrom("pane");
          setQuickLookPath(selected[0].path);
        }
        break;
      default:
        break;
    }
  };
  const onPaneSelected = useCallback((paths: string[]) => {
    paneSelected.current = paths;
  }, []);

  const openSmartFolder = (folder: SmartFolder) => {
    setPage("files");
    const place = folder.scope === "folder" && folder.scopePath !== null ? folder.scopePath : HOME;
    setTabs((current) => navigate(current, current.activeId, place));
    setScope(folder.scope);
    setTypeFilter(folder.type);
    setAgeFilter(folder.age);
    setSearchText(folder.query);
    setSmartFolderId(folder.id);
  };

  // Saving takes the search as it stands in the box: the query follows it only after a pause,
  // and a save within that pause must not be lost.
  const typedQuery = searchText.trim();
  const saveSearch = () => {
    if (typedQuery === "") return;
    const name = saveName.trim() === "" ? typedQuery : saveName.trim();
    const folder: SmartFolder = { id: uuid(), name, query: typedQuery, scope, scopePath: scope === "folder" && !atHome ? tab.path : null, type: typeFilter, age: ageFilter };
    setSetting("smartFolders", [...settings.smartFolders, folder]);
    setSaveOpen(false);
    setStatus(`Intelligenter Ordner „${name}“ gespeichert`);
  };

  const loadMore = () => {
    if (searchInfo === null) return;
    const asked = `${query}\0${scopePath ?? ""}`;
    setLoadingMore(true);
    filesCall<SearchPage>("search_files_indexed", { query, limit: SEARCH_LIMIT, offset: searchInfo.nextOffset, ...(scopePath !== null ? { scopePath } : {}) }).then(
      (answer) => {
        setLoadingMore(false);
        if (asked !== `${queryRef.current}\0${scopePathRef.current ?? ""}`) return;
        setItems((current) => {
          const known = new Set(current.map((item) => item.path));
          return [...current, ...answer.files.filter((item) => !known.has(item.path))];
        });
        setSearchInfo({ total: answer.total, hasMore: answer.has_more, nextOffset: answer.next_offset, elapsedMs: answer.elapsed_ms });
        setRenderLimit((limit) => limit + 200);
      },
      (failure) => {
        setLoadingMore(false);
        console.error("Failed to load more search results:", failure);
      },
    );
  };
  const queryRef = useRef(query);
  queryRef.current = query;
  const scopePathRef = useRef(scopePath);
  scopePathRef.current = scopePath;

  const home = systemInfo?.shortcuts.Home ?? null;

  const paletteItems = useMemo(
    () =>
      paletteEntries({
        platform,
        queryActive: query !== "",
        splitOpen,
        portalOpen,
        showHidden: settings.showHidden,
        smartFolders: settings.smartFolders,
        favorites: settings.favorites,
      }),
    [platform, query, splitOpen, portalOpen, settings.showHidden, settings.smartFolders, settings.favorites],
  );
  const runPaletteEntry = (entry: PaletteEntry) => {
    const smart = settings.smartFolders.find((folder) => entry.id === `smart-${folder.id}`);
    if (smart !== undefined) return openSmartFolder(smart);
    if (entry.id.startsWith("favorite-")) return goTo(entry.id.slice("favorite-".length));
    switch (entry.id) {
      case "start":
        return goTo(HOME);
      case "save-search":
        setSaveName(typedQuery);
        return setSaveOpen(true);
      case "new-files":
        return navigateTo("New");
      case "cleanup":
        return navigateTo("Cleanup");
      case "search":
        setPage("files");
        return requestAnimationFrame(() => address.current?.focusSearch());
      case "split":
        return runCommand("toggle_split");
      case "zuvevu":
        setPage("files");
        return togglePortal();
      case "new-folder":
        return runCommand("new_folder");
      case "grid":
      case "list":
      case "tiles":
        return setSetting("viewMode", entry.id);
      case "hidden":
        return setSetting("showHidden", !settings.showHidden);
      case "settings":
        return setPage("settings");
      case "shortcut-help":
        return setHelpOpen(true);
      case "storage":
        return void openStorage("storage", "folder", tab.path);
      case "storage-all":
        return void openStorage("storage", "all", tab.path);
      case "duplicates":
        return void openStorage("duplicates", "folder", tab.path);
      default:
        console.info("No handler for the palette entry", entry.id);
    }
  };
  const cursorItem = shown.find((item) => item.path === selection.cursor);
  const showStart = atHome && searchText === "";
  const filtersSet = typeFilter !== "all" || ageFilter !== "any";

  return (
    <div className="files-page" data-reduced-motion={settings.reducedMotion ? "true" : undefined} {...ops.dragHandlers}>
      {settings.sidebarOpen && (
        <div className="sidebar-slot" style={{ width: settings.sidebarWidth }}>
          <Sidebar
            page={page}
            currentPath={tab.path}
            smartFolderId={smartFolderId}
            favorites={settings.favorites}
            smartFolders={settings.smartFolders}
            systemInfo={systemInfo}
            newFiles={newFiles}
            volume={volume}
            platform={platform}
            width={settings.sidebarWidth}
            onNavigate={navigateTo}
            onRemoveFavorite={(path) => setSetting("favorites", settings.favorites.filter((entry) => entry !== path))}
            onOpenSmartFolder={openSmartFolder}
            onRemoveSmartFolder={(folder) => {
              setSetting("smartFolders", settings.smartFolders.filter((entry) => entry.id !== folder.id));
              if (smartFolderId === folder.id) setSmartFolderId(null);
            }}
            onResize={(width) => setSetting("sidebarWidth", clampWidth(width, SIDEBAR_WIDTH))}
          />
        </div>
      )}
      <main className="content">
        {page === "settings" ? (
          <SettingsPage
            settings={settings}
            onSetting={setSetting}
            onBack={() => setPage("files")}
            onShowHelp={() => setHelpOpen(true)}
          />
        ) : page !== "files" ? (
          page === "new" ? (
            <NewFilesPage systemInfo={systemInfo} platform={platform} store={store} onNavigate={navigateTo} />
          ) : page === "cleanup" ? (
            <CleanupPage systemInfo={systemInfo} platform={platform} onNavigate={navigateTo} onStorage={(request) => setStorage(request)} />
          ) : (
            <OtherPage page={page} onBack={() => setPage("files")} />
          )
        ) : (
          <>
            <TabStrip
              state={tabs}
              platform={platform}
              onActivate={(id) => {
                setTabs((current) => activateTab(current, id));
                setSearchText("");
                focusMain();
              }}
              onClose={(id) => setTabs((current) => closeTab(current, id))}
              onNew={() => setTabs((current) => openTab(current, uuid(), HOME))}
              onShowBeside={showBeside}
              onMove={(dragged, target) => setTabs((current) => moveTab(current, dragged, target))}
              onDragging={setDraggingTab}
            />
            <AddressBar
              ref={address}
              path={tab.path}
              home={home}
              platform={platform}
              sidebarOpen={settings.sidebarOpen}
              canBack={canGo(tab, -1)}
              canForward={canGo(tab, 1)}
              loading={loading}
              searchText={searchText}
              searching={loading && searching}
              onToggleSidebar={() => setSetting("sidebarOpen", !settings.sidebarOpen)}
              onBack={() => {
                setSearchText("");
                setTabs((current) => goInHistory(current, -1));
                focusMain();
              }}
              onForward={() => {
                setSearchText("");
                setTabs((current) => goInHistory(current, 1));
                focusMain();
              }}
              onRefresh={() => setRefresh((count) => count + 1)}
              onResolve={resolveAndGo}
              onSearchText={(text) => {
                setSearchText(text);
                leaveSmartFolder();
              }}
              onFocusMain={focusMain}
              onNewFolder={() => runCommand("new_folder")}
            />
            {!showStart && (
              <Toolbar
                status={statusText(selection.selected.size, shown.length, searching, searchInfo?.total ?? 0, loading) + ops.indicatorText}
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
                descending={descending}
                splitOpen={splitOpen}
                atHome={atHome}
                favorite={settings.favorites.includes(tab.path)}
                showHidden={settings.showHidden}
                onViewMode={(mode) => setSetting("viewMode", mode)}
                onDensity={(density) => setSetting("density", density)}
                onSort={(key) => setSetting("sortKey", key)}
                onDirection={() => setDescending((value) => !value)}
                onToggleSplit={() => (splitOpen ? setSplitOpen(false) : void openSplit())}
                portalOpen={portalOpen}
                onTogglePortal={togglePortal}
                onPalette={() => setPaletteOpen(true)}
                detailsOpen={detailsOpen && !splitOpen && !portalOpen}
                onToggleDetails={() => runCommand("toggle_details")}
                previewActions={
                  <PreviewActions
                    selected={selectedItems}
                    busy={ops.busy}
                    onQuickLook={() => runCommand("quick_look")}
                    onPdfTools={(pdfs) => void openPdfTools(pdfs, pdfs.length > 1 ? "merge" : "convert")}
                  />
                }
                onToggleFavorite={() => toggleFavorite(tab.path)}
                onToggleHidden={() => setSetting("showHidden", !settings.showHidden)}
                onSettings={() => setPage("settings")}
                onStorage={(mode, storageScope) => void openStorage(mode, storageScope, tab.path)}
                history={{
                  canUndo: !ops.busy && ops.history.undo.length > 0,
                  canRedo: !ops.busy && ops.history.redo.length > 0,
                  onUndo: () => void ops.runHistory("undo"),
                  onRedo: () => void ops.runHistory("redo"),
                }}
              />
            )}
            {searchText !== "" && (
              <FilterBar
                scope={scope}
                type={typeFilter}
                age={ageFilter}
                atHome={atHome}
                elapsedMs={searchInfo?.elapsedMs ?? null}
                onScope={(value) => {
                  setScope(value);
                  leaveSmartFolder();
                }}
                onType={(value) => {
                  setTypeFilter(value);
                  leaveSmartFolder();
                }}
                onAge={(value) => {
                  setAgeFilter(value);
                  leaveSmartFolder();
                }}
                onReset={() => {
                  setScope("all");
                  setTypeFilter("all");
                  setAgeFilter("any");
                  leaveSmartFolder();
                }}
                onSave={() => {
                  setSaveName(typedQuery);
                  setSaveOpen(true);
                }}
              />
            )}
            <div className="main-area">
              {showStart ? (
                <StartPage systemInfo={systemInfo} favorites={settings.favorites} platform={platform} store={store} onNavigate={navigateTo} />
              ) : (
                <div className="main-view-wrap">
                  <FileView
                    ref={mainView}
                    items={drawn}
                    selectedItems={selectedItems}
                    viewMode={settings.viewMode}
                    density={settings.density}
                    searching={searching}
                    selection={selection}
                    onSelection={setSelection}
                    loading={loading}
                    onOpen={openItem}
                    onMenu={onMenu}
                    onEscape={() => {
                      setSelection(emptySelection());
                      if (searchText !== "") setSearchText("");
                    }}
                    menuContext={{
                      platform,
                      busy: ops.busy,
                      clipboardEmpty: ops.clipboard === null,
                      favorites: settings.favorites,
                      available: (id) => PAGE_MENU_ACTIONS.includes(id) || ops.available(id),
                    }}
                    columnWidths={settings.columnWidths}
                    onColumnWidths={(widths) => setSetting("columnWidths", widths)}
                    cutPaths={ops.cutPaths}
                  >
                    {loading && drawn.length === 0 && (
                      <div className="placeholders" aria-hidden="true">
                        {Array.from({ length: 12 }, (_, index) => (
                          <span key={index} className="placeholder" />
                        ))}
                      </div>
                    )}
                    {loadError !== null && (
                      <div className="view-note">
                        <h2>Dieser Ordner konnte nicht geöffnet werden</h2>
                        <p className="view-error">{loadError}</p>
                        <button type="button" className="text-button" onClick={() => setRefresh((count) => count + 1)}>
                          Erneut versuchen
                        </button>
                      </div>
                    )}
                    {!loading && loadError === null && drawn.length === 0 && (
                      <div className="view-note">
                        {searching ? (
                          <>
                            <h2>Keine passenden Dateien</h2>
                            <p>Andere Suchbegriffe oder Filter ausprobieren.</p>
                            {filtersSet && (
                              <button type="button" className="text-button" onClick={() => {
                                setTypeFilter("all");
                                setAgeFilter("any");
                              }}>
                                Filter zurücksetzen
                              </button>
                            )}
                          </>
                        ) : (
                          <>
                            <h2>Dieser Ordner ist leer</h2>
                            <p>Dateien hierher ziehen, um sie hinzuzufügen.</p>
                          </>
                        )}
                      </div>
                    )}
                    {shown.length > drawn.length && (
                      <button type="button" className="text-button more-button" onClick={() => setRenderLimit((limit) => limit + RENDER_STEP)}>
                        Mehr anzeigen ({formatNumber(drawn.length)} von {formatNumber(shown.length)})
                      </button>
                    )}
                    {searchInfo?.hasMore === true && shown.length <= drawn.length && (
                      <button type="button" className="text-button more-button" disabled={loadingMore} onClick={loadMore}>
                        {loadingMore ? "Wird geladen…" : `Weitere laden (${formatNumber(items.length)} von ${formatNumber(searchInfo.total)})`}
                      </button>
                    )}
                  </FileView>
                  {loading && <div className="loading-note" role="status">Wird geladen…</div>}
                  <div className="visually-hidden" aria-live="polite">
                    {cursorItem !== undefined ? `${cursorItem.name}, ${selection.selected.size} ausgewählt` : ""}
                  </div>
                </div>
              )}
              {detailsOpen && !splitOpen && !portalOpen && !showStart && (
                <DetailsPane
                  item={cursorItem}
                  platform={platform}
                  width={settings.detailsWidth}
                  onResize={(width) => setSetting("detailsWidth", clampWidth(width, DETAILS_WIDTH))}
                  onClose={() => setDetailsOpen(false)}
                  onRefresh={() => setRefresh((count) => count + 1)}
                />
              )}
              {splitOpen && splitPath !== null && (
                <SecondPane
                  // Each split tab gets a pane of its own, with its own history.
                  key={tabs.splitId ?? "pane"}
                  ref={pane}
                  path={splitPath}
                  refresh={refresh}
                  showHidden={settings.showHidden}
                  platform={platform}
                  onPath={onSplitPath}
                  onOpenFile={openItem}
                  onClose={() => setSplitOpen(false)}
                  onItemCommand={paneItemCommand}
                  onMenu={(id, item, targets) => onMenu(id, item, targets, "pane")}
                  menuContext={{
                    platform,
                    busy: ops.busy,
                    clipboardEmpty: ops.clipboard === null,
                    favorites: [],
                    available: (id) => PAGE_MENU_ACTIONS.includes(id) || ops.available(id),
                  }}
                  cutPaths={ops.cutPaths}
                  onShown={setPaneItems}
                  onSelected={onPaneSelected}
                />
              )}
              {portalOpen && (
                <PortalPane
                  model={portal}
                  platform={platform}
                  downloadDirectory={atHome ? home : tab.path}
                  downloadLabel={atHome ? null : lastComponent(tab.path)}
                  localSelection={shown.filter((item) => !item.is_directory && selection.selected.has(item.path)).map((item) => item.path)}
                  onClose={() => setPortalOpen(false)}
                />
              )}
              {draggingTab && (
                <div
                  className="tab-drop-zone"
                  aria-label="Tab hier ablegen, um ihn daneben anzuzeigen"
                  onDragOver={(event) => {
                    if (event.dataTransfer.types.includes(TAB_DRAG_TYPE)) {
                      event.preventDefault();
                      event.dataTransfer.dropEffect = "move";
                    }
                  }}
                  onDrop={(event) => {
                    const id = event.dataTransfer.getData(TAB_DRAG_TYPE);
                    setDraggingTab(false);
                    if (id !== "") {
                      event.preventDefault();
                      showBeside(id);
                    }
                  }}
                >
                  Tab hier ablegen für zwei Bereiche
                </div>
              )}
            </div>
          </>
        )}
      </main>
      {stampFile !== null && (
        <Suspense fallback={null}>
          <StampDialogHost
            file={stampFile}
            shared={portal}
            platform={platform}
            store={store}
            onClose={() => setStampFile(null)}
            onSaved={(path, name) => {
              setStatus(`Gestempelt gespeichert als „${name}“`);
              if (parentFolder(path) === tabsRef.current.tabs.find((entry) => entry.id === tabsRef.current.activeId)?.path) {
                selectWhenShown.current = path;
                setRefresh((count) => count + 1);
              }
            }}
            onUploaded={(name) => {
              setStatus(`„${name}“ in die Firmenablage hochgeladen`);
              if (portalOpen) portal.refresh();
            }}
          />
        </Suspense>
      )}
      <CommandPalette open={paletteOpen} entries={paletteItems} onOpenChange={setPaletteOpen} onRun={runPaletteEntry} />
      <ShortcutHelp open={helpOpen} platform={platform} onOpenChange={setHelpOpen} />
      <StorageDialog request={storage} onClose={() => setStorage(null)} onNavigate={goTo} />
      <Toasts status={status} errors={errors} onCloseStatus={() => setStatus(null)} onCloseErrors={() => setErrors([])} progress={ops.progressToast}
        statusAction={ops.undoAction(status)}
      />
      {ops.dialogs}
      {convertItem !== null && (
        <ConvertDialog
          key={convertItem.path}
          file={convertItem}
          onClose={() => {
            setConvertItem(null);
            setRefresh((count) => count + 1);
          }}
        />
      )}
      <QuickLook
        path={quickLookPath}
        items={quickLookItems}
        platform={platform}
        onPath={setQuickLookPath}
        onClose={() => setQuickLookPath(null)}
        onClosed={quickLookFrom === "pane" ? () => requestAnimationFrame(() => pane.current?.focus()) : focusMain}
        onError={addError}
      />
      {pdfRequest !== null && (
        <PdfToolsDialog
          request={pdfRequest}
          onClose={() => setPdfRequest(null)}
          onCreated={(count) => {
            setStatus(statusAfterRun(count));
            setErrors([]);
            setRefresh((value) => value + 1);
          }}
        />
      )}
      <Dialog.Root open={saveOpen} onOpenChange={setSaveOpen}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-backdrop" />
          <Dialog.Content className="dialog" aria-describedby="save-search-text">
            <Dialog.Title className="dialog-title">Suche speichern</Dialog.Title>
            <Dialog.Description id="save-search-text" className="dialog-text">
              Erscheint als intelligenter Ordner in der Seitenleiste und aktualisiert sich beim Öffnen.
            </Dialog.Description>
            <form
              onSubmit={(event) => {
                event.preventDefault();
                saveSearch();
              }}
            >
              <label className="dialog-field">
                <span>Name</span>
                <input value={saveName} onChange={(event) => setSaveName(event.target.value)} autoFocus />
              </label>
              <div className="dialog-buttons">
                <Dialog.Close asChild>
                  <button type="button" className="text-button">Abbrechen</button>
                </Dialog.Close>
                <button type="submit" className="primary-button" disabled={saveName.trim() === "" && typedQuery === ""}>
                  Speichern
                </button>
              </div>
            </form>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}

const PAGE_TITLES: Record<Exclude<PageName, "files">, string> = {
  new: "Neue Dateien",
  cleanup: "Speicher freigeben",
  settings: "Einstellungen",
};

function OtherPage({ page, onBack }: { page: Exclude<PageName, "files">; onBack: () => void }) {
  return (
    <section className="other-page" aria-label={PAGE_TITLES[page]}>
      <h1>{PAGE_TITLES[page]}</h1>
      <button type="button" className="text-button" onClick={onBack}>Zurück zu den Dateien</button>
    </section>
  );
}
