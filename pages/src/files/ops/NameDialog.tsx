// The name dialog of a new folder and of a rename: one box, checked as it is typed, submitted once.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useRef, useState } from "react";

import { errorText } from "../native";
import { initialSelection, invalidName } from "./names";
import "./ops.css";

export interface NameDialogProps {
  title: string;
  description: string;
  initialName: string;
  confirmLabel: string;
  // The item being renamed; its current name cannot be confirmed again.
  current?: { name: string; isFile: boolean };
  onSubmit: (name: string) => Promise<void>;
  onClose: () => void;
}

export function NameDialog({ title, description, initialName, confirmLabel, current, onSubmit, onClose }: NameDialogProps) {
  const [name, setName] = useState(initialName);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const box = useRef<HTMLInputElement>(null);
  const running = useRef(false);

  const selectName = () => {
    const element = box.current;
    if (element === null) return;
    const [start, end] = initialSelection(element.value, current?.isFile === true);
    element.focus();
    element.setSelectionRange(start, end);
  };

  useEffect(() => {
    const frame = requestAnimationFrame(selectName);
    return () => cancelAnimationFrame(frame);
    // Only when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const unchanged = current !== undefined && name.trim() === current.name;
  const disabled = invalidName(name) || unchanged || working;

  const submit = async () => {
    if (running.current || invalidName(name) || unchanged) return;
    running.current = true;
    setWorking(true);
    setError(null);
    try {
      await onSubmit(name.trim());
      running.current = false;
      onClose();
    } catch (failure) {
      running.current = false;
      setWorking(false);
      setError(errorText(failure));
      requestAnimationFrame(selectName);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && !running.current && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog" aria-describedby="name-dialog-text" onOpenAutoFocus={(event) => event.preventDefault()}>
          <Dialog.Title className="dialog-title">{title}</Dialog.Title>
          <Dialog.Description id="name-dialog-text" className="dialog-text">
            {description}
          </Dialog.Description>
          <form
            onSubmit={(event) => {
              event.preventDefault();
              void submit();
            }}
          >
            <label className="dialog-field">
              <span>Name</span>
              <input
                ref={box}
                value={name}
                aria-invalid={error !== null}
                onChange={(event) => {
                  setName(event.target.value);
                  setError(null);
                }}
              />
            </label>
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
              <button type="submit" className="primary-button" disabled={disabled}>
                {working ? "Bitte warten…" : confirmLabel}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
