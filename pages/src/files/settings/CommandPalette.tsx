// The command palette: every page action by name, found by typing.
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";

import { filterPalette, moveHighlight, type PaletteEntry } from "./commands";
import "./settings.css";

export interface CommandPaletteProps {
  open: boolean;
  entries: PaletteEntry[];
  onOpenChange: (open: boolean) => void;
  onRun: (entry: PaletteEntry) => void;
}

export function CommandPalette({ open, entries, onOpenChange, onRun }: CommandPaletteProps) {
  const [text, setText] = useState("");
  const [highlight, setHighlight] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  const shown = useMemo(() => filterPalette(entries, text), [entries, text]);

  useEffect(() => {
    if (open) setText("");
  }, [open]);
  useEffect(() => setHighlight(0), [text]);
  useEffect(() => {
    list.current?.querySelector("[data-highlighted]")?.scrollIntoView?.({ block: "nearest" });
  }, [highlight, shown]);

  const run = (entry: PaletteEntry | undefined) => {
    if (entry === undefined) return;
    onOpenChange(false);
    // The palette is gone before the action moves the focus or opens a dialog of its own.
    requestAnimationFrame(() => onRun(entry));
  };

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog palette" aria-describedby={undefined}>
          <Dialog.Title className="visually-hidden">Befehlspalette</Dialog.Title>
          <div className="palette-search">
            <input
              type="text"
              autoFocus
              aria-label="Befehle durchsuchen"
              placeholder="Befehl suchen…"
              value={text}
              aria-controls="palette-list"
              aria-activedescendant={shown[highlight] !== undefined ? `palette-${highlight}` : undefined}
              onChange={(event) => setText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "ArrowDown" || event.key === "ArrowUp") {
                  event.preventDefault();
                  setHighlight((index) => moveHighlight(index, shown.length, event.key === "ArrowDown" ? 1 : -1));
                } else if (event.key === "Enter") {
                  event.preventDefault();
                  run(shown[highlight]);
                }
              }}
            />
            <Dialog.Close asChild>
              <button type="button" className="icon-button" aria-label="Schliessen" title="Schliessen">
                <X size={16} />
              </button>
            </Dialog.Close>
          </div>
          {shown.length === 0 ? (
            <p className="palette-empty">Kein passender Befehl</p>
          ) : (
            <ul id="palette-list" ref={list} className="palette-list" role="listbox" aria-label="Befehle">
              {shown.map((entry, index) => (
                <li
                  key={entry.id}
                  id={`palette-${index}`}
                  role="option"
                  aria-selected={index === highlight}
                  data-highlighted={index === highlight ? "true" : undefined}
                  className="palette-entry"
                  onMouseMove={() => setHighlight(index)}
                  onClick={() => run(entry)}
                >
                  <span>{entry.label}</span>
                  <span className="palette-hint">{entry.shortcut ?? entry.section}</span>
                </li>
              ))}
            </ul>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
