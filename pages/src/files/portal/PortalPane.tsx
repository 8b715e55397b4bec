// The side pane "Firmenablage": sign-in views, the organisation's portal files, their transfers,
// and the drop zone that uploads local files.
import * as ContextMenu from "@radix-ui/react-context-menu";
import { Download, File, FileArchive, FileImage, FileText, RotateCw, Stamp, Upload, X } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore, type DragEvent, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";

import { Mascot } from "../../mascot/Mascot";
import { formatRelativeTime, formatSize } from "../format";
import type { Platform } from "../keyboard";
import type { PortalModel } from "./portal_model";
import {
  countText,
  createdSeconds,
  isNetworkCondition,
  isPdf,
  LOCAL_PATHS_TYPE,
  needsSignIn,
  PORTAL_DRAG_TYPE,
  portalDragText,
  portalFileCategory,
  readDraggedPaths,
  shownPortalFiles,
  transferLabel,
  transferProgress,
  type PortalFile,
  type PortalSort,
  type Transfer,
} from "./portal_state";
import "./portal.css";

// The element the page's drop handling looks for under the pointer.
export const PORTAL_DROP_ZONE_ATTRIBUTE = "data-portal-drop-zone";

export function inPortalDropZone(element: Element | null): boolean {
  return element?.closest(`[${PORTAL_DROP_ZONE_ATTRIBUTE}]`) != null;
}

export interface PortalPaneProps {
  model: PortalModel;
  platform: Platform;
  // Where downloads land (null while the personal folder is unknown) and its label (null at "Home").
  downloadDirectory: string | null;
  downloadLabel: string | null;
  // The selected files of the main view.
  localSelection: string[];
  onClose: () => void;
}

const SIGN_IN_HINT =
  " Die Anmeldung öffnet dein Portal im Standardbrowser; Passwort und Bestätigungscode gibst du nur dort ein. Die App merkt sich nur einen Schlüssel im Schlüsselbund deines Computers.";

const fileCount = (count: number) => countText(count, "Datei", "Dateien");

export function usePortalView(model: PortalModel) {
  return useSyncExternalStore(model.subscribe, model.getSnapshot);
}

export function PortalPane({ model, platform, downloadDirectory, downloadLabel, localSelection, onClose }: PortalPaneProps) {
  const view = usePortalView(model);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<PortalSort>("created");
  const [descending, setDescending] = useState(true);
  const [dragOver, setDragOver] = useState(false);

  useEffect(() => {
    model.setUser("pane", true);
    return () => model.setUser("pane", false);
  }, [model]);

  const { session, listing, organizations, organizationId } = view;
  const signedIn = session?.state === "signed_in";
  const moduleOn = listing !== null && listing.moduleEnabled;
  const shown = useMemo(
    () => (moduleOn ? shownPortalFiles(listing.files, filter, sort, descending) : []),
    [moduleOn, listing, filter, sort, descending],
  );

  // The selection keeps only files still listed.
  useEffect(() => {
    const listed = new Set(listing?.files.map((file) => file.id) ?? []);
    setSelected((current) => {
      const kept = [...current].filter((id) => listed.has(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [listing]);

  const target = downloadDirectory === null ? null : { directory: downloadDirectory };
  const selectedFiles = shown.filter((file) => selected.has(file.id));
  const filesFor = (file: PortalFile) => (selected.has(file.id) ? selectedFiles : [file]);
  const downloadFiles = (files: PortalFile[]) => {
    if (target !== null) void model.download(files, target);
  };
  const canUpload = localSelection.length > 0 && organizationId !== null && moduleOn;
  const modifier = platform === "mac" ? "⌘" : "Ctrl";

  const click = (file: PortalFile, event: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }) => {
    const toggle = platform === "mac" ? event.metaKey : event.ctrlKey;
    if (toggle) {
      const next = new Set(selected);
      if (next.has(file.id)) next.delete(file.id);
      else next.add(file.id);
      setSelected(next);
    } else if (event.shiftKey && anchor !== null && shown.some((entry) => entry.id === anchor)) {
      const from = shown.findIndex((entry) => entry.id === anchor);
      const to = shown.findIndex((entry) => entry.id === file.id);
      setSelected(new Set(shown.slice(Math.min(from, to), Math.max(from, to) + 1).map((entry) => entry.id)));
    } else {
      setSelected(new Set([file.id]));
    }
    setAnchor(file.id);
  };

  const onRowKey = (file: PortalFile, event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      downloadFiles(filesFor(file));
    } else if (event.key === " ") {
      event.preventDefault();
      click(file, event);
    }
  };

  const onRowDrag = (file: PortalFile, event: DragEvent) => {
    if (organizationId === null) {
      event.preventDefault();
      return;
    }
    const files = filesFor(file).map(({ id, name }) => ({ id, name }));
    event.dataTransfer.setData(PORTAL_DRAG_TYPE, portalDragText({ organizationId, files }));
    event.dataTransfer.setData("text/plain", files.map((entry) => entry.name).join("\n"));
    event.dataTransfer.effectAllowed = "copy";
  };

  const acceptsDrop = signedIn && organizationId !== null;
  const onDragOver = (event: DragEvent) => {
    if (!acceptsDrop || !event.dataTransfer.types.includes(LOCAL_PATHS_TYPE)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    setDragOver(true);
  };
  const onDragLeave = (event: DragEvent) => {
    if (event.currentTarget.contains(event.relatedTarget as Node | null)) return;
    setDragOver(false);
  };
  const onDrop = (event: DragEvent) => {
    setDragOver(false);
    if (!acceptsDrop || !event.dataTransfer.types.includes(LOCAL_PATHS_TYPE)) return;
    event.preventDefault();
    void model.upload(readDraggedPaths(event.dataTransfer.getData(LOCAL_PATHS_TYPE)));
  };

  let body: ReactNode;
  if (session === null) {
    body = (
      <div className="portal-note">
        <Mascot mood="load" size={40} />
        <p>{view.lastError?.message ?? "Anmeldung wird geprüft …"}</p>
      </div>
    );
  } else if (session.state === "signing_in") {
    body = (
      <div className="portal-note">
        <Mascot mood="load" size={40} />
        <h3>Warte auf die Anmeldung im Browser …</h3>
        <p>Schliesse die Anmeldung im Browserfenster ab. Dieses Fenster aktualisiert sich danach von selbst.</p>
        <div className="portal-buttons">
          <button type="button" className="text-button" onClick={() => void model.reopenBrowser()}>
            Browser erneut öffnen
          </button>
          <button type="button" className="text-button" onClick={() => void model.cancelSignIn()}>
            Abbrechen
          </button>
        </div>
        {view.signInError !== null && (
          <p className="portal-error" role="alert">
            {view.signInError.message}
          </p>
        )}
      </div>
    );
  } else if (session.state !== "signed_in") {
    const expired = session.state === "expired";
    body = (
      <div className="portal-note">
        <Mascot mood="idle" size={56} />
        <h3>{expired ? "Deine Sitzung ist abgelaufen." : "Nicht angemeldet"}</h3>
        <p>
          {expired
            ? "Melde dich erneut an, um die Dateien deiner Firma zu sehen."
            : "Melde dich an, um die Dateien deiner Firma neben deinen lokalen Dateien zu sehen."}
          {SIGN_IN_HINT}
        </p>
        <button type="button" className="primary-button" onClick={() => void model.signIn()}>
          Im Browser anmelden
        </button>
        {view.signInError !== null && (
          <p className="portal-error" role="alert">
            {view.signInError.message}
          </p>
        )}
        {session.notice !== null && <p className="portal-notice">{session.notice}</p>}
      </div>
    );
  } else {
    body = (
      <SignedInBody
        view={view}
        shown={shown}
        filter={filter}
        sort={sort}
        descending={descending}
        selected={selected}
        selectedCount={selectedFiles.length}
        downloadLabel={downloadLabel}
        modifier={modifier}
        onFilter={setFilter}
        onSort={setSort}
        onDirection={() => setDescending((value) => !value)}
        onBackground={() => setSelected(new Set())}
        onRowClick={click}
        onRowKey={onRowKey}
        onRowOpen={(file) => downloadFiles(filesFor(file))}
        onRowDrag={onRowDrag}
        onPortal={(target) => void model.openInPortal(target)}
        onRetry={() => (needsSignIn(view.lastError) ? void model.signIn() : model.refresh())}
      />
    );
  }

  return (
    <section
      className="portal-pane"
      aria-label="Firmenablage"
      {...{ [PORTAL_DROP_ZONE_ATTRIBUTE]: "" }}
      data-drag-over={dragOver || view.highlight ? "true" : undefined}
      onDragOver={onDragOver}
      onDragEnter={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <header className="portal-header">
        <h2>Firmenablage</h2>
        {signedIn && organizations.length > 1 && (
          <select aria-label="Firma" value={organizationId ?? ""} onChange={(event) => model.selectOrganization(event.target.value)}>
            {organizations.map((organization) => (
              <option key={organization.id} value={organization.id}>
                {organization.name}
              </option>
            ))}
          </select>
        )}
        {signedIn && organizations.length === 1 && <span className="portal-organization">{organizations[0].name}</span>}
        <span className="portal-header-space" />
        {signedIn && (
          <>
            <button
              type="button"
              className="icon-button"
              aria-label="Auswahl herunterladen"
              title={downloadLabel !== null ? `Auswahl in „${downloadLabel}“ laden` : "Auswahl in den persönlichen Ordner laden"}
              disabled={selectedFiles.length === 0 || target === null}
              onClick={() => downloadFiles(selectedFiles)}
            >
              <Download size={16} />
            </button>
            <button
              type="button"
              className="icon-button"
              aria-label="Auswahl aus dem lokalen Bereich hochladen"
              title={
                localSelection.length > 0
                  ? `${fileCount(localSelection.length)} aus dem lokalen Bereich hochladen`
                  : "Wähle links Dateien aus, um sie hochzuladen"
              }
              disabled={!canUpload}
              onClick={() => void model.upload(localSelection)}
            >
              <Upload size={16} />
            </button>
            <button
              type="button"
              className="icon-button"
              aria-label="Stempelabläufe im Portal öffnen"
              title="Stempelabläufe im Portal öffnen"
              disabled={organizationId === null || (listing !== null && !listing.moduleEnabled)}
              onClick={() => void model.openInPortal({ kind: "processes" })}
            >
              <Stamp size={16} />
            </button>
            <button
              type="button"
              className="icon-button"
              aria-label="Aktualisieren"
              title="Aktualisieren"
              disabled={view.loading}
              onClick={() => model.refresh()}
            >
              <RotateCw size={16} />
            </button>
          </>
        )}
        <button type="button" className="icon-button" aria-label="Firmenablage schliessen" title="Firmenablage schliessen" onClick={onClose}>
          <X size={16} />
        </button>
      </header>
      <div className="portal-body">{body}</div>
      {view.transfers.length > 0 && <TransferList transfers={view.transfers} model={model} />}
      {signedIn && (
        <footer className="portal-footer">
          <span title={session.portal}>
            Angemeldet als {session.user?.email ?? "deinem Konto"}
            {session.persisted ? "" : " (nur bis zum Beenden der App)"}
          </span>
          <button type="button" className="text-button" onClick={() => void model.signOut()}>
            Abmelden
          </button>
        </footer>
      )}
    </section>
  );
}

interface SignedInBodyProps {
  view: ReturnType<PortalModel["getSnapshot"]>;
  shown: PortalFile[];
  filter: string;
  sort: PortalSort;
  descending: boolean;
  selected: Set<string>;
  selectedCount: number;
  downloadLabel: string | null;
  modifier: string;
  onFilter: (text: string) => void;
  onSort: (sort: PortalSort) => void;
  onDirection: () => void;
  onBackground: () => void;
  onRowClick: (file: PortalFile, event: MouseEvent) => void;
  onRowKey: (file: PortalFile, event: KeyboardEvent) => void;
  onRowOpen: (file: PortalFile) => void;
  onRowDrag: (file: PortalFile, event: DragEvent) => void;
  onPortal: (target: { kind: "stamp" | "start"; fileId: string }) => void;
  onRetry: () => void;
}

function SignedInBody(props: SignedInBodyProps) {
  const { view, shown, filter } = props;
  const { session, listing, lastError } = view;
  const moduleOn = listing !== null && listing.moduleEnabled;
  const showTools = moduleOn && (listing.files.length > 0 || filter !== "");
  let status = "";
  if (props.selectedCount > 0) status = `${fileCount(props.selectedCount)} ausgewählt`;
  else if (shown.length > 0) status = fileCount(shown.length);
  if (status !== "" && shown.length > 0)
    status += ` · Doppelklick lädt in ${props.downloadLabel !== null ? `„${props.downloadLabel}“` : "deinen persönlichen Ordner"}`;

  let list: ReactNode;
  if (view.loading && listing === null) {
    list = (
      <div className="portal-note">
        <Mascot mood="load" size={40} />
        <p>Dateien werden geladen …</p>
      </div>
    );
  } else if (listing !== null && !listing.moduleEnabled) {
    list = (
      <p className="portal-empty">
        Das Modul „Dateien“ ist für deine Firma ausgeschaltet. Wer die Firma verwaltet, kann es in den Einstellungen des Portals einschalten.
      </p>
    );
  } else if (listing !== null && shown.length === 0) {
    list = (
      <p className="portal-empty">
        {filter.trim() !== ""
          ? "Keine Datei passt zum Filter."
          : "Noch keine Dateien in der Firmenablage. Ziehe Dateien aus dem lokalen Bereich hierher, um sie hochzuladen."}
      </p>
    );
  } else if (listing !== null) {
    list = (
      <ul
        className="portal-list"
        aria-label="Dateien der Firmenablage"
        onClick={(event) => event.target === event.currentTarget && props.onBackground()}
      >
        {shown.map((file) => (
          <PortalRow {...props} key={file.id} file={file} selected={props.selected.has(file.id)} modifier={props.modifier} />
        ))}
      </ul>
    );
  }

  return (
    <>
      {session?.notice != null && <p className="portal-band portal-band-warning">{session.notice}</p>}
      {lastError !== null && (
        <p className={`portal-band ${isNetworkCondition(lastError) ? "portal-band-warning" : "portal-band-error"}`} role="alert">
          {lastError.message}
          {lastError.code === "offline" && " Die lokalen Dateien funktionieren weiter."}
          {lastError.code === "ip_blocked" && ". Verbinde dich mit dem Firmennetz oder dem VPN."}{" "}
          <button type="button" className="portal-link" onClick={props.onRetry}>
            {needsSignIn(lastError) ? "Erneut anmelden" : "Erneut versuchen"}
          </button>
        </p>
      )}
      {showTools && (
        <div className="portal-tools">
          <input
            type="search"
            placeholder="Filtern …"
            aria-label="Dateien der Firmenablage filtern"
            value={filter}
            onChange={(event) => props.onFilter(event.target.value)}
          />
          <select aria-label="Sortieren nach" value={props.sort} onChange={(event) => props.onSort(event.target.value as PortalSort)}>
            <option value="created">Neueste</option>
            <option value="name">Name</option>
            <option value="size">Grösse</option>
          </select>
          <button
            type="button"
            className="icon-button"
            aria-label={props.descending ? "Absteigend sortiert" : "Aufsteigend sortiert"}
            title={props.descending ? "Absteigend" : "Aufsteigend"}
            onClick={props.onDirection}
          >
            {props.descending ? "↓" : "↑"}
          </button>
        </div>
      )}
      {status !== "" && <p className="portal-status">{status}</p>}
      {list}
    </>
  );
}

const CATEGORY_ICONS = { image: FileImage, document: FileText, archive: FileArchive, other: File } as const;

interface PortalRowProps extends Omit<SignedInBodyProps, "selected"> {
  file: PortalFile;
  selected: boolean;
  modifier: string;
}

function PortalRow({ file, selected, modifier, onRowClick, onRowKey, onRowOpen, onRowDrag, onPortal }: PortalRowProps) {
  const pdf = isPdf(file);
  const Icon = CATEGORY_ICONS[portalFileCategory(file)];
  const title = `${file.name}\n${modifier}-Klick: mehrere auswählen · ziehen: in einen lokalen Ordner laden${pdf ? " · Rechtsklick: im Portal stempeln" : ""}`;
  const row = (
    <li
      className="portal-row"
      tabIndex={0}
      role="option"
      aria-selected={selected}
      aria-label={file.name}
      title={title}
      draggable
      data-selected={selected ? "true" : undefined}
      onClick={(event) => onRowClick(file, event)}
      onDoubleClick={() => onRowOpen(file)}
      onKeyDown={(event) => onRowKey(file, event)}
      onDragStart={(event) => onRowDrag(file, event)}
    >
      <Icon size={18} className={`portal-icon portal-icon-${portalFileCategory(file)}`} />
      <span className="portal-row-name">{file.name}</span>
      <span className="portal-row-time">{formatRelativeTime(createdSeconds(file.createdAt))}</span>
      <span className="portal-row-size">{file.sizeBytes === null ? "–" : formatSize(file.sizeBytes)}</span>
    </li>
  );
  if (!pdf) return row;
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>{row}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu">
          <ContextMenu.Item className="menu-item" onSelect={() => onPortal({ kind: "stamp", fileId: file.id })}>
            Im Portal stempeln
          </ContextMenu.Item>
          <ContextMenu.Item className="menu-item" onSelect={() => onPortal({ kind: "start", fileId: file.id })}>
            Stempelablauf starten …
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

function TransferList({ transfers, model }: { transfers: Transfer[]; model: PortalModel }) {
  return (
    <ul className="portal-transfers" aria-label="Übertragungen">
      {transfers.map((transfer) => {
        const label = transferLabel(transfer);
        const progress = transferProgress(transfer);
        return (
          <li key={transfer.id} className="portal-transfer" data-state={transfer.state}>
            {transfer.kind === "download" ? <Download size={16} /> : <Upload size={16} />}
            <span className="portal-transfer-name">{transfer.name}</span>
            <span className="portal-transfer-label">{label}</span>
            {transfer.state === "running" && (
              <>
                <TransferBar progress={progress} label={`${transfer.name}: ${label}`} />
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`${transfer.name} abbrechen`}
                  title="Abbrechen"
                  onClick={() => void model.cancelTransfer(transfer.id)}
                >
                  <X size={14} />
                </button>
              </>
            )}
            {transfer.state === "failed" && (
              <button
                type="button"
                className="icon-button"
                aria-label="Meldung schliessen"
                title="Schliessen"
                onClick={() => model.dismissTransfer(transfer.id)}
              >
                <X size={14} />
              </button>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function TransferBar({ progress, label }: { progress: number | null; label: string }) {
  return (
    <span
      className="portal-progress"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={progress ?? undefined}
      data-unknown={progress === null ? "true" : undefined}
      ref={(element) => element?.style.setProperty("--portal-progress", `${progress ?? 100}%`)}
    />
  );
}
