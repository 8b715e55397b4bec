// "PDF stempeln": places the organisation's stamps on the pages of a local PDF, saves a stamped
// copy next to it (optionally with the stamps on their own layer) and can upload that copy.
import * as Dialog from "@radix-ui/react-dialog";
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";

import { lastComponent, parentFolder } from "../format";
import type { Platform } from "../keyboard";
import { filesCall, portalCall, type FileRecord } from "../native";
import { loadPdfTools, type PdfTools } from "../pdf/load";
import type { PdfPreview } from "../pdf/pdf_tools";
import type { KeyValueStore } from "../settings";
import { layoutStamp, type StampLayout } from "./layout";
import { decodePicture } from "./picture";
import {
  CLICK_SLOP_PX,
  fitPage,
  keyOnStamp,
  moveTo,
  pageFraction,
  place,
  remove,
  rotationFromSlider,
  scaleFromSlider,
  setAllPages,
  shownOnPage,
  SIZE_STEPS,
  TURN_STEPS,
  update,
  type Placement,
} from "./placements";
import type { StampPortal } from "./portal";
import { StampGraphic } from "./StampGraphic";
import { loadStamps, needsSignIn, normalizePortalError, StampError, stampErrorMessage, type LoadedStamps, type PortalError } from "./stamps";
import {
  cleanStampName,
  dateTimeValue,
  metaLine,
  STAMP_NAME_KEY,
  STAMP_NAME_MAX,
  stampedFileName,
  stampTime,
  unencodableCharacters,
  unencodableMessage,
} from "./text";
import { buildArtworks, writeStampedPdf } from "./writer";
import "./stamp.css";

export interface StampDialogProps {
  file: FileRecord;
  portal: StampPortal;
  platform: Platform;
  store: KeyValueStore;
  onClose: () => void;
  onSaved: (path: string, name: string) => void;
  onUploaded: (name: string) => void;
}

type StampsState = { state: "idle" } | { state: "loading" } | { state: "failed"; error: PortalError } | ({ state: "ready" } & LoadedStamps);

type UploadState = { state: "none" } | { state: "running" } | { state: "done"; name: string } | { state: "failed"; message: string };

let transferCounter = 0;
const uploadId = () => `up-${Date.now().toString(36)}-${++transferCounter}`;
const countText = (count: number) => (count === 1 ? "1 Stempel gesetzt" : `${count} Stempel gesetzt`);

export function StampDialog({ file, portal, platform, store, onClose, onSaved, onUploaded }: StampDialogProps) {
  const mac = platform === "mac";
  const removeKey = mac ? "⌫" : "Entf";
  const session = portal.session;
  const signedIn = session?.state === "signed_in";
  const organizationId = signedIn && portal.organizations.some((entry) => entry.id === portal.organizationId) ? portal.organizationId : null;

  const [stamps, setStamps] = useState<StampsState>({ state: "idle" });
  const [reload, setReload] = useState(0);
  const [preview, setPreview] = useState<PdfPreview | null>(null);
  const [pdfError, setPdfError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [pageIndex, setPageIndex] = useState(0);
  const [placements, setPlacements] = useState<Placement[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [dateValue, setDateValue] = useState(() => dateTimeValue(new Date()));
  const [name, setName] = useState(() => cleanStampName(store.getItem(STAMP_NAME_KEY)));
  const [layer, setLayer] = useState(true);
  const [saving, setSaving] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<{ path: string; name: string } | null>(null);
  const [upload, setUpload] = useState<UploadState>({ state: "none" });
  const source = useRef<Uint8Array | null>(null);
  const nextKey = useRef(1);
  const busy = saving || upload.state === "running";

  // The stamps of the organisation, again on "Erneut versuchen".
  useEffect(() => {
    if (organizationId === null) {
      setStamps({ state: "idle" });
      return;
    }
    let current = true;
    setStamps({ state: "loading" });
    loadStamps(organizationId, portalCall, decodePicture).then(
      (loaded) => {
        if (!current) return;
        setStamps({ state: "ready", ...loaded });
        setChosen((previous) => (loaded.stamps.some((stamp) => stamp.id === previous) ? previous : (loaded.stamps[0]?.id ?? null)));
      },
      (failure: unknown) => current && setStamps({ state: "failed", error: normalizePortalError(failure) }),
    );
    return () => {
      current = false;
    };
  }, [organizationId, reload]);

  // The PDF, once per dialog; its preview is released when the dialog closes.
  useEffect(() => {
    let open = true;
    let opened: PdfPreview | null = null;
    loadPdfTools()
      .then(async (tools: PdfTools) => {
        const bytes = await tools.readPdf(file.path);
        source.current = bytes;
        const handle = await tools.openPdfPreview(bytes);
        if (!open) {
          void handle.destroy();
          return;
        }
        opened = handle;
        if (handle.pageCount === 0) throw new StampError("pdfNoPages", { name: file.name });
        setPreview(handle);
      })
      .catch((failure: unknown) => {
        console.warn("The PDF could not be opened for stamping:", failure);
        if (open) setPdfError(stampErrorMessage(failure, file.name));
      });
    return () => {
      open = false;
      void opened?.destroy().catch((failure: unknown) => console.warn("The PDF preview could not be closed:", failure));
    };
  }, [file.path, file.name]);

  const ready = stamps.state === "ready" ? stamps : null;
  const stampList = useMemo(() => ready?.stamps ?? [], [ready]);
  const time = useMemo(() => stampTime(dateValue), [dateValue]);
  const layouts = useMemo(() => {
    const out = new Map<string, StampLayout>();
    for (const stamp of stampList) {
      const picture = ready?.pictures.get(stamp.id);
      out.set(
        stamp.id,
        layoutStamp({
          title: stamp.title,
          subtitle: stamp.subtitle,
          meta: metaLine(stamp, time, name),
          shape: stamp.shape,
          border: stamp.border,
          picture: picture === undefined ? null : { width: picture.width, height: picture.height },
        }),
      );
    }
    return out;
  }, [stampList, ready, time, name]);

  const used = useMemo(() => {
    const ids = new Set(placements.map((placement) => placement.stampId));
    return stampList.filter((stamp) => ids.has(stamp.id));
  }, [placements, stampList]);
  const showsDate = used.some((stamp) => stamp.dateMode !== "none");
  const showsName = used.some((stamp) => stamp.showName);
  const badCharacters = useMemo(
    () => unencodableCharacters(used.flatMap((stamp) => [stamp.title, stamp.subtitle, metaLine(stamp, time, name)])),
    [used, time, name],
  );

  const save = useCallback(async () => {
    if (placements.length === 0 || busy || ready === null || source.current === null) return;
    if (badCharacters.length > 0) {
      setError(unencodableMessage(badCharacters));
      return;
    }
    setSaving(true);
    setError(null);
    setResult(null);
    setUpload({ state: "none" });
    setProgress("Stempel werden gesetzt …");
    try {
      const { artworks, placements: placed } = buildArtworks(placements, ready.stamps, ready.pictures, time, name);
      const bytes = await writeStampedPdf(source.current, artworks, placed, {
        fileName: file.name,
        layer,
        onProgress: (page, count) => setProgress(`Seite ${page} von ${count} …`),
      });
      setProgress("Wird gespeichert …");
      const tools = await loadPdfTools();
      const path = await tools.savePdfOutput(parentFolder(file.path), { name: stampedFileName(file.name), bytes });
      if (used.some((stamp) => stamp.showName)) store.setItem(STAMP_NAME_KEY, cleanStampName(name));
      const saved = { path, name: lastComponent(path) };
      setResult(saved);
      onSaved(saved.path, saved.name);
    } catch (failure) {
      console.warn("Stamping failed:", failure);
      setError(stampErrorMessage(failure, file.name));
    } finally {
      setProgress(null);
      setSaving(false);
    }
  }, [placements, busy, ready, badCharacters, time, name, file.name, file.path, layer, store, used, onSaved]);

  const uploadCopy = useCallback(() => {
    if (result === null || organizationId === null || busy) return;
    setUpload({ state: "running" });
    portalCall<unknown>("zuvevu_upload", { transferId: uploadId(), organizationId, sourcePath: result.path }).then(
      (answer) => {
        const answered = answer !== null && typeof answer === "object" ? (answer as { name?: unknown }).name : undefined;
        const uploaded = typeof answered === "string" && answered !== "" ? answered : result.name;
        setUpload({ state: "done", name: uploaded });
        onUploaded(uploaded);
      },
      (failure: unknown) => {
        const normalized = normalizePortalError(failure);
        setUpload(normalized.code === "cancelled" ? { state: "none" } : { state: "failed", message: normalized.message });
      },
    );
  }, [result, organizationId, busy, onUploaded]);

  const close = () => {
    if (!busy) onClose();
  };

  const organizationName = portal.organizations.find((entry) => entry.id === organizationId)?.name;
  const editorReady = ready !== null && ready.stamps.length > 0 && preview !== null && pdfError === null;

  return (
    <Dialog.Root open onOpenChange={(open) => !open && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="stamp-dialog"
          aria-describedby={undefined}
          onEscapeKeyDown={(event) => busy && event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
        >
          <header className="stamp-header">
            <Dialog.Title className="stamp-title">PDF stempeln</Dialog.Title>
            <span className="stamp-file" title={file.path}>
              {file.name}
            </span>
            {signedIn && portal.organizations.length > 1 && (
              <label className="stamp-organization">
                <span>Firma</span>
                <select value={organizationId ?? ""} disabled={busy} onChange={(event) => portal.selectOrganization(event.target.value)}>
                  {portal.organizations.map((entry) => (
                    <option key={entry.id} value={entry.id}>
                      {entry.name}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {signedIn && portal.organizations.length === 1 && organizationName !== undefined && (
              <span className="stamp-organization">{organizationName}</span>
            )}
            <button type="button" className="text-button stamp-close" disabled={busy} onClick={close}>
              Schliessen
            </button>
          </header>
          {editorReady ? (
            <Editor
              ready={ready}
              preview={preview}
              fileName={file.name}
              chosen={chosen}
              onChoose={setChosen}
              layouts={layouts}
              pageIndex={pageIndex}
              onPage={setPageIndex}
              placements={placements}
              selected={selected}
              onSelect={setSelected}
              onPlacements={setPlacements}
              nextKey={() => nextKey.current++}
              busy={busy}
              removeKey={removeKey}
              onError={setError}
            >
              {showsDate && (
                <label className="stamp-field">
                  <span>Datum und Uhrzeit auf dem Stempel</span>
                  <input type="datetime-local" value={dateValue} disabled={busy} onChange={(event) => setDateValue(event.target.value)} />
                </label>
              )}
              {showsName && (
                <label className="stamp-field">
                  <span>Name auf dem Stempel</span>
                  <input type="text" value={name} maxLength={STAMP_NAME_MAX} disabled={busy} onChange={(event) => setName(event.target.value)} />
                </label>
              )}
              <label className="stamp-check">
                <input type="checkbox" checked={layer} disabled={busy} onChange={(event) => setLayer(event.target.checked)} />
                <span>Stempel ausblendbar machen (eigene PDF-Ebene)</span>
              </label>
              <p className="stamp-hint">
                {layer
                  ? "In Acrobat Reader, Firefox und anderen Programmen mit Ebenen lässt sich die Ebene „Stempel“ ein- und ausblenden. Browser wie Chrome und Edge zeigen den Stempel immer an."
                  : "Der Stempel wird fest in die Seite gesetzt und lässt sich in PDF-Programmen nicht ausblenden."}
              </p>
              {badCharacters.length > 0 && (
                <p className="stamp-error" role="alert">
                  {unencodableMessage(badCharacters)}
                </p>
              )}
              {error !== null && !(badCharacters.length > 0 && error === unencodableMessage(badCharacters)) && (
                <p className="stamp-error" role="alert">
                  {error}
                </p>
              )}
              {progress !== null && (
                <p className="stamp-progress" role="status">
                  {progress}
                </p>
              )}
              {result !== null && (
                <div className="stamp-result" role="status">
                  <p>Gespeichert als „{result.name}“ neben dem Original.</p>
                  <div className="stamp-result-buttons">
                    <button
                      type="button"
                      className="text-button"
                      disabled={busy}
                      onClick={() =>
                        filesCall("show_in_folder", { path: result.path }).catch((failure: unknown) =>
                          setError(stampErrorMessage(failure, file.name)),
                        )
                      }
                    >
                      {mac ? "Im Finder anzeigen" : "Im Explorer anzeigen"}
                    </button>
                    {upload.state === "done" ? (
                      <span className="stamp-uploaded">In die Firmenablage hochgeladen: „{upload.name}“</span>
                    ) : (
                      <button type="button" className="text-button" disabled={busy || organizationId === null} onClick={uploadCopy}>
                        {upload.state === "running" ? "Wird hochgeladen …" : "In Firmenablage hochladen"}
                      </button>
                    )}
                  </div>
                  {upload.state === "failed" && (
                    <p className="stamp-error" role="alert">
                      {upload.message}
                    </p>
                  )}
                </div>
              )}
              <p className="stamp-note">Dein Original bleibt unverändert: Das gestempelte PDF ist eine neue Datei neben dem Original.</p>
            </Editor>
          ) : (
            <Waiting
              pdfError={pdfError}
              portal={portal}
              organizationId={organizationId}
              stamps={stamps}
              pdfOpen={preview !== null}
              onReload={() => setReload((count) => count + 1)}
              onClose={close}
            />
          )}
          {editorReady && (
            <footer className="stamp-footer">
              <button type="button" className="text-button" disabled={busy} onClick={close}>
                Schliessen
              </button>
              <button
                type="button"
                className="primary-button"
                disabled={busy || placements.length === 0 || badCharacters.length > 0}
                onClick={() => void save()}
              >
                {busy ? "Bitte warten…" : "Stempel setzen"}
              </button>
            </footer>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

interface WaitingProps {
  pdfError: string | null;
  portal: StampPortal;
  organizationId: string | null;
  stamps: StampsState;
  pdfOpen: boolean;
  onReload: () => void;
  onClose: () => void;
}

// What the body shows until the stamps are ready and the PDF is open.
function Waiting({ pdfError, portal, organizationId, stamps, pdfOpen, onReload, onClose }: WaitingProps) {
  const session = portal.session;
  let body;
  if (pdfError !== null)
    body = (
      <p className="stamp-error" role="alert">
        {pdfError}
      </p>
    );
  else if (session === null || session.state !== "signed_in") body = <SignIn portal={portal} />;
  else if (organizationId === null && portal.error === null) body = <p role="status">Firma wird gesucht …</p>;
  else if (portal.error !== null)
    body = (
      <p className="stamp-error" role="alert">
        {portal.error.message}
      </p>
    );
  else if (stamps.state === "loading" || stamps.state === "idle") body = <p role="status">Stempel werden geladen …</p>;
  else if (stamps.state === "failed")
    body = (
      <p className="stamp-error" role="alert">
        {stamps.error.message}{" "}
        {needsSignIn(stamps.error) ? (
          <button type="button" className="stamp-link" onClick={portal.signIn}>
            Erneut anmelden
          </button>
        ) : (
          <button type="button" className="stamp-link" onClick={onReload}>
            Erneut versuchen
          </button>
        )}
      </p>
    );
  else if (stamps.state === "ready" && stamps.stamps.length === 0)
    body = <p>Es gibt noch keine Stempel. Sie werden im Portal auf der Dateien-Seite unter „Stempel“ angelegt.</p>;
  else if (!pdfOpen) body = <p role="status">PDF wird geöffnet …</p>;
  return (
    <div className="stamp-waiting">
      {body}
      <button type="button" className="text-button" onClick={onClose}>
        Schliessen
      </button>
    </div>
  );
}

function SignIn({ portal }: { portal: StampPortal }) {
  const session = portal.session;
  if (session === null)
    return portal.error !== null ? (
      <p className="stamp-error" role="alert">
        {portal.error.message}
      </p>
    ) : (
      <p role="status">Anmeldung wird geprüft …</p>
    );
  if (session.state === "signing_in")
    return (
      <div className="stamp-sign-in">
        <p role="status">Warte auf die Anmeldung im Browser …</p>
        <p>Schliesse die Anmeldung im Browserfenster ab. Dieses Fenster aktualisiert sich danach von selbst.</p>
        <div className="stamp-result-buttons">
          <button type="button" className="text-button" onClick={portal.reopenBrowser}>
            Browser erneut öffnen
          </button>
          <button type="button" className="text-button" onClick={portal.cancelSignIn}>
            Abbrechen
          </button>
        </div>
        {portal.signInError !== null && (
          <p className="stamp-error" role="alert">
            {portal.signInError.message}
          </p>
        )}
      </div>
    );
  const expired = session.state === "expired";
  return (
    <div className="stamp-sign-in">
      <h3>{expired ? "Deine Sitzung ist abgelaufen." : "Nicht bei der Firmenablage angemeldet"}</h3>
      <p>
        {"Die Stempel gehören zu deiner Firma. "}
        {expired ? "Melde dich erneut an, um sie zu laden." : "Melde dich an, um sie zu laden."}
        {" Die Anmeldung öffnet dein Portal im Standardbrowser; Passwort und Bestätigungscode gibst du nur dort ein."}
      </p>
      <button type="button" className="primary-button" onClick={portal.signIn}>
        Im Browser anmelden
      </button>
      {portal.signInError !== null && (
        <p className="stamp-error" role="alert">
          {portal.signInError.message}
        </p>
      )}
      {session.notice !== null && <p className="stamp-hint">{session.notice}</p>}
    </div>
  );
}

interface EditorProps {
  ready: { state: "ready" } & LoadedStamps;
  preview: PdfPreview;
  fileName: string;
  chosen: string | null;
  onChoose: (id: string) => void;
  layouts: Map<string, StampLayout>;
  pageIndex: number;
  onPage: (index: number) => void;
  placements: Placement[];
  selected: number | null;
  onSelect: (key: number | null) => void;
  onPlacements: (update: (list: Placement[]) => Placement[]) => void;
  nextKey: () => number;
  busy: boolean;
  removeKey: string;
  onError: (message: string) => void;
  children: ReactNode;
}

function Editor(props: EditorProps) {
  const { ready, preview, chosen, layouts, pageIndex, placements, selected, busy, removeKey } = props;
  const pageCount = preview.pageCount;
  const current = placements.find((placement) => placement.key === selected) ?? null;
  const currentStamp = current === null ? undefined : ready.stamps.find((stamp) => stamp.id === current.stampId);
  const missing = ready.missing.map((entry) => `„${entry}“`).join(", ");

  return (
    <div className="stamp-editor">
      <section className="stamp-chooser">
        <h3 id="stamp-choose-label">Stempel wählen</h3>
        <div role="radiogroup" aria-labelledby="stamp-choose-label" className="stamp-choices">
          {ready.stamps.map((stamp) => {
            const layout = layouts.get(stamp.id)!;
            return (
              <label key={stamp.id} className="stamp-choice" data-checked={stamp.id === chosen ? "true" : undefined}>
                <input
                  type="radio"
                  name="stamp-choice"
                  value={stamp.id}
                  checked={stamp.id === chosen}
                  disabled={busy}
                  onChange={() => props.onChoose(stamp.id)}
                />
                <StampGraphic
                  className="stamp-choice-graphic"
                  layout={layout}
                  color={stamp.color}
                  pictureSrc={ready.pictures.get(stamp.id)?.src ?? null}
                  card
                />
                <span className="stamp-choice-name">{stamp.name}</span>
              </label>
            );
          })}
        </div>
        <p className="stamp-hint">
          Wähle einen Stempel und klicke auf die Seite, um ihn zu setzen. Gesetzte Stempel lassen sich ziehen, mit den Pfeiltasten verschieben und mit{" "}
          {removeKey} entfernen.
        </p>
        {ready.missing.length > 0 && (
          <p className="stamp-warning">Das Bild von {missing} konnte nicht geladen werden. Dieser Stempel wird ohne Bild gesetzt.</p>
        )}
      </section>
      <section className="stamp-pages">
        <div className="stamp-page-nav">
          <button type="button" className="text-button" disabled={busy || pageIndex === 0} onClick={() => props.onPage(pageIndex - 1)}>
            Vorherige Seite
          </button>
          <span>
            Seite {pageIndex + 1} von {pageCount}
          </span>
          <button type="button" className="text-button" disabled={busy || pageIndex >= pageCount - 1} onClick={() => props.onPage(pageIndex + 1)}>
            Nächste Seite
          </button>
          <span className="stamp-count">{countText(placements.length)}</span>
        </div>
        <PageView {...props} />
      </section>
      <aside className="stamp-side">
        {current !== null && currentStamp !== undefined && (
          <fieldset className="stamp-inspector" disabled={busy}>
            <legend>Stempel „{currentStamp.name}“</legend>
            <label className="stamp-slider">
              <span>Grösse</span>
              <input
                type="range"
                min={SIZE_STEPS.min}
                max={SIZE_STEPS.max}
                step={SIZE_STEPS.step}
                value={Math.round(current.scale * 100)}
                onChange={(event) =>
                  props.onPlacements((list) => update(list, current.key, () => ({ scale: scaleFromSlider(Number(event.target.value)) })))
                }
              />
              <output>{Math.round(current.scale * 100)} %</output>
            </label>
            <label className="stamp-slider">
              <span>Drehung</span>
              <input
                type="range"
                min={TURN_STEPS.min}
                max={TURN_STEPS.max}
                step={TURN_STEPS.step}
                value={current.rotation}
                onChange={(event) =>
                  props.onPlacements((list) => update(list, current.key, () => ({ rotation: rotationFromSlider(Number(event.target.value)) })))
                }
              />
              <output>{current.rotation}°</output>
            </label>
            {pageCount > 1 && (
              <label className="stamp-check">
                <input
                  type="checkbox"
                  checked={current.allPages}
                  onChange={(event) => props.onPlacements((list) => setAllPages(list, current.key, event.target.checked, pageIndex))}
                />
                <span>Auf allen Seiten</span>
              </label>
            )}
            <button
              type="button"
              className="text-button"
              onClick={() => {
                props.onPlacements((list) => remove(list, current.key));
                props.onSelect(null);
              }}
            >
              Entfernen
            </button>
          </fieldset>
        )}
        {props.children}
      </aside>
    </div>
  );
}

// The shown page with its placed stamps.
function PageView({
  ready,
  preview,
  chosen,
  layouts,
  pageIndex,
  placements,
  selected,
  busy,
  removeKey,
  onPlacements,
  onSelect,
  nextKey,
  onError,
  fileName,
}: EditorProps) {
  const area = useRef<HTMLDivElement>(null);
  const pageBox = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const press = useRef<{ x: number; y: number; id: number } | null>(null);
  const drag = useRef<{ key: number; dx: number; dy: number; id: number } | null>(null);
  const [areaSize, setAreaSize] = useState({ width: 0, height: 0 });
  const [pageSize, setPageSize] = useState<{ index: number; width: number; height: number } | null>(null);

  useEffect(() => {
    const element = area.current;
    if (element === null) return;
    const measure = () => setAreaSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    let current = true;
    preview.pageSize(pageIndex).then(
      (size) => current && setPageSize({ index: pageIndex, ...size }),
      (failure: unknown) => current && onError(stampErrorMessage(failure, fileName)),
    );
    return () => {
      current = false;
    };
  }, [preview, pageIndex, onError, fileName]);

  const size = pageSize !== null && pageSize.index === pageIndex ? pageSize : null;
  const fit = size === null ? null : fitPage(areaSize, size);

  const drawWidth = fit?.width ?? 0;
  const drawHeight = fit?.height ?? 0;
  useEffect(() => {
    if (drawWidth === 0 || drawHeight === 0 || canvas.current === null) return;
    preview.render(pageIndex, canvas.current, drawWidth).catch((failure: unknown) => onError(stampErrorMessage(failure, fileName)));
  }, [preview, pageIndex, drawWidth, drawHeight, onError, fileName]);

  const fraction = (event: PointerEvent) => {
    const rect = pageBox.current!.getBoundingClientRect();
    return { x: (event.clientX - rect.left) / rect.width, y: (event.clientY - rect.top) / rect.height };
  };

  const onPagePointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target as Element).closest(".stamp-placed") !== null) return;
    press.current = { x: event.clientX, y: event.clientY, id: event.pointerId };
  };
  const onPagePointerUp = (event: PointerEvent<HTMLDivElement>) => {
    const started = press.current;
    press.current = null;
    if (started === null || started.id !== event.pointerId || event.button !== 0 || busy || chosen === null) return;
    if (Math.hypot(event.clientX - started.x, event.clientY - started.y) > CLICK_SLOP_PX) return;
    const { x, y } = fraction(event);
    const key = nextKey();
    onPlacements((list) => place(list, key, chosen, pageIndex, x, y));
    onSelect(key);
  };

  const pageStyle = fit === null ? undefined : ({ "--page-width": `${fit.width}px`, "--page-height": `${fit.height}px` } as CSSProperties);

  return (
    <div className="stamp-page-area" ref={area}>
      {size === null || fit === null ? (
        <p role="status">Seite wird geladen …</p>
      ) : (
        <div
          ref={pageBox}
          className="stamp-page"
          style={pageStyle}
          aria-label={`Seite ${pageIndex + 1}: Klicke, um den gewählten Stempel zu setzen`}
          onPointerDown={onPagePointerDown}
          onPointerUp={onPagePointerUp}
        >
          <canvas ref={canvas} className="stamp-page-canvas" />
          {shownOnPage(placements, pageIndex).map((placement) => {
            const stamp = ready.stamps.find((entry) => entry.id === placement.stampId);
            const layout = layouts.get(placement.stampId);
            if (stamp === undefined || layout === undefined) return null;
            const factor = (placement.scale / size.width) * fit.width;
            const style = {
              "--stamp-x": `${placement.x * fit.width}px`,
              "--stamp-y": `${placement.y * fit.height}px`,
              "--stamp-width": `${layout.width * factor}px`,
              "--stamp-height": `${layout.height * factor}px`,
              "--stamp-turn": `${placement.rotation}deg`,
            } as CSSProperties;
            return (
              <div
                key={placement.key}
                className="stamp-placed"
                style={style}
                role="button"
                tabIndex={0}
                data-selected={placement.key === selected ? "true" : undefined}
                aria-label={`Stempel „${stamp.name}“: ziehen oder mit den Pfeiltasten verschieben, ${removeKey} entfernt ihn`}
                onFocus={() => onSelect(placement.key)}
                onPointerDown={(event) => {
                  if (event.button !== 0 || busy) return;
                  event.stopPropagation();
                  event.currentTarget.focus();
                  event.currentTarget.setPointerCapture?.(event.pointerId);
                  const at = fraction(event);
                  drag.current = { key: placement.key, dx: at.x - placement.x, dy: at.y - placement.y, id: event.pointerId };
                }}
                onPointerMove={(event) => {
                  const dragging = drag.current;
                  if (dragging === null || dragging.id !== event.pointerId || dragging.key !== placement.key) return;
                  const at = fraction(event);
                  onPlacements((list) => moveTo(list, dragging.key, pageFraction(at.x - dragging.dx), pageFraction(at.y - dragging.dy)));
                }}
                onPointerUp={(event) => {
                  if (drag.current?.id === event.pointerId) drag.current = null;
                }}
                onKeyDown={(event: KeyboardEvent<HTMLDivElement>) => {
                  if (busy) return;
                  const { key, shiftKey } = event;
                  onPlacements((list) => keyOnStamp(list, placement.key, key, shiftKey) ?? list);
                  if (["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "+", "-", "Delete", "Backspace"].includes(event.key)) {
                    event.preventDefault();
                    event.stopPropagation();
                  }
                  if (event.key === "Delete" || event.key === "Backspace") onSelect(null);
                }}
              >
                <StampGraphic
                  layout={layout}
                  color={stamp.color}
                  pictureSrc={ready.pictures.get(stamp.id)?.src ?? null}
                  className="stamp-placed-graphic"
                />
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
