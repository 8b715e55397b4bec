// The question what to do with an incoming item whose name is taken; it has to be answered.
import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";

import { lastComponent } from "../format";
import type { ConflictAnswer, ConflictPolicy, FileConflict } from "./types";
import "./ops.css";

const CHOICES: { policy: ConflictPolicy; label: string; primary?: boolean }[] = [
  { policy: "skip", label: "Überspringen" },
  { policy: "keep_both", label: "Beide behalten" },
  { policy: "replace", label: "Ersetzen", primary: true },
];

export function ConflictDialog({ conflict, onAnswer }: { conflict: FileConflict; onAnswer: (answer: ConflictAnswer) => void }) {
  const [all, setAll] = useState(false);
  return (
    <Dialog.Root open>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog ops-conflict"
          aria-describedby="conflict-dialog-text"
          onEscapeKeyDown={(event) => event.preventDefault()}
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
        >
          <Dialog.Title className="dialog-title">„{lastComponent(conflict.destination)}“ ist bereits vorhanden</Dialog.Title>
          <p className="ops-path" title={conflict.destination}>
            {conflict.destination}
          </p>
          <Dialog.Description id="conflict-dialog-text" className="dialog-text">
            Was soll mit dem eingehenden Objekt passieren? Beim Ersetzen wird das vorhandene Objekt in den Papierkorb gelegt.
          </Dialog.Description>
          <label className="ops-check">
            <input type="checkbox" checked={all} onChange={(event) => setAll(event.target.checked)} />
            <span>Für alle weiteren Konflikte übernehmen</span>
          </label>
          <div className="dialog-buttons">
            {CHOICES.map((choice) => (
              <button
                key={choice.policy}
                type="button"
                className={choice.primary === true ? "primary-button" : "text-button"}
                onClick={() => onAnswer({ policy: choice.policy, all })}
              >
                {choice.label}
              </button>
            ))}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
