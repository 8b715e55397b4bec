// The dialog that saves the search as a smart folder under a name.
import * as Dialog from "@radix-ui/react-dialog";

import type { Search } from "./useSearch";

export function SaveSearchDialog({ search }: { search: Search }) {
  return (
    <Dialog.Root open={search.saveOpen} onOpenChange={search.setSaveOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog" aria-describedby="save-search-text">
          <Dialog.Title className="dialog-title">Suche speichern</Dialog.Title>
          <Dialog.Description id="save-search-text" className="dialog-text">
            Erscheint als intelligenter Ordner in der Seitenleiste und aktualisiert sich beim Öffnen.
          </Dialog.Description>
          <form
            onSubmit={(event) => {
              event.preventDefault();
              search.saveSearch();
            }}
          >
            <label className="dialog-field">
              <span>Name</span>
              <input value={search.saveName} onChange={(event) => search.setSaveName(event.target.value)} autoFocus />
            </label>
            <div className="dialog-buttons">
              <Dialog.Close asChild>
                <button type="button" className="text-button">
                  Abbrechen
                </button>
              </Dialog.Close>
              <button type="submit" className="primary-button" disabled={search.saveName.trim() === "" && search.typedQuery === ""}>
                Speichern
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
