// The question before items go to the recycle bin, for the file view and the overview pages:
// confirming runs once and the dialog closes when it is done.
import * as Dialog from "@radix-ui/react-dialog";
import { useId, useRef, useState } from "react";

import { trashQuestion } from "./trash";
import "./ops.css";

export function ConfirmTrashDialog({ names, onConfirm, onClose }: { names: readonly string[]; onConfirm: () => Promise<void>; onClose: () => void }) {
  const [working, setWorking] = useState(false);
  const running = useRef(false);
  const cancel = useRef<HTMLButtonElement>(null);
  const textId = useId();
  const confirm = async () => {
    if (running.current) return;
    running.current = true;
    setWorking(true);
    try {
      await onConfirm();
    } finally {
      running.current = false;
      onClose();
    }
  };
  return (
    <Dialog.Root open onOpenChange={(open) => !open && !running.current && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog"
          aria-describedby={textId}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            cancel.current?.focus();
          }}
        >
          <Dialog.Title className="dialog-title">In den Papierkorb legen?</Dialog.Title>
          <Dialog.Description id={textId} className="dialog-text">
            {trashQuestion(names)}
          </Dialog.Description>
          <div className="dialog-buttons">
            <Dialog.Close asChild>
              <button ref={cancel} type="button" className="text-button" disabled={working}>
                Abbrechen
              </button>
            </Dialog.Close>
            <button type="button" className="primary-button ops-danger" disabled={working} onClick={() => void confirm()}>
              {working ? "Wird verschoben…" : "In den Papierkorb legen"}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
