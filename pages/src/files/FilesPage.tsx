// The file manager page: tabs with their folders, the list of the active tab loaded, searched
// and refreshed, the views, the sidebar, the second pane, the keyboard table and the toasts.
// The parts live in page/ and ops/; this composes them.
import { useCallback, useEffect, useRef, useState } from "react";

import type { AddressBarHandle } from "./AddressBar";
import type { Platform } from "./keyboard";
import { CleanupPage } from "./overview/CleanupPage";
import { NewFilesPage } from "./overview/NewFilesPage";
import type { SecondPaneHandle } from "./SecondPane";
import { readSettings, writeSetting, type KeyValueStore, type Settings } from "./settings";
import { SettingsPage } from "./settings/SettingsPage";
import { applyReducedMotion, applyThemeSetting } from "./settings/theme_setting";
import type { PageName } from "./Sidebar";
import { activeTab, initialTabs, type TabsState } from "./tabs";
import { useItemOps } from "./ops/useItemOps";
import { FilesView } from "./page/FilesView";
import { OtherPage } from "./page/OtherPage";
import type { PageParts } from "./page/parts";
import { PageOverlays } from "./page/PageOverlays";
import { runPageCommand } from "./page/page_commands";
import { useListing } from "./page/useListing";
import { usePageDialogs } from "./page/usePageDialogs";
import { usePageKeys } from "./page/usePageKeys";
import { usePanes } from "./page/usePanes";
import { portalDropHook, usePortalModel } from "./page/usePortalModel";
import { useSearch } from "./page/useSearch";
import { usePageNavigation } from "./page/usePageNavigation";
import { useSidebarInfo } from "./page/useSidebarInfo";
import { SidebarSlot } from "./page/SidebarSlot";
import "./files.css";

const STATUS_MS = 6000;

export interface FilesPageProps {
  initialPath: string;
  platform: Platform;
  store: KeyValueStore;
}

export function FilesPage({ initialPath, platform, store }: FilesPageProps) {
  const [settings, setSettings] = useState<Settings>(() => readSettings(store));
  const [tabs, setTabs] = useState<TabsState>(() => initialTabs(initialPath));
  const [page, setPage] = useState<PageName>("files");
  const [status, setStatus] = useState<string | null>(null);
  const [errors, setErrors] = useState<string[]>([]);
  const tab = activeTab(tabs);

  const mainView = useRef<HTMLDivElement>(null);
  const address = useRef<AddressBarHandle>(null);
  const pane = useRef<SecondPaneHandle>(null);
  const paneSelected = useRef<string[]>([]);
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;

  const setSetting = useCallback(
    <K extends keyof Settings>(key: K, value: Settings[K]) => {
      setSettings((current) => ({ ...current, [key]: value }));
      writeSetting(store, key, value);
    },
    [store],
  );
  const addError = useCallback((text: string) => setErrors((current) => [...current, text]), []);

  const search = useSearch({
    path: tab.path,
    smartFolders: settings.smartFolders,
    onSaved: (folder) => {
      setSetting("smartFolders", [...settings.smartFolders, folder]);
      setStatus(`Intelligenter Ordner „${folder.name}“ gespeichert`);
    },
  });
  const listing = useListing({
    tabId: tab.id,
    path: tab.path,
    query: search.query,
    scopePath: search.scopePath,
    typeFilter: search.typeFilter,
    ageFilter: search.ageFilter,
    settings,
    mainView,
  });
  const portal = usePortalModel(store, setStatus, listing.reload);
  useEffect(() => applyThemeSetting(settings.theme), [settings.theme]);
  useEffect(() => applyReducedMotion(settings.reducedMotion), [settings.reducedMotion]);
  const focusMain = useCallback(() => requestAnimationFrame(() => mainView.current?.focus()), []);

  const sidebarInfo = useSidebarInfo(store);
  const { systemInfo } = sidebarInfo;
  const panes = usePanes({ tabs, setTabs, tabsRef, systemInfo, setStatus });
  const ops = useItemOps({
    currentPath: tab.path,
    systemInfo,
    selectedItems: listing.selectedItems,
    selectedPaths: (view) => (view === "pane" ? paneSelected.current : listing.selectedItems.map((item) => item.path)),
    setStatus,
    setErrors,
    addError,
    clearSelection: listing.clearSelection,
    refresh: listing.reload,
    portal: portalDropHook(portal),
  });

  // The status message disappears six seconds after it was set, but not while an operation runs.
  useEffect(() => {
    if (status === null || ops.busy) return;
    const timer = setTimeout(() => setStatus(null), STATUS_MS);
    return () => clearTimeout(timer);
  }, [status, ops.busy]);

  const dialogs = usePageDialogs({ systemInfo, tabsRef, shown: listing.shown, setStatus, addError });

  const navigation = usePageNavigation({ setPage, setTabs, tabsRef, search, focusMain, addError });

  const toggleFavorite = (path: string) => {
    const favorites = settings.favorites.includes(path) ? settings.favorites.filter((entry) => entry !== path) : [...settings.favorites, path];
    setSetting("favorites", favorites);
  };

  const onPaneSelected = useCallback((paths: string[]) => {
    paneSelected.current = paths;
  }, []);

  const parts: PageParts = {
    page,
    setPage,
    platform,
    store,
    settings,
    setSetting,
    tabs,
    setTabs,
    tabsRef,
    systemInfo,
    listing,
    search,
    panes,
    ops,
    dialogs,
    portal,
    navigation,
    refs: { mainView, address, pane },
    focusMain,
    toggleFavorite,
    onPaneSelected,
    status,
    setStatus,
    errors,
    setErrors,
    addError,
  };
  // The keys run the commands against the page as the latest render drew it.
  usePageKeys(platform, mainView, pane, (id) => runPageCommand(id, parts));

  return (
    <div className="files-page" data-reduced-motion={settings.reducedMotion ? "true" : undefined} {...ops.dragHandlers}>
      {settings.sidebarOpen && (
        <SidebarSlot
          page={page}
          currentPath={tab.path}
          platform={platform}
          settings={settings}
          setSetting={setSetting}
          info={sidebarInfo}
          search={search}
          navigation={navigation}
        />
      )}
      <main className="content">
        {page === "settings" ? (
          <SettingsPage settings={settings} onSetting={setSetting} onBack={() => setPage("files")} onShowHelp={() => dialogs.setHelpOpen(true)} />
        ) : page !== "files" ? (
          page === "new" ? (
            <NewFilesPage systemInfo={systemInfo} platform={platform} store={store} onNavigate={navigation.navigateTo} />
          ) : page === "cleanup" ? (
            <CleanupPage
              systemInfo={systemInfo}
              platform={platform}
              onNavigate={navigation.navigateTo}
              onStorage={(request) => dialogs.setStorage(request)}
            />
          ) : (
            <OtherPage page={page} onBack={() => setPage("files")} />
          )
        ) : (
          <FilesView {...parts} />
        )}
      </main>
      <PageOverlays {...parts} />
    </div>
  );
}
