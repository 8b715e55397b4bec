// The PDF tools dialog: merge, convert or compress the chosen PDFs into the target folder.
import * as Dialog from "@radix-ui/react-dialog";
import { ArrowDown, ArrowUp, Loader2 } from "lucide-react";
import { useState } from "react";

import { cn } from "../cn";
import type { FileRecord } from "../native";
import { loadPdfTools } from "./load";
import { DEFAULT_MERGE_NAME, moveEntry, pdfCount, RUN_LABELS, type ConvertTarget, type PdfAction } from "./pdf_dialog_rules";
import { runPdfTools } from "./pdf_run";
import type { CompressionLevel } from "./pdf_rules";
import "./pdf_tools.css";

export interface PdfToolsRequest {
  files: FileRecord[];
  folder: string;
  action: PdfAction;
}

export interface PdfToolsDialogProps {
  request: PdfToolsRequest;
  onClose: () => void;
  // Called once a run created at least one file.
  onCreated: (count: number) => void;
}

const ACTIONS: { action: PdfAction; label: string }[] = [
  { action: "merge", label: "Zusammenfügen" },
  { action: "convert", label: "Konvertieren" },
  { action: "compress", label: "Komprimieren" },
];

export function PdfToolsDialog({ request, onClose, onCreated }: PdfToolsDialogProps) {
  const [files, setFiles] = useState(request.files);
  const [action, setAction] = useState<PdfAction>(request.files.length < 2 && request.action === "merge" ? "convert" : request.action);
  const [mergeName, setMergeName] = useState(DEFAULT_MERGE_NAME);
  const [target, setTarget] = useState<ConvertTarget>("png");
  const [level, setLevel] = useState<CompressionLevel>("balanced");
  const [working, setWorking] = useState(false);
  const [progress, setProgress] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const merging = action === "merge";

  const choose = (next: PdfAction) => {
    setAction(next);
    setError(null);
    setResult(null);
  };

  const run = async () => {
    setWorking(true);
    setError(null);
    setResult(null);
    try {
      const tools = await loadPdfTools();
      const outcome = await runPdfTools(tools, { action, files, folder: request.folder, mergeName, target, level }, setProgress);
      setResult(outcome.result);
      setError(outcome.error);
      if (outcome.error !== null) console.error("PDF tools:", outcome.error);
      if (outcome.created > 0) onCreated(outcome.created);
    } catch (failure) {
      console.error("PDF tools could not run:", failure);
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setWorking(false);
      setProgress("");
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && !working && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog pdf-tools"
          aria-label="PDF-Werkzeuge"
          aria-describedby={undefined}
          onEscapeKeyDown={(event) => working && event.preventDefault()}
          onPointerDownOutside={(event) => working && event.preventDefault()}
          onInteractOutside={(event) => working && event.preventDefault()}
        >
          <Dialog.Title className="dialog-title">PDF-Werkzeuge</Dialog.Title>
          <p className="dialog-text">{pdfCount(files.length)} ausgewählt</p>
          <div className="segmented pdf-actions" role="group" aria-label="Aktion">
            {ACTIONS.map((entry) => (
              <button
                key={entry.action}
                type="button"
                className={cn("segment", action === entry.action && "active")}
                aria-pressed={action === entry.action}
                disabled={working || (entry.action === "merge" && files.length < 2)}
                onClick={() => choose(entry.action)}
              >
                {entry.label}
              </button>
            ))}
          </div>
          <section className="pdf-list" aria-label={merging ? "Reihenfolge" : "Dateien"}>
            <div className="pdf-list-head">
              <h3>{merging ? "Reihenfolge" : "Dateien"}</h3>
              <span className="pdf-folder" title={request.folder}>
                Zielordner: {request.folder}
              </span>
            </div>
            <ol>
              {files.map((file, index) => (
                <li key={file.path} className="pdf-line">
                  <span className="pdf-position">{index + 1}</span>
                  <span className="pdf-name" title={file.path}>
                    {file.name}
                  </span>
                  {merging && (
                    <span className="pdf-move">
                      <button
                        type="button"
                        className="icon-button small"
                        aria-label={`${file.name} nach oben verschieben`}
                        title={`${file.name} nach oben verschieben`}
                        disabled={working || index === 0}
                        onClick={() => setFiles((list) => moveEntry(list, index, -1))}
                      >
                        <ArrowUp size={14} />
                      </button>
                      <button
                        type="button"
                        className="icon-button small"
                        aria-label={`${file.name} nach unten verschieben`}
                        title={`${file.name} nach unten verschieben`}
                        disabled={working || index === files.length - 1}
                        onClick={() => setFiles((list) => moveEntry(list, index, 1))}
                      >
                        <ArrowDown size={14} />
                      </button>
                    </span>
                  )}
                </li>
              ))}
            </ol>
          </section>
          {action === "merge" && (
            <>
              <label className="dialog-field">
                <span>Dateiname</span>
                <input value={mergeName} disabled={working} onChange={(event) => setMergeName(event.target.value)} />
              </label>
              <p className="pdf-note">
                Die Seiten werden in der angezeigten Reihenfolge zusammengefügt; die Originale bleiben unverändert. Digital signierte PDFs und
                Formulare verlieren dabei eventuell ihre Funktion.
              </p>
            </>
          )}
          {action === "convert" && (
            <>
              <label className="dialog-field">
                <span>Zielformat</span>
                <select value={target} disabled={working} onChange={(event) => setTarget(event.target.value as ConvertTarget)}>
                  <option value="png">PNG-Bilder (eins pro Seite)</option>
                  <option value="jpg">JPEG-Bilder (eins pro Seite)</option>
                  <option value="txt">Reiner Text (.txt)</option>
                </select>
              </label>
              <p className="pdf-note">
                Alle Seiten werden konvertiert. Bei Text geht das Layout verloren; gescannte Seiten enthalten oft keinen auswählbaren Text.
              </p>
            </>
          )}
          {action === "compress" && (
            <>
              <label className="dialog-field">
                <span>Komprimierung</span>
                <select value={level} disabled={working} onChange={(event) => setLevel(event.target.value as CompressionLevel)}>
                  <option value="balanced">Ausgewogene Qualität</option>
                  <option value="small">Kleinere Datei</option>
                </select>
              </label>
              <p className="pdf-note pdf-warning" role="note">
                Die Seiten werden als JPEG-Bilder gespeichert. Textsuche, Links, Formulare und Signaturen gehen verloren. PDFs, die dadurch grösser
                würden, werden übersprungen; die Originale bleiben unverändert.
              </p>
            </>
          )}
          {working && (
            <p className="pdf-progress" role="status">
              <Loader2 size={14} className="pdf-spinner" aria-hidden="true" />
              {progress}
            </p>
          )}
          {error !== null && (
            <p className="pdf-error" role="alert">
              {error}
            </p>
          )}
          {result !== null && (
            <p className="pdf-result" role="status">
              {result}
            </p>
          )}
          <div className="dialog-buttons">
            <button type="button" className="text-button" disabled={working} onClick={onClose}>
              Schliessen
            </button>
            <button type="button" className="primary-button" disabled={working || (merging && files.length < 2)} onClick={() => void run()}>
              {working ? "Bitte warten…" : RUN_LABELS[action]}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
