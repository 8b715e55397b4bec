// The panes beside the list, which share one place: the second pane (a tab of its own, shown
// beside the active one), the portal pane and the details pane.
import { useCallback, useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { v4 as uuid } from "uuid";

import { errorText, type SystemInfo } from "../native";
import { activeTab, HOME, navigate, openTab, showInSplit, type TabsState } from "../tabs";
import { homeFolder } from "./useSidebarInfo";

export interface PanesInput {
  tabs: TabsState;
  setTabs: Dispatch<SetStateAction<TabsState>>;
  tabsRef: RefObject<TabsState>;
  systemInfo: SystemInfo | null;
  setStatus: (text: string | null) => void;
}

export function usePanes({ tabs, setTabs, tabsRef, systemInfo, setStatus }: PanesInput) {
  const [splitOpen, setSplitOpen] = useState(false);
  const [splitPath, setSplitPath] = useState<string | null>(null);
  const [portalOpen, setPortalOpen] = useState(false);
  const [detailsOpen, setDetailsOpen] = useState(false);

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
  }, [tabs, splitOpen, setTabs]);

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

  const openSplit = useCallback(async () => {
    try {
      let path = activeTab(tabsRef.current).path;
      if (path === HOME) path = await homeFolder(systemInfo);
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
  }, [systemInfo, tabsRef, setTabs, setStatus]);

  const showBeside = (id: string) => {
    const shownTab = tabs.tabs.find((entry) => entry.id === id);
    if (shownTab === undefined) return;
    setTabs((current) => showInSplit(current, id, uuid()));
    setSplitPath(shownTab.path === HOME ? (systemInfo?.shortcuts.Home ?? shownTab.path) : shownTab.path);
    setSplitOpen(true);
    setPortalOpen(false);
    setDetailsOpen(false);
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

  return {
    splitOpen,
    splitPath,
    portalOpen,
    // The details pane shows only while neither of the other two does.
    detailsShown: detailsOpen && !splitOpen && !portalOpen,
    openSplit,
    closeSplit: () => setSplitOpen(false),
    toggleSplit: () => (splitOpen ? setSplitOpen(false) : void openSplit()),
    showBeside,
    // The second pane went to another folder: its tab goes along.
    onSplitPath: (path: string) => {
      setSplitPath(path);
      setTabs((current) => (current.splitId === null ? current : navigate(current, current.splitId, path)));
    },
    togglePortal,
    closePortal: () => setPortalOpen(false),
    // The details pane opens in the place of the other two, and closes only when it is what shows.
    toggleDetails: () => {
      setSplitOpen(false);
      setPortalOpen(false);
      setDetailsOpen(!(detailsOpen && !splitOpen && !portalOpen));
    },
    closeDetails: () => setDetailsOpen(false),
  };
}

export type Panes = ReturnType<typeof usePanes>;
