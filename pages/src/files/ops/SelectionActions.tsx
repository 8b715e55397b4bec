// The toolbar's actions for the selection and the paste button while the clipboard holds items.
import { ClipboardPaste, Copy, Scissors, Trash2 } from "lucide-react";

import { shortcutTitle, type Platform } from "../keyboard";
import "./ops.css";

interface SelectionActionsProps {
  platform: Platform;
  selected: number;
  busy: boolean;
  canPaste: boolean;
  onCopy: () => void;
  onCut: () => void;
  onTrash: () => void;
  onPaste: () => void;
}

export function SelectionActions({ platform, selected, busy, canPaste, onCopy, onCut, onTrash, onPaste }: SelectionActionsProps) {
  return (
    <>
      {selected > 0 && (
        <div className="segmented" role="group" aria-label="Aktionen für die Auswahl">
          <button
            type="button"
            className="segment"
            aria-label="Auswahl kopieren"
            title={`Kopieren (${shortcutTitle({ mod: true, key: "C" }, platform)})`}
            disabled={busy}
            onClick={onCopy}
          >
            <Copy size={16} />
          </button>
          <button
            type="button"
            className="segment"
            aria-label="Auswahl ausschneiden"
            title={`Ausschneiden (${shortcutTitle({ mod: true, key: "X" }, platform)})`}
            disabled={busy}
            onClick={onCut}
          >
            <Scissors size={16} />
          </button>
          <button
            type="button"
            className="segment"
            aria-label="Auswahl in den Papierkorb legen"
            title="In den Papierkorb legen"
            disabled={busy}
            onClick={onTrash}
          >
            <Trash2 size={16} />
          </button>
        </div>
      )}
      {canPaste && (
        <button
          type="button"
          className="text-button ops-paste"
          title={`Einfügen (${shortcutTitle({ mod: true, key: "V" }, platform)})`}
          disabled={busy}
          onClick={onPaste}
        >
          <ClipboardPaste size={14} aria-hidden="true" /> Einfügen
        </button>
      )}
    </>
  );
}
