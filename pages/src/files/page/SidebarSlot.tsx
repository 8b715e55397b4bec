// The sidebar in its resizable slot, with the favourites and smart folders it removes.
import type { Platform } from "../keyboard";
import type { SystemInfo, Volume } from "../native";
import { clampWidth, SIDEBAR_WIDTH, type Settings } from "../settings";
import { Sidebar, type PageName } from "../Sidebar";
import type { Navigation } from "./usePageNavigation";
import type { Search } from "./useSearch";

export interface SidebarSlotProps {
  page: PageName;
  currentPath: string;
  platform: Platform;
  settings: Settings;
  setSetting: <K extends keyof Settings>(key: K, value: Settings[K]) => void;
  info: { systemInfo: SystemInfo | null; newFiles: number; volume: Volume | null };
  search: Search;
  navigation: Navigation;
}

export function SidebarSlot({ page, currentPath, platform, settings, setSetting, info, search, navigation }: SidebarSlotProps) {
  return (
    <div className="sidebar-slot" style={{ width: settings.sidebarWidth }}>
      <Sidebar
        page={page}
        currentPath={currentPath}
        smartFolderId={search.smartFolderId}
        favorites={settings.favorites}
        smartFolders={settings.smartFolders}
        systemInfo={info.systemInfo}
        newFiles={info.newFiles}
        volume={info.volume}
        platform={platform}
        width={settings.sidebarWidth}
        onNavigate={navigation.navigateTo}
        onRemoveFavorite={(path) =>
          setSetting(
            "favorites",
            settings.favorites.filter((entry) => entry !== path),
          )
        }
        onOpenSmartFolder={navigation.openSmartFolder}
        onRemoveSmartFolder={(folder) => {
          setSetting(
            "smartFolders",
            settings.smartFolders.filter((entry) => entry.id !== folder.id),
          );
          if (search.smartFolderId === folder.id) search.setSmartFolderId(null);
        }}
        onResize={(width) => setSetting("sidebarWidth", clampWidth(width, SIDEBAR_WIDTH))}
      />
    </div>
  );
}
