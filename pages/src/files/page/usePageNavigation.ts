// Going places on the page: to a folder in the active tab, to a page of the sidebar, to a typed
// path, into an item, to a smart folder's search.
import { useCallback, useRef, type Dispatch, type RefObject, type SetStateAction } from "react";

import { errorText, filesCall, type FileRecord } from "../native";
import type { SmartFolder } from "../settings";
import type { PageName } from "../Sidebar";
import { HOME, navigate, type TabsState } from "../tabs";
import type { Search } from "./useSearch";

// A second open of the same item within this time is the same double click.
const OPEN_GUARD_MS = 350;

export interface NavigationInput {
  setPage: (page: PageName) => void;
  setTabs: Dispatch<SetStateAction<TabsState>>;
  tabsRef: RefObject<TabsState>;
  search: Search;
  focusMain: () => void;
  addError: (text: string) => void;
}

export function usePageNavigation({ setPage, setTabs, tabsRef, search, focusMain, addError }: NavigationInput) {
  const lastOpen = useRef<{ path: string; time: number } | null>(null);
  const clearSearch = search.clear;

  const goTo = useCallback(
    (path: string) => {
      setPage("files");
      clearSearch();
      setTabs((current) => navigate(current, current.activeId, path));
      focusMain();
    },
    [setPage, clearSearch, setTabs, focusMain],
  );

  const navigateTo = useCallback(
    (target: string) => {
      if (target === "Settings") setPage("settings");
      else if (target === "New") setPage("new");
      else if (target === "Cleanup") setPage("cleanup");
      else goTo(target);
    },
    [setPage, goTo],
  );

  const resolveAndGo = useCallback(
    async (text: string) => {
      const resolved = await filesCall<string>("resolve_directory_path", {
        path: text,
        currentPath: tabsRef.current.tabs.find((t) => t.id === tabsRef.current.activeId)?.path ?? HOME,
      });
      goTo(resolved);
    },
    [tabsRef, goTo],
  );

  const openItem = useCallback(
    (item: FileRecord) => {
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
    },
    [goTo, addError],
  );

  const openSmartFolder = (folder: SmartFolder) => {
    setPage("files");
    const place = folder.scope === "folder" && folder.scopePath !== null ? folder.scopePath : HOME;
    setTabs((current) => navigate(current, current.activeId, place));
    search.apply(folder);
  };

  return { goTo, navigateTo, resolveAndGo, openItem, openSmartFolder };
}

export type Navigation = ReturnType<typeof usePageNavigation>;
