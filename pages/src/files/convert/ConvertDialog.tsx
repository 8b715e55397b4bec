// "Datei konvertieren": turns one file into another format beside it. The converter and its
// engines load with the first open; the result is saved as a new file, never over an old one.
import * as Dialog from "@radix-ui/react-dialog";
import { ArrowRight, Check, Loader2 } from "lucide-react";
import { useEffect, useState } from "react";

import { lastComponent, parentFolder } from "../format";
import { errorText, filesCall, type FileRecord } from "../native";
import type { FormatEntry } from "./formats";
import "./convert.css";

// The badge of the source: its extension in capitals, a dash without one.
export function sourceBadge(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "–" : name.slice(dot + 1).toUpperCase();
}

export const formatOption = (entry: Pick<FormatEntry, "name" | "extension">) => `${entry.name} (.${entry.extension})`;

const loadConverter = () => import("./engines").then((module) => module.converter);

// The saved file's own name; the native side may have picked a free one beside the wanted name.
export async function convertAndSave(file: Pick<FileRecord, "name" | "path">, target: FormatEntry): Promise<string> {
  const converter = await loadConverter();
  const outputs = await converter.convertFile(
    { name: file.name, bytes: async () => Uint8Array.from(await filesCall<number[]>("read_file_bytes", { path: file.path })) },
    target,
  );
  const output = outputs[0];
  if (output === undefined) throw new Error("Der Konverter hat keine Datei erzeugt.");
  const saved = await filesCall<string>("save_generated_file", {
    destinationDirectory: parentFolder(file.path),
    fileName: output.name,
    bytes: Array.from(output.bytes),
  });
  return lastComponent(saved);
}

export function ConvertDialog({ file, onClose }: { file: FileRecord; onClose: () => void }) {
  const [formats, setFormats] = useState<FormatEntry[] | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [chosen, setChosen] = useState("");
  const [working, setWorking] = useState(false);
  const [savedName, setSavedName] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    loadConverter()
      .then((converter) => converter.getCompatibleFormats(file.name))
      .then(
        (list) => {
          if (!live) return;
          setFormats(list);
          setChosen(list[0]?.extension ?? "");
        },
        (failure: unknown) => {
          console.error("Error loading formats", failure);
          if (live) setLoadFailed(true);
        },
      );
    return () => {
      live = false;
    };
  }, [file.name]);

  const loading = formats === null && !loadFailed;
  const target = formats?.find((entry) => entry.extension === chosen);
  const done = savedName !== null;
  const empty = formats !== null && formats.length === 0;

  const run = async () => {
    if (target === undefined || working) return;
    setWorking(true);
    setError(null);
    try {
      setSavedName(await convertAndSave(file, target));
    } catch (failure) {
      console.error("Conversion failed", failure);
      setError(errorText(failure));
    } finally {
      setWorking(false);
    }
  };

  const close = () => {
    if (!working) onClose();
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog convert-dialog" aria-describedby="convert-dialog-text" title="Datei konvertieren">
          <Dialog.Title className="dialog-title">Datei konvertieren</Dialog.Title>
          <Dialog.Description id="convert-dialog-text" className="dialog-text">
            Die neue Datei wird im selben Ordner gespeichert.
          </Dialog.Description>
          <div className="convert-route">
            <div className="convert-box" aria-label="Quelle">
              <span className="convert-badge">{sourceBadge(file.name)}</span>
              <span className="convert-name" title={file.path}>
                {file.name}
              </span>
            </div>
            <ArrowRight className="convert-arrow" size={20} aria-hidden="true" />
            <div className="convert-box" aria-label="Ziel" role="group">
              <span className="convert-badge">
                {target === undefined ? "?" : target.extension.toUpperCase()}
                {done && <Check className="convert-check" size={16} aria-label="Fertig" />}
              </span>
              <span className="convert-name">{done ? savedName : (target?.name ?? "")}</span>
            </div>
          </div>
          {loading && (
            <p className="convert-note" role="status">
              <Loader2 className="convert-spin" size={16} aria-hidden="true" />
              Formate werden geladen…
            </p>
          )}
          {loadFailed && (
            <p className="convert-error" role="alert">
              Die Konverter konnten nicht geladen werden.
            </p>
          )}
          {empty && <p className="convert-note">Für diese Datei ist keine Konvertierung verfügbar.</p>}
          {formats !== null && formats.length > 0 && !done && (
            <label className="dialog-field">
              <span>Zielformat</span>
              <select className="convert-select" value={chosen} disabled={working} onChange={(event) => setChosen(event.target.value)}>
                {formats.map((entry) => (
                  <option key={entry.extension} value={entry.extension}>
                    {formatOption(entry)}
                  </option>
                ))}
              </select>
            </label>
          )}
          {done && (
            <div className="convert-done" role="status">
              <strong>Konvertierung abgeschlossen</strong>
              <span>Gespeichert als „{savedName}“</span>
            </div>
          )}
          {error !== null && (
            <pre className="convert-error" role="alert">
              {error}
            </pre>
          )}
          <div className="dialog-buttons">
            {done || empty || loadFailed ? (
              <button type="button" className="primary-button" onClick={close}>
                Schliessen
              </button>
            ) : (
              <>
                <button type="button" className="text-button" disabled={working} onClick={close}>
                  Abbrechen
                </button>
                <button type="button" className="primary-button" disabled={working || loading || target === undefined} onClick={() => void run()}>
                  {working && <Loader2 className="convert-spin" size={14} aria-hidden="true" />}
                  {working ? "Wird konvertiert…" : "Konvertieren"}
                </button>
              </>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
