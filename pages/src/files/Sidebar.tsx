// The sidebar: start, new files, clean-up; favourites; places; smart folders; drives; the
// volume gauge and the settings.
import { Clock, Download, FileText, Film, Folder, HardDrive, Home, Image, Monitor, Music, Search, Settings, Sparkles, Star, X } from "lucide-react";
import type { ReactNode } from "react";

import { cn } from "./cn";
import { driveLabel, formatSize, lastComponent } from "./format";
import type { Platform } from "./keyboard";
import type { SmartFolder } from "./settings";
import type { SystemInfo, Volume } from "./native";

export type PageName = "files" | "new" | "cleanup" | "settings";

interface SidebarProps {
  page: PageName;
  currentPath: string;
  smartFolderId: string | null;
  favorites: string[];
  smartFolders: SmartFolder[];
  systemInfo: SystemInfo | null;
  newFiles: number;
  volume: Volume | null;
  platform: Platform;
  width: number;
  onNavigate: (target: string) => void;
  onRemoveFavorite: (path: string) => void;
  onOpenSmartFolder: (folder: SmartFolder) => void;
  onRemoveSmartFolder: (folder: SmartFolder) => void;
  onResize: (width: number) => void;
}

const PLACES: { key: keyof SystemInfo["shortcuts"]; label: string; icon: ReactNode }[] = [
  { key: "Desktop", label: "Schreibtisch", icon: <Monitor size={16} /> },
  { key: "Downloads", label: "Downloads", icon: <Download size={16} /> },
  { key: "Documents", label: "Dokumente", icon: <FileText size={16} /> },
  { key: "Pictures", label: "Bilder", icon: <Image size={16} /> },
  { key: "Music", label: "Musik", icon: <Music size={16} /> },
  { key: "Videos", label: "Videos", icon: <Film size={16} /> },
];

// Free share below 7 % is critical, below 15 % low.
export function volumeLevel(volume: Volume): { ratio: number; level: "critical" | "low" | "ok" } {
  const used = Math.max(0, volume.total_bytes - volume.available_bytes);
  const ratio = volume.total_bytes > 0 ? used / volume.total_bytes : 0;
  const free = volume.total_bytes > 0 ? (volume.total_bytes - used) / volume.total_bytes : 1;
  return { ratio, level: free < 0.07 ? "critical" : free < 0.15 ? "low" : "ok" };
}

export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

function Entry(props: {
  label: string;
  title?: string;
  icon: ReactNode;
  active: boolean;
  onClick: () => void;
  dropPath?: string;
  children?: ReactNode;
}) {
  return (
    <li className="sidebar-row">
      <button
        type="button"
        className={cn("sidebar-entry", props.active && "active")}
        title={props.title}
        aria-current={props.active ? "page" : undefined}
        data-drop-path={props.dropPath}
        onClick={props.onClick}
      >
        <span className="sidebar-icon">{props.icon}</span>
        <span className="sidebar-label">{props.label}</span>
      </button>
      {props.children}
    </li>
  );
}

export function Sidebar(props: SidebarProps) {
  const { page, currentPath, smartFolderId, systemInfo, platform } = props;
  const folderActive = (path: string) => page === "files" && currentPath === path && smartFolderId === null;
  const home = systemInfo?.shortcuts.Home;
  const gauge = props.volume === null ? null : volumeLevel(props.volume);
  return (
    <nav className="sidebar" aria-label="Seitenleiste">
      <div className="sidebar-scroll">
        <ul className="sidebar-list">
          <Entry label="Start" icon={<Home size={16} />} active={folderActive("Home")} onClick={() => props.onNavigate("Home")} />
          <Entry
            label="Neue Dateien"
            title="Kürzlich hinzugefügte Dateien"
            icon={<Clock size={16} />}
            active={page === "new"}
            onClick={() => props.onNavigate("New")}
          >
            {page !== "new" && props.newFiles > 0 && (
              <span className="sidebar-badge" aria-label={`${props.newFiles} neu`}>
                {badgeText(props.newFiles)}
              </span>
            )}
          </Entry>
          <Entry label="Speicher freigeben" icon={<Sparkles size={16} />} active={page === "cleanup"} onClick={() => props.onNavigate("Cleanup")} />
        </ul>
        {props.favorites.length > 0 && (
          <section aria-label="Favoriten">
            <h2 className="sidebar-heading">Favoriten</h2>
            <ul className="sidebar-list">
              {props.favorites.map((path) => (
                <Entry
                  key={path}
                  label={lastComponent(path)}
                  title={path}
                  icon={<Star size={16} />}
                  active={folderActive(path)}
                  dropPath={path}
                  onClick={() => props.onNavigate(path)}
                >
                  <button
                    type="button"
                    className="sidebar-remove"
                    aria-label={`${lastComponent(path)} aus Favoriten entfernen`}
                    onClick={() => props.onRemoveFavorite(path)}
                  >
                    <X size={12} />
                  </button>
                </Entry>
              ))}
            </ul>
          </section>
        )}
        <section aria-label="Orte">
          <h2 className="sidebar-heading">Orte</h2>
          <ul className="sidebar-list">
            {home !== undefined && (
              <Entry
                label={lastComponent(home)}
                title="Persönlicher Ordner"
                icon={<Home size={16} />}
                active={folderActive(home)}
                dropPath={home}
                onClick={() => props.onNavigate(home)}
              />
            )}
            {PLACES.map((place) => {
              const path = systemInfo?.shortcuts[place.key];
              if (path === undefined) return null;
              const label = place.key === "Videos" && platform === "mac" ? "Filme" : place.label;
              return (
                <Entry
                  key={place.key}
                  label={label}
                  title={path}
                  icon={place.icon}
                  active={folderActive(path)}
                  dropPath={path}
                  onClick={() => props.onNavigate(path)}
                />
              );
            })}
          </ul>
        </section>
        {props.smartFolders.length > 0 && (
          <section aria-label="Intelligente Ordner">
            <h2 className="sidebar-heading">Intelligente Ordner</h2>
            <ul className="sidebar-list">
              {props.smartFolders.map((folder) => (
                <Entry
                  key={folder.id}
                  label={folder.name}
                  icon={<Search size={16} />}
                  active={page === "files" && smartFolderId === folder.id}
                  onClick={() => props.onOpenSmartFolder(folder)}
                >
                  <button
                    type="button"
                    className="sidebar-remove"
                    aria-label={`Intelligenten Ordner ${folder.name} entfernen`}
                    onClick={() => props.onRemoveSmartFolder(folder)}
                  >
                    <X size={12} />
                  </button>
                </Entry>
              ))}
            </ul>
          </section>
        )}
        {(systemInfo?.drives.length ?? 0) > 0 && (
          <section aria-label="Laufwerke">
            <h2 className="sidebar-heading">Laufwerke</h2>
            <ul className="sidebar-list">
              {systemInfo?.drives.map((drive) => (
                <Entry
                  key={drive}
                  label={driveLabel(drive, platform === "mac")}
                  title={drive}
                  icon={<HardDrive size={16} />}
                  active={folderActive(drive)}
                  dropPath={drive}
                  onClick={() => props.onNavigate(drive)}
                />
              ))}
            </ul>
          </section>
        )}
      </div>
      <div className="sidebar-footer">
        {props.volume !== null && gauge !== null && (
          <button type="button" className="volume-gauge" title="Speicher freigeben" onClick={() => props.onNavigate("Cleanup")}>
            <span className="volume-name">{props.volume.name}</span>
            <span className={cn("volume-free", `level-${gauge.level}`)}>{formatSize(props.volume.available_bytes)} frei</span>
            <span className="volume-bar">
              <span className={cn("volume-used", `level-${gauge.level}`)} style={{ width: `${Math.max(2, gauge.ratio * 100)}%` }} />
            </span>
          </button>
        )}
        <ul className="sidebar-list">
          <Entry label="Einstellungen" icon={<Settings size={16} />} active={page === "settings"} onClick={() => props.onNavigate("Settings")} />
        </ul>
      </div>
      <div
        className="sidebar-resizer"
        role="separator"
        aria-orientation="vertical"
        aria-label="Breite der Seitenleiste anpassen"
        aria-valuenow={props.width}
        aria-valuemin={180}
        aria-valuemax={420}
        tabIndex={0}
        onKeyDown={(event) => {
          if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
            event.preventDefault();
            props.onResize(props.width + (event.key === "ArrowLeft" ? -16 : 16));
          }
        }}
        onPointerDown={(event) => {
          event.preventDefault();
          const startX = event.clientX;
          const start = props.width;
          const move = (moved: PointerEvent) => props.onResize(start + moved.clientX - startX);
          const up = () => {
            window.removeEventListener("pointermove", move);
            window.removeEventListener("pointerup", up);
          };
          window.addEventListener("pointermove", move);
          window.addEventListener("pointerup", up);
        }}
      />
    </nav>
  );
}

export const folderIcon = <Folder size={16} />;
