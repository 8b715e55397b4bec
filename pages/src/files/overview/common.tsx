// Pieces the overview pages and the duplicate finder share: the dismissible notice, the
// recycle-bin question and a file's icon.
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";

import { cn } from "../cn";
import { ItemIcon } from "../ItemIcon";
import type { FileRecord } from "../native";
import type { IndexedFile } from "./insights";
import { trashQuestion } from "./logic";
import "./overview.css";

export function Notice({ tone, children, onClose }: { tone: "error" | "success"; children: ReactNode; onClose: () => void }) {
  return (
    <div className={cn("ov-notice", `ov-notice-${tone}`)} role={tone === "error" ? "alert" : "status"}>
      <div className="ov-notice-body">{children}</div>
      <button type="button" className="ov-icon-button" aria-label="Hinweis schliessen" title="Hinweis schliessen" onClick={onClose}>
        <X size={14} />
      </button>
    </div>
  );
}

// Asks before anything goes to the recycle bin; confirming runs once and closes when done.
export function TrashConfirm({ names, onConfirm, onCancel }: { names: string[] | null; onConfirm: () => Promise<void>; onCancel: () => void }) {
  const [working, setWorking] = useState(false);
  const running = useRef(false);
  const cancel = useRef<HTMLButtonElement>(null);
  const confirm = () => {
    if (running.current) return;
    running.current = true;
    setWorking(true);
    void onConfirm().finally(() => {
      running.current = false;
      setWorking(false);
    });
  };
  return (
    <Dialog.Root open={names !== null} onOpenChange={(open) => !open && !running.current && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog"
          aria-describedby="ov-trash-text"
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            cancel.current?.focus();
          }}
        >
          <Dialog.Title className="dialog-title">In den Papierkorb legen?</Dialog.Title>
          <Dialog.Description id="ov-trash-text" className="dialog-text">
            {names !== null ? trashQuestion(names) : ""}
          </Dialog.Description>
          <div className="dialog-buttons">
            <button ref={cancel} type="button" className="text-button" disabled={working} onClick={onCancel}>
              Abbrechen
            </button>
            <button type="button" className="primary-button ov-danger-button" disabled={working} onClick={confirm}>
              {working ? "Wird verschoben…" : "In den Papierkorb legen"}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function asRecord(file: IndexedFile): FileRecord {
  return {
    id: 0, path: file.path, name: file.name, hash: null, size: file.size, last_modified: file.modified_at, created_at: file.added_at,
    is_directory: false, is_hidden: false, projects: [], tags: [], pos_x: null, pos_y: null,
  };
}

export function FileIcon({ file, size }: { file: IndexedFile; size: number }) {
  return <ItemIcon item={asRecord(file)} size={size} thumbnail />;
}
