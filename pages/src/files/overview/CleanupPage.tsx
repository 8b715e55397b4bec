// The clean-up page: the volume, what could be freed, the suggestion categories with their
// files, a selection across categories and the recycle bin after a question.
import { FolderOpen, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { cn } from "../cn";
import { formatFullTime, formatRelativeTime, formatSize, parentFolder } from "../format";
import type { Platform } from "../keyboard";
import { errorText, filesCall, type SystemInfo } from "../native";
import { ConfirmTrashDialog } from "../ops/ConfirmTrashDialog";
import { volumeLevel } from "../Sidebar";
import type { StorageOpen } from "../storage/StorageDialog";
import { FileIcon, Notice } from "./common";
import type { CleanupOverview, IndexedFile } from "./insights";
import {
  CLEANUP_CATEGORIES,
  cleanupTrashNotice,
  defaultCategory,
  fileCount,
  keepListed,
  knownFolderLabels,
  locationText,
  presentCategories,
  rootsText,
  usedPercent,
  type CleanupTrashNotice,
} from "./logic";
import { RELOAD_DELAY_MS, useChangeReload } from "./reload";
import { parseCleanupOverview, parseTrashResult } from "./validate";

interface CleanupPageProps {
  systemInfo: SystemInfo | null;
  platform: Platform;
  onNavigate: (target: string) => void;
  onStorage: (request: StorageOpen) => void;
}

export function CleanupPage({ systemInfo, platform, onNavigate, onStorage }: CleanupPageProps) {
  const [overview, setOverview] = useState<CleanupOverview | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [selection, setSelection] = useState<Map<string, number>>(() => new Map());
  const [trashNotice, setTrashNotice] = useState<CleanupTrashNotice | null>(null);
  const [confirming, setConfirming] = useState(false);
  const sequence = useRef(0);
  const labels = useMemo(() => knownFolderLabels(systemInfo, platform === "mac"), [systemInfo, platform]);

  const load = useCallback(() => {
    const ticket = ++sequence.current;
    setLoading(true);
    filesCall<unknown>("get_cleanup_overview")
      .then(parseCleanupOverview)
      .then(
        (answer) => {
          if (ticket !== sequence.current) return;
          setOverview(answer);
          setSelection((current) => keepListed(current, answer));
          setLoading(false);
        },
        (error) => {
          if (ticket !== sequence.current) return;
          setLoadError(`Die Vorschläge konnten nicht geladen werden: ${errorText(error)}`);
          setLoading(false);
        },
      );
  }, []);
  useEffect(load, [load]);
  useChangeReload(RELOAD_DELAY_MS.cleanup, load);

  const categories = presentCategories(overview);
  const current = categories.find((category) => category.id === chosen) ?? categories.find((category) => category.id === defaultCategory(categories));
  const volume = overview?.volume ?? null;
  const level = volume !== null ? volumeLevel(volume) : null;
  const percent = volume !== null ? usedPercent(volume.total_bytes, volume.available_bytes) : 0;
  const selectedBytes = [...selection.values()].reduce((sum, size) => sum + size, 0);
  const currentFiles = current?.files ?? [];
  const allSelected = currentFiles.length > 0 && currentFiles.every((file) => selection.has(file.path));
  const names = new Map(categories.flatMap((category) => category.files.map((file) => [file.path, file.name] as const)));

  const toggle = (file: IndexedFile) =>
    setSelection((before) => {
      const next = new Map(before);
      if (!next.delete(file.path)) next.set(file.path, file.size);
      return next;
    });
  const toggleAll = () =>
    setSelection((before) => {
      const next = new Map(before);
      for (const file of currentFiles) {
        if (allSelected) next.delete(file.path);
        else next.set(file.path, file.size);
      }
      return next;
    });

  const moveToTrash = async () => {
    const paths = [...selection.keys()];
    try {
      const trash = parseTrashResult(await filesCall<unknown>("move_items_to_trash", { paths }));
      setTrashNotice(cleanupTrashNotice(trash));
      setSelection((before) => {
        const next = new Map(before);
        for (const path of trash.moved) next.delete(path);
        return next;
      });
      load();
    } catch (error) {
      setTrashNotice({ tone: "error", summary: null, failures: [errorText(error)], offerTrash: false });
    } finally {
      setConfirming(false);
    }
  };

  const openTrash = () => filesCall("open_trash").catch((error) => setLoadError(errorText(error)));
  const home = systemInfo?.shortcuts.Home ?? overview?.home ?? null;
  const downloads = systemInfo?.shortcuts.Downloads ?? overview?.downloads ?? null;
  const open = (file: IndexedFile) => filesCall("open_file_by_path", { path: file.path }).catch((error) => setLoadError(errorText(error)));
  const roots = overview !== null ? rootsText(overview.roots, labels) : [];

  return (
    <section className="ov-page ov-cleanup" aria-label="Speicher freigeben">
      <header className="ov-page-header">
        <div>
          <h1 className="ov-title">Speicher freigeben</h1>
          <p className="ov-subtle">Vorschläge zum Aufräumen – nichts wird ohne Bestätigung entfernt.</p>
        </div>
        <button type="button" className="text-button ov-with-icon" disabled={loading} onClick={load}>
          <RefreshCw size={14} className={cn(loading && "ov-spin")} /> Aktualisieren
        </button>
      </header>

      {loadError !== null && (
        <Notice tone="error" onClose={() => setLoadError(null)}>
          {loadError}
        </Notice>
      )}
      {trashNotice !== null && (
        <Notice tone={trashNotice.tone} onClose={() => setTrashNotice(null)}>
          {trashNotice.summary !== null && (
            <p className="ov-notice-line">
              <strong>{trashNotice.summary}</strong> Der Speicher wird frei, sobald der Papierkorb geleert wird. Bis dahin lässt sich alles
              wiederherstellen.
            </p>
          )}
          {trashNotice.failures.map((failure, index) => (
            <p key={index} className="ov-notice-line">
              {failure}
            </p>
          ))}
          {trashNotice.offerTrash && (
            <button type="button" className="ov-link" onClick={() => void openTrash()}>
              Papierkorb öffnen
            </button>
          )}
        </Notice>
      )}

      <div className="ov-cleanup-top">
        <section className="ov-card" aria-labelledby="ov-space">
          <h2 id="ov-space" className="ov-heading">
            Speicherplatz
          </h2>
          <p className="ov-volume-name">{volume?.name || "Startvolume"}</p>
          {volume !== null && level !== null ? (
            <>
              <p className="ov-volume-free">
                {formatSize(volume.available_bytes)} <span className="ov-subtle">frei von {formatSize(volume.total_bytes)}</span>
              </p>
              <div className="ov-bar" role="meter" aria-label="Belegter Speicher" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
                <span className={cn("ov-bar-fill", `level-${level.level}`)} style={{ width: `${Math.max(2, level.ratio * 100)}%` }} />
              </div>
              <p className="ov-subtle">
                {formatSize(Math.max(0, volume.total_bytes - volume.available_bytes))} belegt ({percent} %)
                {level.level === "low" && <span className="ov-warn"> · Der Speicher wird knapp.</span>}
                {level.level === "critical" && <span className="ov-warn"> · Kaum noch Speicher frei.</span>}
              </p>
            </>
          ) : (
            <p className="ov-subtle">{loading ? "Speicher wird ermittelt…" : "Der Speicherplatz ist nicht verfügbar."}</p>
          )}
        </section>
        <section className="ov-card ov-potential-card" aria-label="Potenzial">
          {overview === null ? (
            <p className="ov-subtle">Analysiere…</p>
          ) : overview.potential_bytes > 0 ? (
            <p className="ov-potential-text">
              <span className="ov-subtle">Bis zu</span>
              <span className="ov-potential-size">{formatSize(overview.potential_bytes)}</span>
              <span className="ov-subtle">können in {fileCount(overview.potential_count)} freigegeben werden</span>
            </p>
          ) : (
            <p className="ov-potential-text">
              <span className="ov-potential-size">Alles aufgeräumt</span>
            </p>
          )}
        </section>
      </div>

      <div className="ov-cleanup-body">
        <aside className="ov-cleanup-side">
          {categories.length === 0 ? (
            loading ? (
              <p className="ov-subtle">Dateien werden geprüft…</p>
            ) : null
          ) : (
            <div className="ov-categories" role="tablist" aria-label="Kategorien" aria-orientation="vertical">
              {categories.map((category) => {
                const known = CLEANUP_CATEGORIES.find((entry) => entry.id === category.id);
                const active = current?.id === category.id;
                return (
                  <button
                    key={category.id}
                    type="button"
                    role="tab"
                    aria-selected={active}
                    className={cn("ov-category", active && "active")}
                    onClick={() => setChosen(category.id)}
                  >
                    <span className="ov-category-title">{known?.title}</span>
                    <span className="ov-subtle">
                      {category.total_count > 0 ? `${fileCount(category.total_count)} · ${formatSize(category.total_bytes)}` : "Nichts gefunden"}
                    </span>
                  </button>
                );
              })}
            </div>
          )}
          <section className="ov-tools" aria-labelledby="ov-tools">
            <h2 id="ov-tools" className="ov-heading">
              Weitere Werkzeuge
            </h2>
            <button
              type="button"
              className="ov-tool"
              disabled={(downloads ?? home) === null}
              onClick={() => onStorage({ mode: "duplicates", root: downloads ?? home ?? "", scope: "folder" })}
            >
              Duplikate finden
            </button>
            <button
              type="button"
              className="ov-tool"
              disabled={home === null}
              onClick={() => onStorage({ mode: "storage", root: home ?? "", scope: "folder" })}
            >
              Speicherkarte anzeigen
            </button>
            <button type="button" className="ov-tool" onClick={() => void openTrash()}>
              Papierkorb öffnen
            </button>
          </section>
        </aside>

        <section
          className="ov-card ov-category-panel"
          role={current !== undefined ? "tabpanel" : undefined}
          aria-label={current !== undefined ? CLEANUP_CATEGORIES.find((entry) => entry.id === current.id)?.title : undefined}
        >
          {current === undefined ? (
            loading ? (
              <p className="ov-subtle">Analysiere…</p>
            ) : (
              <div className="ov-empty">
                <h2>Keine Vorschläge</h2>
                <p>Es liegen keine Daten aus dem Index vor.</p>
              </div>
            )
          ) : (
            <>
              <div className="ov-panel-head">
                <div>
                  <h2 className="ov-heading">{CLEANUP_CATEGORIES.find((entry) => entry.id === current.id)?.title}</h2>
                  <p className="ov-subtle">{CLEANUP_CATEGORIES.find((entry) => entry.id === current.id)?.description}</p>
                </div>
                {currentFiles.length > 0 && (
                  <button type="button" className="ov-link" onClick={toggleAll}>
                    {allSelected ? "Auswahl aufheben" : "Alle auswählen"}
                  </button>
                )}
              </div>
              {currentFiles.length === 0 ? (
                <div className="ov-empty">
                  <h2>Hier ist nichts aufzuräumen</h2>
                  <p>In dieser Kategorie wurden keine passenden Dateien gefunden.</p>
                </div>
              ) : (
                <ul className="ov-rows ov-cleanup-rows">
                  {currentFiles.map((file) => {
                    const time = file.added_at > 0 ? file.added_at : file.modified_at;
                    return (
                      <li key={file.path} className={cn("ov-row", selection.has(file.path) && "selected")} onDoubleClick={() => void open(file)}>
                        <input
                          type="checkbox"
                          checked={selection.has(file.path)}
                          aria-label={`${file.name} auswählen`}
                          onChange={() => toggle(file)}
                        />
                        <FileIcon file={file} size={28} />
                        <span className="ov-row-text">
                          <span className="ov-row-name">{file.name}</span>
                          <span className="ov-row-meta" title={`${parentFolder(file.path)} · hinzugefügt ${formatFullTime(time)}`}>
                            {locationText(file.path, overview?.roots ?? [], labels)} · {formatRelativeTime(time)}
                          </span>
                        </span>
                        <span className="ov-row-side ov-size">{formatSize(file.size)}</span>
                        <button
                          type="button"
                          className="ov-icon-button"
                          aria-label={`${file.name} im Ordner anzeigen`}
                          title="Im Ordner anzeigen"
                          onClick={() => onNavigate(parentFolder(file.path))}
                        >
                          <FolderOpen size={14} />
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
              {current.total_count > currentFiles.length && currentFiles.length > 0 && (
                <p className="ov-subtle ov-note">
                  Die {currentFiles.length} grössten von {current.total_count} Dateien werden angezeigt.
                </p>
              )}
              <div className="ov-panel-foot">
                {selection.size > 0 ? (
                  <span>
                    <strong>{formatSize(selectedBytes)}</strong> <span className="ov-subtle">{fileCount(selection.size)} ausgewählt · </span>
                    <button type="button" className="ov-link" onClick={() => setSelection(new Map())}>
                      Auswahl leeren
                    </button>
                  </span>
                ) : (
                  <span className="ov-subtle">Dateien zum Entfernen auswählen</span>
                )}
                <button
                  type="button"
                  className="primary-button ov-danger-button ov-with-icon"
                  disabled={selection.size === 0}
                  onClick={() => setConfirming(true)}
                >
                  <Trash2 size={14} /> In den Papierkorb legen
                </button>
              </div>
            </>
          )}
        </section>
      </div>

      <footer className="ov-footer">
        Die Vorschläge beruhen auf den überwachten Ordnern{roots.length > 0 ? ` (${roots.join(", ")})` : ""}. Dateien landen im Papierkorb und lassen
        sich von dort wiederherstellen.{" "}
        <button type="button" className="ov-link" onClick={() => onNavigate("Settings")}>
          Ordner verwalten
        </button>
      </footer>

      {confirming && (
        <ConfirmTrashDialog
          names={[...selection.keys()].map((path) => names.get(path) ?? path)}
          onConfirm={moveToTrash}
          onClose={() => setConfirming(false)}
        />
      )}
    </section>
  );
}
