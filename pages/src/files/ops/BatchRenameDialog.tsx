// Renaming many items at once: a text before and after each name, with a preview.
import * as Dialog from "@radix-ui/react-dialog";
import { useRef, useState } from "react";

import { formatNumber, objectCount } from "../format";
import { errorText, type FileRecord } from "../native";
import { batchName } from "./names";
import "./ops.css";

const PREVIEW_ROWS = 20;

export function BatchRenameDialog({
  items,
  onSubmit,
  onClose,
}: {
  items: FileRecord[];
  onSubmit: (prefix: string, suffix: string) => Promise<void>;
  onClose: () => void;
}) {
  const [prefix, setPrefix] = useState("");
  const [suffix, setSuffix] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const running = useRef(false);
  // The texts are taken as typed: a single blank is a valid prefix.
  const ready = prefix !== "" || suffix !== "";

  const submit = async () => {
    if (running.current || !ready) return;
    running.current = true;
    setWorking(true);
    setError(null);
    try {
      await onSubmit(prefix, suffix);
      running.current = false;
      onClose();
    } catch (failure) {
      running.current = false;
      setWorking(false);
      setError(errorText(failure));
    }
  };

  const rest = items.length - PREVIEW_ROWS;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && !running.current && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog ops-batch"
          aria-label="Ausgewählte Objekte umbenennen"
          aria-labelledby={undefined}
          aria-describedby="batch-dialog-text"
        >
          <Dialog.Title className="dialog-title">{objectCount(items.length)} umbenennen</Dialog.Title>
          <Dialog.Description id="batch-dialog-text" className="dialog-text">
            Füge Text vor oder nach jedem Namen hinzu. Dateiendungen bleiben erhalten.
          </Dialog.Description>
          <form
            onSubmit={(event) => {
              event.preventDefault();
              void submit();
            }}
          >
            <div className="ops-batch-fields">
              <label className="dialog-field">
                <span>Text davor</span>
                <input value={prefix} placeholder="z. B. 2026-" autoFocus onChange={(event) => setPrefix(event.target.value)} />
              </label>
              <label className="dialog-field">
                <span>Text danach</span>
                <input value={suffix} placeholder="z. B. _final" onChange={(event) => setSuffix(event.target.value)} />
              </label>
            </div>
            <section className="ops-preview" aria-label="Vorschau">
              <h3>Vorschau</h3>
              <ul>
                {items.slice(0, PREVIEW_ROWS).map((item) => (
                  <li key={item.path}>
                    <span className="ops-old" title={item.name}>
                      {item.name}
                    </span>
                    <span className="ops-arrow" aria-hidden="true">
                      →
                    </span>
                    <span className="ops-new">{batchName(item.name, item.is_directory, prefix, suffix)}</span>
                  </li>
                ))}
              </ul>
              {rest > 0 && <p className="ops-more">… und {formatNumber(rest)} weitere</p>}
            </section>
            {error !== null && (
              <p className="ops-dialog-error" role="alert">
                {error}
              </p>
            )}
            <div className="dialog-buttons">
              <Dialog.Close asChild>
                <button type="button" className="text-button" disabled={working}>
                  Abbrechen
                </button>
              </Dialog.Close>
              <button type="submit" className="primary-button" disabled={!ready || working}>
                {working ? "Wird umbenannt…" : "Alle umbenennen"}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
