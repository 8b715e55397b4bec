// The shortcut help: the keyboard table for this platform, by section.
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";

import type { Platform } from "../keyboard";
import { helpSections } from "./commands";
import "./settings.css";

export function ShortcutHelp({ open, platform, onOpenChange }: { open: boolean; platform: Platform; onOpenChange: (open: boolean) => void }) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog shortcut-help" aria-describedby="shortcut-help-text">
          <div className="shortcut-help-head">
            <Dialog.Title className="dialog-title">Tastaturkürzel</Dialog.Title>
            <Dialog.Close asChild>
              <button type="button" className="icon-button" aria-label="Schliessen" title="Schliessen">
                <X size={16} />
              </button>
            </Dialog.Close>
          </div>
          <Dialog.Description id="shortcut-help-text" className="dialog-text">
            Pfeiltasten navigieren, Shift erweitert die Auswahl. Tippe einen Dateinamen, um direkt dorthin zu springen. Dateiaktionen bleiben während
            der Texteingabe deaktiviert.
          </Dialog.Description>
          <div className="shortcut-help-sections">
            {helpSections(platform).map((section) => (
              <section key={section.title} aria-label={section.title}>
                <h3>{section.title}</h3>
                <dl>
                  {section.rows.map((row, index) => (
                    <div key={index} className="shortcut-help-row">
                      <dt>{row.label}</dt>
                      <dd>
                        <kbd>{row.keys}</kbd>
                      </dd>
                    </div>
                  ))}
                </dl>
              </section>
            ))}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
