// The storage map and the duplicate finder: one large dialog with two modes. The native side
// walks the folders; here the answers are laid out, coloured and listed.
import * as Dialog from "@radix-ui/react-dialog";
import { ArrowUp, FolderOpen, Loader2, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { cn } from "../cn";
import { formatCount, formatNumber, formatSize, parentFolder } from "../format";
import { errorText, filesCall, type SystemInfo } from "../native";
import { parseDuplicates, parseStorageAnalysis } from "../overview/validate";
import type { DuplicatesResult } from "./duplicates";
import {
  analyseVolumes,
  colourToken,
  fileCountText,
  isDriveRoot,
  largestItems,
  legend,
  mapItems,
  type Display,
  type MapItem,
  type Scope,
  type StorageAnalysis,
} from "./map_items";
import { insetRect, showsName, showsSize, squarify } from "./squarify";
import "../overview/shared.css";
import "./storage.css";

export type StorageMode = "storage" | "duplicates";

export interface StorageOpen {
  mode: StorageMode;
  root: string;
  scope: Scope;
}

interface StorageDialogProps {
  request: StorageOpen | null;
  onClose: () => void;
  onNavigate: (path: string) => void;
}

function tileTitle(item: MapItem): string {
  const base = `${item.path ?? item.name}\n${formatSize(item.bytes)}`;
  return item.fileCount > 1 ? `${base} · ${fileCountText(item.fileCount)}` : base;
}

function useSize<T extends HTMLElement>() {
  const element = useRef<T>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const node = element.current;
    if (node === null) return;
    // Fractional sizes, so that the last tiles end exactly at the map's edge.
    const measure = () => {
      const { width, height } = node.getBoundingClientRect();
      setSize((before) => (before.width === width && before.height === height ? before : { width, height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, []);
  return [element, size] as const;
}

function StorageMap({ items, selected, onTile }: { items: MapItem[]; selected: string | null; onTile: (item: MapItem) => void }) {
  const [element, size] = useSize<HTMLDivElement>();
  const placed = useMemo(() => squarify(items, size.width, size.height), [items, size.width, size.height]);
  return (
    <div ref={element} className="st-map" role="group" aria-label="Speicherkarte">
      {placed.map((tile) => {
        const rect = insetRect(tile);
        const item = tile.item;
        // A cell thinner than its gaps leaves nothing to see or click.
        if (rect.width === 0 || rect.height === 0) return null;
        return (
          <button
            key={item.id}
            type="button"
            className={cn("st-tile", `st-tone-${colourToken(item.extension)}`, showsName(rect) && "labelled", selected === item.id && "selected")}
            style={{ left: rect.x, top: rect.y, width: rect.width, height: rect.height }}
            title={tileTitle(item)}
            aria-label={`${item.name}, ${formatSize(item.bytes)}${item.directory ? ", Ordner öffnen" : ""}`}
            onClick={() => onTile(item)}
          >
            {showsName(rect) && <span className="st-tile-name">{item.name}</span>}
            {showsSize(rect) && <span className="st-tile-size">{formatSize(item.bytes)}</span>}
          </button>
        );
      })}
    </div>
  );
}

export function StorageDialog({ request, onClose, onNavigate }: StorageDialogProps) {
  const [root, setRoot] = useState("");
  const [mode, setMode] = useState<StorageMode>("storage");
  const [scope, setScope] = useState<Scope>("folder");
  const [display, setDisplay] = useState<Display>("files");
  const [answers, setAnswers] = useState<StorageAnalysis[]>([]);
  const [duplicates, setDuplicates] = useState<DuplicatesResult | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [progress, setProgress] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const runNumber = useRef(0);
  const closeButton = useRef<HTMLButtonElement>(null);

  const run = useCallback(async (nextMode: StorageMode, nextRoot: string, nextScope: Scope) => {
    const ticket = ++runNumber.current;
    const current = () => ticket === runNumber.current;
    setMode(nextMode);
    setScope(nextScope);
    setRunning(true);
    setError(null);
    setWarning(null);
    setSelected(null);
    if (nextMode === "storage") setAnswers([]);
    else setDuplicates(null);
    try {
      if (nextMode === "duplicates") {
        const answer = parseDuplicates(await filesCall<unknown>("find_duplicates", { root: nextRoot }));
        if (current()) {
          setDuplicates(answer);
          // The box names the folder analysed, so that its parent is the next step up.
          setRoot(answer.root);
        }
      } else if (nextScope === "folder") {
        const answer = parseStorageAnalysis(await filesCall<unknown>("analyze_storage", { root: nextRoot }));
        if (current()) {
          setAnswers([answer]);
          setRoot(answer.root);
        }
      } else {
        const info = await filesCall<SystemInfo>("get_system_info");
        if (!current()) return;
        const result = await analyseVolumes(
          info.drives,
          (drive) => filesCall<unknown>("analyze_storage", { root: drive, sameFileSystem: true }).then(parseStorageAnalysis),
          errorText,
          {
            current,
            progress: (text) => setProgress(text),
            answer: (list) => setAnswers(list),
          },
        );
        if (!current()) return;
        if (result.error !== null) setError(result.error);
        setWarning(result.warning);
      }
    } catch (failure) {
      if (current()) setError(errorText(failure));
    } finally {
      if (current()) {
        setRunning(false);
        setProgress(null);
      }
    }
  }, []);

  // Each opening starts a run; closing drops whatever is still on its way.
  useEffect(() => {
    if (request === null) {
      runNumber.current += 1;
      return;
    }
    setRoot(request.root);
    setDisplay("files");
    setAnswers([]);
    setDuplicates(null);
    void run(request.mode, request.root, request.scope);
  }, [request, run]);

  const items = useMemo(() => mapItems(answers, display, scope), [answers, display, scope]);
  const selectedItem = items.find((item) => item.id === selected) ?? null;
  const totalFiles = answers.reduce((sum, answer) => sum + answer.file_count, 0);
  const totalBytes = answers.reduce((sum, answer) => sum + answer.total_bytes, 0);
  const skipped = answers.reduce((sum, answer) => sum + answer.skipped, 0);
  const truncated = answers.some((answer) => answer.truncated);
  const parentDisabled = running || root.trim() === "" || isDriveRoot(root.trim());

  const onTile = (item: MapItem) => {
    if (item.directory && item.path !== undefined) void run("storage", item.path, "folder");
    else setSelected(item.id);
  };

  const reveal = (path: string) => filesCall("show_in_folder", { path }).catch((failure) => setError(errorText(failure)));

  const title = mode === "storage" ? "Speicherkarte" : "Duplikate";

  return (
    <Dialog.Root open={request !== null} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="st-dialog"
          aria-label={title}
          aria-describedby="st-description"
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            closeButton.current?.focus();
          }}
        >
          <header className="st-header">
            <div>
              <Dialog.Title className="st-title">{title}</Dialog.Title>
              <Dialog.Description id="st-description" className="ov-subtle">
                {mode === "storage"
                  ? "Zeigt, welche Dateien und Ordner am meisten Platz belegen."
                  : "Findet identische Dateien. Es wird nie automatisch etwas gelöscht."}
              </Dialog.Description>
            </div>
            <div className="ov-switch" role="radiogroup" aria-label="Ansicht">
              <button
                type="button"
                role="radio"
                aria-checked={mode === "storage"}
                className={cn("ov-switch-option", mode === "storage" && "active")}
                onClick={() => void run("storage", root, scope)}
              >
                Speicherkarte
              </button>
              <button
                type="button"
                role="radio"
                aria-checked={mode === "duplicates"}
                className={cn("ov-switch-option", mode === "duplicates" && "active")}
                onClick={() => void run("duplicates", root, "folder")}
              >
                Duplikate
              </button>
            </div>
            <Dialog.Close asChild>
              <button ref={closeButton} type="button" className="st-icon-button" aria-label="Schliessen" title="Schliessen">
                <X size={16} />
              </button>
            </Dialog.Close>
          </header>

          <div className="st-controls">
            {mode === "storage" && (
              <div className="ov-switch" role="radiogroup" aria-label="Umfang">
                <button
                  type="button"
                  role="radio"
                  aria-checked={scope === "folder"}
                  className={cn("ov-switch-option", scope === "folder" && "active")}
                  onClick={() => void run("storage", root, "folder")}
                >
                  Ein Ordner
                </button>
                <button
                  type="button"
                  role="radio"
                  aria-checked={scope === "all"}
                  className={cn("ov-switch-option", scope === "all" && "active")}
                  onClick={() => void run("storage", root, "all")}
                >
                  Alle Volumes
                </button>
              </div>
            )}
            {scope === "folder" || mode === "duplicates" ? (
              <>
                <button
                  type="button"
                  className="st-icon-button"
                  aria-label="Übergeordneten Ordner analysieren"
                  title="Übergeordneten Ordner analysieren"
                  disabled={parentDisabled}
                  onClick={() => void run(mode, parentFolder(root.trim()), "folder")}
                >
                  <ArrowUp size={16} />
                </button>
                <input
                  className="st-root"
                  value={root}
                  aria-label="Zu analysierender Ordner"
                  spellCheck={false}
                  onChange={(event) => setRoot(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Enter" && !running && root.trim() !== "")
                      void run(mode, root.trim(), mode === "duplicates" ? "folder" : scope);
                  }}
                />
              </>
            ) : (
              <span className="ov-subtle st-grow">Alle eingebundenen Volumes</span>
            )}
            <button
              type="button"
              className="primary-button"
              disabled={running || (scope === "folder" && root.trim() === "")}
              onClick={() => void run(mode, root.trim(), mode === "duplicates" ? "folder" : scope)}
            >
              Analysieren
            </button>
          </div>

          {mode === "storage" && (
            <div className="st-controls st-controls-minor">
              <div className="ov-switch" role="radiogroup" aria-label="Darstellung">
                <button
                  type="button"
                  role="radio"
                  aria-checked={display === "files"}
                  className={cn("ov-switch-option", display === "files" && "active")}
                  onClick={() => {
                    setDisplay("files");
                    setSelected(null);
                  }}
                >
                  Dateien nach Grösse
                </button>
                <button
                  type="button"
                  role="radio"
                  aria-checked={display === "folders"}
                  className={cn("ov-switch-option", display === "folders" && "active")}
                  onClick={() => {
                    setDisplay("folders");
                    setSelected(null);
                  }}
                >
                  Ordner &amp; Volumes
                </button>
              </div>
              {answers.length > 0 && (
                <span className="ov-subtle">
                  {fileCountText(totalFiles)} · {formatSize(totalBytes)} analysiert
                </span>
              )}
            </div>
          )}

          {running && (
            <p className="st-running" role="status">
              <Loader2 size={14} className="ov-spin" /> {progress ?? "Wird analysiert…"}
            </p>
          )}
          {error !== null && (
            <p className="st-error" role="alert">
              {error}
            </p>
          )}
          {warning !== null && <p className="st-warning">{warning}</p>}

          {mode === "storage" ? (
            <div className="st-body">
              <div className="st-main">
                {items.length > 0 ? (
                  <StorageMap items={items} selected={selected} onTile={onTile} />
                ) : (
                  <div className="st-map st-map-empty">
                    {running ? "Speicherkarte wird erstellt…" : "Keine belegten Dateien gefunden. Wähle einen Ordner oder analysiere alle Volumes."}
                  </div>
                )}
                <p className="st-help">
                  Jede Kachel ist proportional zur Dateigrösse. Klicke auf einen Ordner, um hineinzuzoomen, oder auf eine Datei für Informationen.
                  Angezeigt wird die logische Dateigrösse, nicht der freie Speicherplatz.
                  {scope === "all" ? " Eingebundene Volumes können sich überschneiden." : ""}
                  {skipped > 0 ? ` ${formatCount(skipped, "Eintrag konnte", "Einträge konnten")} nicht gelesen werden. ` : ""}
                  {truncated ? " Mindestens eine Analyse hat das Limit von 2.000.000 Einträgen erreicht; die Karte ist unvollständig." : ""}
                </p>
              </div>
              <aside className="st-side">
                <section aria-labelledby="st-selection">
                  <h3 id="st-selection" className="st-heading">
                    Auswahl
                  </h3>
                  {selectedItem !== null ? (
                    <div className="st-selection">
                      <p className="st-selection-path">{selectedItem.path ?? selectedItem.name}</p>
                      <p className="ov-subtle">
                        {formatSize(selectedItem.bytes)} · {fileCountText(selectedItem.fileCount)}
                      </p>
                      {!selectedItem.directory && selectedItem.path !== undefined && (
                        <button type="button" className="text-button ov-with-icon" onClick={() => void reveal(selectedItem.path ?? "")}>
                          <FolderOpen size={14} /> Im Ordner anzeigen
                        </button>
                      )}
                    </div>
                  ) : (
                    <p className="ov-subtle">Wähle eine Kachel aus, um Informationen zu sehen.</p>
                  )}
                </section>
                <section aria-labelledby="st-largest">
                  <h3 id="st-largest" className="st-heading">
                    Grösste Kacheln
                  </h3>
                  <ul className="st-list">
                    {largestItems(items).map((item) => (
                      <li key={item.id}>
                        <button type="button" className={cn("st-list-row", selected === item.id && "selected")} onClick={() => onTile(item)}>
                          <span className={cn("st-mark", `st-tone-${colourToken(item.extension)}`)} />
                          <span className="st-list-name" title={item.path ?? item.name}>
                            {item.name}
                          </span>
                          <span className="ov-subtle">{formatSize(item.bytes)}</span>
                        </button>
                      </li>
                    ))}
                  </ul>
                </section>
                <section aria-labelledby="st-legend">
                  <h3 id="st-legend" className="st-heading">
                    Farben nach Typ
                  </h3>
                  <ul className="st-list">
                    {legend(items).map((entry) => (
                      <li key={entry.extension} className="st-list-row st-legend-row">
                        <span className={cn("st-mark", `st-tone-${colourToken(entry.extension)}`)} />
                        <span className="st-list-name">{entry.label}</span>
                        <span className="ov-subtle">{formatSize(entry.bytes)}</span>
                      </li>
                    ))}
                  </ul>
                </section>
              </aside>
            </div>
          ) : (
            <div className="st-body st-duplicates">
              <p className="st-note">Die Ergebnisse dienen nur zur Ansicht. Vergleiche die Dateien, bevor du etwas entfernst.</p>
              {duplicates !== null && (
                <>
                  <p className="ov-subtle">
                    {formatCount(duplicates.checked_files, "Datei", "Dateien")} geprüft ·{" "}
                    {formatCount(duplicates.groups.length, "Duplikatgruppe", "Duplikatgruppen")}
                    {duplicates.skipped > 0 ? ` · ${formatNumber(duplicates.skipped)} übersprungen` : ""}
                    {duplicates.truncated ? " · Analyse auf 250.000 Einträge begrenzt" : ""}
                  </p>
                  {duplicates.groups.length === 0 ? (
                    <p className="st-empty">Keine exakten Duplikate gefunden.</p>
                  ) : (
                    <div className="st-groups">
                      {duplicates.groups.map((group, index) => (
                        <section
                          key={`${group.bytes_per_file}-${group.paths[0]}-${index}`}
                          className="st-group"
                          aria-label={`${group.paths.length} identische Dateien`}
                        >
                          <h3 className="st-group-heading">
                            {group.paths.length} identische Dateien{" "}
                            <span className="ov-subtle">· {formatSize(group.reclaimable_bytes)} potenziell freigebbar</span>
                          </h3>
                          <ul className="st-paths">
                            {group.paths.map((path) => (
                              <li key={path} className="st-path">
                                <span className="st-path-text" title={path}>
                                  {path}
                                </span>
                                <button
                                  type="button"
                                  className="st-icon-button"
                                  aria-label={`${path} im Ordner anzeigen`}
                                  title="Im Ordner anzeigen"
                                  onClick={() => void reveal(path)}
                                >
                                  <FolderOpen size={14} />
                                </button>
                              </li>
                            ))}
                          </ul>
                        </section>
                      ))}
                    </div>
                  )}
                </>
              )}
            </div>
          )}

          {mode === "storage" && scope === "folder" && answers.length > 0 && (
            <footer className="st-footer">
              <span className="st-footer-root" title={answers[0].root}>
                {answers[0].root}
              </span>
              <button
                type="button"
                className="text-button ov-with-icon"
                onClick={() => {
                  onNavigate(answers[0].root);
                  onClose();
                }}
              >
                <FolderOpen size={14} /> Ordner öffnen
              </button>
            </footer>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
