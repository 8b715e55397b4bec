// A page of the sidebar that has no view of its own yet: its title and the way back.
import type { PageName } from "../Sidebar";

const PAGE_TITLES: Record<Exclude<PageName, "files">, string> = {
  new: "Neue Dateien",
  cleanup: "Speicher freigeben",
  settings: "Einstellungen",
};

export function OtherPage({ page, onBack }: { page: Exclude<PageName, "files">; onBack: () => void }) {
  return (
    <section className="other-page" aria-label={PAGE_TITLES[page]}>
      <h1>{PAGE_TITLES[page]}</h1>
      <button type="button" className="text-button" onClick={onBack}>
        Zurück zu den Dateien
      </button>
    </section>
  );
}
