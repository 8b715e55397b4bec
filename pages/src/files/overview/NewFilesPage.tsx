// The new-files page: what came into the watched folders in a range, grouped by day, with the
// count since the last visit, filters and the actions of each file.
import { ExternalLink, FolderOpen, Search, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { cn } from "../cn";
import { formatFullTime, formatNumber, formatSize, listJoin, parentFolder } from "../format";
import type { Platform } from "../keyboard";
import { errorText, filesCall, type SystemInfo } from "../native";
import { ConfirmTrashDialog } from "../ops/ConfirmTrashDialog";
import type { KeyValueStore } from "../settings";
import { FileIcon, Notice } from "./common";
import type { IndexedFile, NewFilesResult } from "./insights";
import {
  addedTimeText,
  afterTrash,
  categoryChips,
  filterNewFiles,
  groupByDay,
  groupHeading,
  knownFolderLabels,
  locationText,
  newFilesTrashNotice,
  rangeStart,
  rootsText,
  type NewFilesRange,
  type Notice as NoticeValue,
} from "./logic";
import { markSeen, readSeenAt, RELOAD_DELAY_MS, useChangeReload } from "./reload";
import { parseNewFiles, parseTrashResult } from "./validate";

const RANGE_KEY = "filesSystem.newFilesRange";
const LIST_LIMIT = 500;

const RANGES: { id: NewFilesRange; label: string }[] = [
  { id: "today", label: "Heute" },
  { id: "week", label: "7 Tage" },
  { id: "month", label: "30 Tage" },
];

function readRange(store: KeyValueStore): NewFilesRange {
  const value = store.getItem(RANGE_KEY);
  return value === "today" || value === "month" ? value : "week";
}

interface NewFilesPageProps {
  systemInfo: SystemInfo | null;
  platform: Platform;
  store: KeyValueStore;
  onNavigate: (target: string) => void;
}

export function NewFilesPage({ systemInfo, platform, store, onNavigate }: NewFilesPageProps) {
  const [lastVisit] = useState(() => readSeenAt(store, Math.floor(Date.now() / 1000)));
  const [sinceVisit, setSinceVisit] = useState<number | null>(null);
  const [range, setRangeState] = useState<NewFilesRange>(() => readRange(store));
  const [result, setResult] = useState<NewFilesResult | null>(null);
  const [loading, setLoading] = useState(true);
  const [category, setCategory] = useState("all");
  const [nameFilter, setNameFilter] = useState("");
  const [notice, setNotice] = useState<NoticeValue | null>(null);
  const [trashFile, setTrashFile] = useState<IndexedFile | null>(null);
  const sequence = useRef(0);
  const labels = useMemo(() => knownFolderLabels(systemInfo, platform === "mac"), [systemInfo, platform]);

  // The visit: the count since the last one, then the marker moves to now, and again on leaving.
  useEffect(() => {
    filesCall<unknown>("get_new_files", { since: lastVisit, limit: 0 })
      .then(parseNewFiles)
      .then(
        (answer) => setSinceVisit(answer.total_count),
        (error) => {
          console.warn("New files since the last visit could not be counted:", errorText(error));
          setSinceVisit(null);
        },
      )
      .finally(() => markSeen(store, Math.floor(Date.now() / 1000)));
    return () => markSeen(store, Math.floor(Date.now() / 1000));
  }, [lastVisit, store]);

  const load = useCallback(() => {
    const ticket = ++sequence.current;
    setLoading(true);
    filesCall<unknown>("get_new_files", { since: rangeStart(range, new Date()), limit: LIST_LIMIT })
      .then(parseNewFiles)
      .then(
        (answer) => {
          if (ticket !== sequence.current) return;
          setResult(answer);
          setLoading(false);
        },
        (error) => {
          if (ticket !== sequence.current) return;
          setNotice({ tone: "error", text: `Neue Dateien konnten nicht geladen werden: ${errorText(error)}` });
          setLoading(false);
        },
      );
  }, [range]);
  useEffect(load, [load]);
  useChangeReload(RELOAD_DELAY_MS.newFiles, load);

  const setRange = (value: NewFilesRange) => {
    setRangeState(value);
    store.setItem(RANGE_KEY, value);
  };

  const open = (file: IndexedFile) =>
    filesCall("open_file_by_path", { path: file.path }).catch((error) =>
      setNotice({ tone: "error", text: `„${file.name}“ konnte nicht geöffnet werden: ${errorText(error)}` }),
    );

  const moveToTrash = async () => {
    const file = trashFile;
    if (file === null) return;
    try {
      const trash = parseTrashResult(await filesCall<unknown>("move_items_to_trash", { paths: [file.path] }));
      setNotice(newFilesTrashNotice(file.name, trash));
      setResult((current) => (current === null ? current : afterTrash(current, trash)));
    } catch (error) {
      setNotice({ tone: "error", text: errorText(error) });
    } finally {
      setTrashFile(null);
    }
  };

  const files = result?.files ?? [];
  const chips = categoryChips(files);
  const shown = filterNewFiles(files, category, nameFilter);
  const now = new Date();
  const groups = groupByDay(shown, now);
  const roots = result !== null ? rootsText(result.roots, labels) : [];
  const resetFilters = () => {
    setCategory("all");
    setNameFilter("");
  };

  return (
    <section className="ov-page ov-new" aria-label="Neue Dateien">
      <header className="ov-page-header">
        <div>
          <h1 className="ov-title">Neue Dateien</h1>
          <p className="ov-subtle">
            {roots.length > 0 ? `Was in ${listJoin(roots)} neu hinzugekommen ist.` : "Was in den überwachten Ordnern neu hinzugekommen ist."}
          </p>
        </div>
        <div className="ov-switch" role="radiogroup" aria-label="Zeitraum">
          {RANGES.map((entry) => (
            <button
              key={entry.id}
              type="button"
              role="radio"
              aria-checked={range === entry.id}
              className={cn("ov-switch-option", range === entry.id && "active")}
              onClick={() => setRange(entry.id)}
            >
              {entry.label}
            </button>
          ))}
        </div>
      </header>

      {notice !== null && (
        <Notice tone={notice.tone} onClose={() => setNotice(null)}>
          {notice.text}
        </Notice>
      )}

      <div className="ov-figures">
        <div className={cn("ov-figure", (sinceVisit ?? 0) > 0 && "ov-figure-hot")}>
          <span className="ov-figure-label">Seit dem letzten Besuch</span>
          <span className="ov-figure-value">{sinceVisit === null ? "–" : formatNumber(sinceVisit)}</span>
          <span className="ov-figure-hint">{(sinceVisit ?? 0) > 0 ? "noch nicht angesehen" : "Alles angesehen"}</span>
        </div>
        <div className="ov-figure">
          <span className="ov-figure-label">{range === "today" ? "Heute hinzugekommen" : `In den letzten ${range === "week" ? 7 : 30} Tagen`}</span>
          <span className="ov-figure-value">{formatNumber(result?.total_count ?? 0)}</span>
          <span className="ov-figure-hint">{result?.total_count === 1 ? "Datei" : "Dateien"}</span>
        </div>
        <div className="ov-figure">
          <span className="ov-figure-label">Zusätzlich belegt</span>
          <span className="ov-figure-value">{formatSize(result?.total_bytes ?? 0)}</span>
          <span className="ov-figure-hint">durch neue Dateien</span>
        </div>
      </div>

      <div className="ov-filters">
        <ul className="ov-chips" aria-label="Kategorien">
          <li>
            <button
              type="button"
              className={cn("ov-chip", category === "all" && "active")}
              aria-pressed={category === "all"}
              onClick={() => setCategory("all")}
            >
              Alle <span className="ov-chip-count">{formatNumber(files.length)}</span>
            </button>
          </li>
          {chips.map((chip) => (
            <li key={chip.label}>
              <button
                type="button"
                className={cn("ov-chip", category === chip.label && "active")}
                aria-pressed={category === chip.label}
                onClick={() => setCategory(category === chip.label ? "all" : chip.label)}
              >
                {chip.label} <span className="ov-chip-count">{formatNumber(chip.count)}</span>
              </button>
            </li>
          ))}
        </ul>
        <div className="ov-search">
          <Search size={14} aria-hidden="true" />
          <input
            type="search"
            value={nameFilter}
            placeholder="Nach Namen filtern"
            aria-label="Neue Dateien nach Namen filtern"
            onChange={(event) => setNameFilter(event.target.value)}
          />
          {nameFilter !== "" && (
            <button type="button" className="ov-icon-button" aria-label="Filter leeren" title="Filter leeren" onClick={() => setNameFilter("")}>
              <X size={12} />
            </button>
          )}
        </div>
      </div>

      {loading && result === null ? (
        <p className="ov-empty-line">Neue Dateien werden gesucht…</p>
      ) : shown.length === 0 ? (
        files.length > 0 ? (
          <div className="ov-empty">
            <h2>Keine Treffer</h2>
            <p>Kein neuer Dateiname passt zu diesem Filter.</p>
            <button type="button" className="text-button" onClick={resetFilters}>
              Filter zurücksetzen
            </button>
          </div>
        ) : (
          <div className="ov-empty">
            <h2>Keine neuen Dateien</h2>
            <p>In diesem Zeitraum ist in den überwachten Ordnern nichts hinzugekommen.</p>
            {range !== "month" && (
              <button type="button" className="text-button" onClick={() => setRange("month")}>
                Letzte 30 Tage anzeigen
              </button>
            )}
          </div>
        )
      ) : (
        <div className="ov-groups">
          {groups.map((group, index) => (
            <section key={`${group.label}-${index}`} className="ov-group" aria-label={group.label}>
              <h2 className="ov-group-heading">
                <span>{group.label}</span>
                <span className="ov-subtle">{groupHeading(group)}</span>
              </h2>
              <ul className="ov-rows">
                {group.files.map((file) => {
                  const unseen = file.added_at > lastVisit;
                  return (
                    <li key={file.path} className="ov-row ov-new-row" tabIndex={0} onDoubleClick={() => void open(file)}>
                      <span
                        className={cn("ov-dot", unseen && "on")}
                        aria-label={unseen ? "Ungesehen" : undefined}
                        role={unseen ? "img" : undefined}
                      />
                      <FileIcon file={file} size={32} />
                      <span className="ov-row-text">
                        <span className={cn("ov-row-name", unseen && "ov-unseen")}>{file.name}</span>
                        <span className="ov-row-meta" title={parentFolder(file.path)}>
                          {locationText(file.path, result?.roots ?? [], labels)}
                        </span>
                      </span>
                      <span className="ov-row-side ov-row-facts">
                        <span className="ov-size">{formatSize(file.size)}</span>
                        <span className="ov-time" title={formatFullTime(file.added_at)}>
                          {addedTimeText(file.added_at, now)}
                        </span>
                      </span>
                      <span className="ov-row-side ov-row-actions">
                        <button
                          type="button"
                          className="ov-icon-button"
                          aria-label={`${file.name} öffnen`}
                          title="Öffnen"
                          onClick={() => void open(file)}
                        >
                          <ExternalLink size={14} />
                        </button>
                        <button
                          type="button"
                          className="ov-icon-button"
                          aria-label={`${file.name} im Ordner anzeigen`}
                          title="Im Ordner anzeigen"
                          onClick={() => onNavigate(parentFolder(file.path))}
                        >
                          <FolderOpen size={14} />
                        </button>
                        <button
                          type="button"
                          className="ov-icon-button ov-danger"
                          aria-label={`${file.name} in den Papierkorb legen`}
                          title="In den Papierkorb legen"
                          onClick={() => setTrashFile(file)}
                        >
                          <Trash2 size={14} />
                        </button>
                      </span>
                    </li>
                  );
                })}
              </ul>
            </section>
          ))}
        </div>
      )}

      {result !== null && result.total_count > files.length && files.length > 0 && (
        <p className="ov-subtle ov-note">
          Es werden die neuesten {formatNumber(files.length)} von {formatNumber(result.total_count)} Dateien angezeigt. Ein kürzerer Zeitraum zeigt
          alle an.
        </p>
      )}

      <footer className="ov-footer">
        Grundlage ist das Datum, an dem eine Datei in den Ordner gelegt wurde (macOS „Hinzugefügt am“, unter Windows das Erstellungsdatum). Versteckte
        Dateien und unfertige Downloads werden ausgeblendet.{" "}
        <button type="button" className="ov-link" onClick={() => onNavigate("Settings")}>
          Überwachte Ordner verwalten
        </button>
      </footer>

      {trashFile !== null && <ConfirmTrashDialog names={[trashFile.name]} onConfirm={moveToTrash} onClose={() => setTrashFile(null)} />}
    </section>
  );
}
