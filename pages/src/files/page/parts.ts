// The parts of the page that its views and overlays are drawn from.
import type { Dispatch, RefObject, SetStateAction } from "react";

import type { AddressBarHandle } from "../AddressBar";
import type { Platform } from "../keyboard";
import type { SystemInfo } from "../native";
import type { useItemOps } from "../ops/useItemOps";
import type { PortalModel } from "../portal/portal_model";
import type { SecondPaneHandle } from "../SecondPane";
import type { KeyValueStore, Settings } from "../settings";
import type { PageName } from "../Sidebar";
import type { TabsState } from "../tabs";
import type { Listing } from "./useListing";
import type { Navigation } from "./usePageNavigation";
import type { PageDialogs } from "./usePageDialogs";
import type { Panes } from "./usePanes";
import type { Search } from "./useSearch";

export interface PageParts {
  page: PageName;
  setPage: (page: PageName) => void;
  platform: Platform;
  store: KeyValueStore;
  settings: Settings;
  setSetting: <K extends keyof Settings>(key: K, value: Settings[K]) => void;
  tabs: TabsState;
  setTabs: Dispatch<SetStateAction<TabsState>>;
  tabsRef: RefObject<TabsState>;
  systemInfo: SystemInfo | null;
  listing: Listing;
  search: Search;
  panes: Panes;
  ops: ReturnType<typeof useItemOps>;
  dialogs: PageDialogs;
  portal: PortalModel;
  navigation: Navigation;
  refs: { mainView: RefObject<HTMLDivElement | null>; address: RefObject<AddressBarHandle | null>; pane: RefObject<SecondPaneHandle | null> };
  focusMain: () => void;
  toggleFavorite: (path: string) => void;
  onPaneSelected: (paths: string[]) => void;
  status: string | null;
  setStatus: (text: string | null) => void;
  errors: string[];
  setErrors: (lines: string[]) => void;
  addError: (text: string) => void;
}
