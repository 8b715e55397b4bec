// The quick look: one item of a list large in a modal dialog, stepping through the list.
import * as Dialog from "@radix-ui/react-dialog";
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { useRef, type KeyboardEvent } from "react";

import type { Platform } from "../keyboard";
import { errorText, filesCall, type FileRecord } from "../native";
import { EmbeddedPreview } from "./EmbeddedPreview";
import { positionText, QUICK_LOOK_EDGE } from "./preview_rules";
import "./preview.css";

export interface QuickLookProps {
  // The previewed item's path; the dialog shows only while that item is among `items`.
  path: string | null;
  items: FileRecord[];
  platform: Platform;
  onPath: (path: string) => void;
  onClose: () => void;
  // Called after closing, to give the focus back to the view it was opened from.
  onClosed?: () => void;
  onError: (text: string) => void;
}

// Keys from players, buttons and frames, and keys while composing text, belong to them.
function ownsKey(event: KeyboardEvent): boolean {
  if (event.nativeEvent.isComposing || event.metaKey || event.ctrlKey || event.altKey) return true;
  const target = event.target as HTMLElement;
  return target.closest("input, textarea, select, [contenteditable='true'], audio, video, button, iframe") !== null;
}

export function QuickLook({ path, items, platform, onPath, onClose, onClosed, onError }: QuickLookProps) {
  const index = path === null ? -1 : items.findIndex((item) => item.path === path);
  const item = index >= 0 ? items[index] : undefined;
  const content = useRef<HTMLDivElement>(null);

  const step = (delta: number) => {
    const next = items[index + delta];
    if (next !== undefined) onPath(next.path);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (ownsKey(event)) return;
    if (event.key === " " || event.code === "Space") {
      event.preventDefault();
      onClose();
    } else if (event.key === "ArrowLeft") {
      event.preventDefault();
      step(-1);
    } else if (event.key === "ArrowRight") {
      event.preventDefault();
      step(1);
    }
  };

  return (
    <Dialog.Root open={item !== undefined} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        {item !== undefined && (
          <Dialog.Content
            ref={content}
            className="dialog quick-look"
            // The dialog is named "Vorschau von …", not by its heading with the bare name.
            aria-label={`Vorschau von ${item.name}`}
            aria-labelledby={undefined}
            aria-describedby={undefined}
            tabIndex={-1}
            onKeyDown={onKeyDown}
            // Space must reach the dialog, not activate its first button.
            onOpenAutoFocus={(event) => {
              event.preventDefault();
              content.current?.focus();
            }}
            onCloseAutoFocus={(event) => {
              if (onClosed !== undefined) {
                event.preventDefault();
                onClosed();
              }
            }}
          >
            <header className="quick-look-header">
              <Dialog.Title className="quick-look-name" title={item.name}>
                {item.name}
              </Dialog.Title>
              <span className="quick-look-position">{positionText(index, items.length)}</span>
              <div className="quick-look-actions">
                <button
                  type="button"
                  className="text-button"
                  onClick={() => filesCall("open_file_by_path", { path: item.path }).catch((failure) => onError(errorText(failure)))}
                >
                  Öffnen
                </button>
                <Dialog.Close asChild>
                  <button type="button" className="icon-button" aria-label="Schliessen" title="Schliessen">
                    <X size={16} />
                  </button>
                </Dialog.Close>
              </div>
            </header>
            <div className="quick-look-body">
              <button
                type="button"
                className="icon-button quick-look-step"
                aria-label="Vorherige Datei"
                title="Vorherige Datei"
                disabled={index === 0}
                onClick={() => step(-1)}
              >
                <ChevronLeft size={20} />
              </button>
              <div className="quick-look-preview">
                <EmbeddedPreview key={item.path} item={item} edge={QUICK_LOOK_EDGE} large platform={platform} />
              </div>
              <button
                type="button"
                className="icon-button quick-look-step"
                aria-label="Nächste Datei"
                title="Nächste Datei"
                disabled={index === items.length - 1}
                onClick={() => step(1)}
              >
                <ChevronRight size={20} />
              </button>
            </div>
            <footer className="quick-look-path" title={item.path}>
              {item.path}
            </footer>
          </Dialog.Content>
        )}
      </Dialog.Portal>
    </Dialog.Root>
  );
}
