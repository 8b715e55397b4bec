// The start page: the date and a greeting, the known places, what came in lately, the volume
// with what the clean-up could free, the favourites and a tip.
import { ArrowRight, Download, FileText, Film, Home, Image, Monitor, Music, Sparkles, Star } from "lucide-react";
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";

import { cn } from "../cn";
import { formatRelativeTime, formatSize, lastComponent } from "../format";
import type { Platform } from "../keyboard";
import { errorText, filesCall, type SystemInfo, type Volume } from "../native";
import { volumeLevel } from "../Sidebar";
import type { KeyValueStore } from "../settings";
import { FileIcon } from "./common";
import type { NewFilesResult } from "./insights";
import { DAY, fileCount, greeting, knownFolderLabels, locationText } from "./logic";
import { readSeenAt, RELOAD_DELAY_MS, useChangeReload } from "./reload";
import { parseCleanupOverview, parseNewFiles, parseVolume } from "./validate";

const headerDate = new Intl.DateTimeFormat("de-DE", { weekday: "long", day: "numeric", month: "long" });

const PLACES: { key: keyof SystemInfo["shortcuts"]; label: string; icon: ReactNode }[] = [
  { key: "Home", label: "", icon: <Home size={18} /> },
  { key: "Desktop", label: "Schreibtisch", icon: <Monitor size={18} /> },
  { key: "Documents", label: "Dokumente", icon: <FileText size={18} /> },
  { key: "Downloads", label: "Downloads", icon: <Download size={18} /> },
  { key: "Pictures", label: "Bilder", icon: <Image size={18} /> },
  { key: "Music", label: "Musik", icon: <Music size={18} /> },
  { key: "Videos", label: "Videos", icon: <Film size={18} /> },
];

interface StartPageProps {
  systemInfo: SystemInfo | null;
  favorites: string[];
  platform: Platform;
  store: KeyValueStore;
  onNavigate: (target: string) => void;
}

export function StartPage({ systemInfo, favorites, platform, store, onNavigate }: StartPageProps) {
  const [now] = useState(() => new Date());
  const [recent, setRecent] = useState<NewFilesResult | null>(null);
  const [volume, setVolume] = useState<Volume | null>(null);
  const [potential, setPotential] = useState(0);
  const mac = platform === "mac";
  const labels = useMemo(() => knownFolderLabels(systemInfo, mac), [systemInfo, mac]);
  const seenAt = readSeenAt(store, Math.floor(Date.now() / 1000));

  const loadRecent = useCallback(() => {
    filesCall<unknown>("get_new_files", { since: Math.floor(Date.now() / 1000) - 7 * DAY, limit: 6 })
      .then(parseNewFiles)
      .then(setRecent, (error) => console.warn("New files could not be loaded:", errorText(error)));
  }, []);
  const loadVolume = useCallback(() => {
    filesCall<unknown>("get_volume_space")
      .then(parseVolume)
      .then(setVolume, (error) => console.warn("The volume could not be read:", errorText(error)));
  }, []);
  useEffect(() => {
    loadRecent();
    loadVolume();
    filesCall<unknown>("get_cleanup_overview")
      .then(parseCleanupOverview)
      .then(
        (overview) => setPotential(overview.potential_bytes),
        (error) => console.warn("Clean-up suggestions could not be loaded:", errorText(error)),
      );
  }, [loadRecent, loadVolume]);
  useChangeReload(RELOAD_DELAY_MS.newFiles, loadRecent);
  useChangeReload(RELOAD_DELAY_MS.volume, loadVolume);

  const places = PLACES.flatMap((place) => {
    const path = systemInfo?.shortcuts[place.key];
    if (path === undefined) return [];
    const label = place.key === "Home" ? lastComponent(path) : place.key === "Videos" && mac ? "Filme" : place.label;
    return [{ ...place, path, label }];
  });
  const level = volume !== null ? volumeLevel(volume) : null;
  const used = volume !== null ? Math.max(0, volume.total_bytes - volume.available_bytes) : 0;
  const hour = now.getHours();

  return (
    <section className="ov-page ov-start" aria-label="Start">
      <header className="ov-start-header">
        <p className="ov-date">{headerDate.format(now)}</p>
        <h1 className="ov-title">{greeting(hour)}</h1>
      </header>

      {places.length > 0 && (
        <section className="ov-section" aria-labelledby="ov-places">
          <h2 id="ov-places" className="ov-heading">
            Orte
          </h2>
          <ul className="ov-places">
            {places.map((place) => (
              <li key={place.key}>
                <button type="button" className="ov-place" title={place.path} onClick={() => onNavigate(place.path)}>
                  <span className="ov-place-icon">{place.icon}</span>
                  <span className="ov-place-name">{place.label}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}

      <div className="ov-start-columns">
        <section className="ov-card ov-recent" aria-labelledby="ov-recent">
          <div className="ov-card-head">
            <div>
              <h2 id="ov-recent" className="ov-heading">
                Neu hinzugekommen
              </h2>
              <p className="ov-subtle">{recent !== null ? `${fileCount(recent.total_count)} in den letzten 7 Tagen` : "Letzte 7 Tage"}</p>
            </div>
            <button type="button" className="ov-link" onClick={() => onNavigate("New")}>
              Alle anzeigen <ArrowRight size={14} />
            </button>
          </div>
          {recent === null ? (
            <p className="ov-subtle">Wird geladen…</p>
          ) : recent.files.length === 0 ? (
            <p className="ov-subtle">In den letzten 7 Tagen ist nichts Neues hinzugekommen.</p>
          ) : (
            <ul className="ov-rows">
              {recent.files.map((file) => (
                <li key={file.path}>
                  <button
                    type="button"
                    className="ov-row ov-row-button"
                    title={`${file.name} öffnen\n${file.path}`}
                    onClick={() =>
                      filesCall("open_file_by_path", { path: file.path }).catch((error) => console.warn("Opening failed:", errorText(error)))
                    }
                  >
                    <FileIcon file={file} size={28} />
                    <span className="ov-row-text">
                      <span className={cn("ov-row-name", file.added_at > seenAt && "ov-unseen")}>{file.name}</span>
                      <span className="ov-row-meta">{locationText(file.path, recent.roots, labels)}</span>
                    </span>
                    <span className="ov-row-side">{formatRelativeTime(file.added_at)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>

        <section className="ov-card ov-storage" aria-labelledby="ov-storage">
          <h2 id="ov-storage" className="ov-heading">
            Speicher
          </h2>
          <p className="ov-volume-name">{volume?.name || "Startvolume"}</p>
          {volume !== null && level !== null ? (
            <>
              <p className="ov-volume-free">{formatSize(volume.available_bytes)} frei</p>
              <div className="ov-bar" aria-hidden="true">
                <span className={cn("ov-bar-fill", `level-${level.level}`)} style={{ width: `${Math.max(2, level.ratio * 100)}%` }} />
              </div>
              <p className="ov-subtle">
                {formatSize(used)} von {formatSize(volume.total_bytes)} belegt
              </p>
            </>
          ) : (
            <p className="ov-subtle">Speicherplatz wird ermittelt…</p>
          )}
          {potential > 0 && <p className="ov-potential">Bis zu {formatSize(potential)} lassen sich freigeben.</p>}
          <button type="button" className="text-button ov-with-icon" onClick={() => onNavigate("Cleanup")}>
            <Sparkles size={14} /> Speicher freigeben
          </button>
        </section>
      </div>

      {favorites.length > 0 && (
        <section className="ov-section" aria-labelledby="ov-favorites">
          <h2 id="ov-favorites" className="ov-heading">
            Favoriten
          </h2>
          <ul className="ov-chips">
            {favorites.map((path) => (
              <li key={path}>
                <button type="button" className="ov-chip" title={path} onClick={() => onNavigate(path)}>
                  <Star size={12} /> {labels.get(path) ?? lastComponent(path)}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}

      <p className="ov-tip">
        Tipp: <kbd>{mac ? "⌘K" : "Ctrl+K"}</kbd> öffnet die Befehlspalette, <kbd>F1</kbd> zeigt alle Tastaturkürzel.
      </p>
    </section>
  );
}
