// The toolbar's buttons for a selection that belong to previews and the PDF tools.
import { Eye, FileText } from "lucide-react";

import type { FileRecord } from "../native";
import { isPdfName } from "../pdf/pdf_dialog_rules";
import "./preview.css";

export interface PreviewActionsProps {
  selected: FileRecord[];
  // The PDF tools write files, so they wait while an item operation runs.
  busy: boolean;
  onQuickLook: () => void;
  onPdfTools: (pdfs: FileRecord[]) => void;
}

export function PreviewActions({ selected, busy, onQuickLook, onPdfTools }: PreviewActionsProps) {
  if (selected.length === 0) return null;
  const pdfs = selected.filter((item) => !item.is_directory && isPdfName(item.name));
  return (
    <>
      {pdfs.length > 0 && (
        <button
          type="button"
          className="text-button toolbar-pdf"
          title="PDFs zusammenfügen, umwandeln oder verkleinern"
          disabled={busy}
          onClick={() => onPdfTools(pdfs)}
        >
          <FileText size={14} aria-hidden="true" /> PDF-Werkzeuge
        </button>
      )}
      <button
        type="button"
        className="icon-button"
        aria-label="Schnellvorschau der Auswahl"
        title="Schnellvorschau (Leertaste)"
        onClick={onQuickLook}
      >
        <Eye size={16} />
      </button>
    </>
  );
}
