// Toasts at the bottom right: the status message and the error list.
import { X } from "lucide-react";

interface ToastsProps {
  status: string | null;
  errors: string[];
  onCloseStatus: () => void;
  onCloseErrors: () => void;
  // Shown while an item operation runs, in place of the status message.
  progress?: React.ReactNode;
  // A button beside the status message, e.g. to undo what it reports.
  statusAction?: { label: string; onClick: () => void } | null;
}

export function errorHeading(count: number): string {
  return count === 1 ? "Ein Vorgang ist fehlgeschlagen" : `${count} Vorgänge sind fehlgeschlagen`;
}

export function Toasts({ status, errors, onCloseStatus, onCloseErrors, progress, statusAction }: ToastsProps) {
  return (
    <div className="toasts">
      {progress}
      {progress == null && status !== null && (
        <div className="toast" role="status">
          <span className="toast-text">{status}</span>
          {statusAction != null && (
            <button type="button" className="text-button" onClick={statusAction.onClick}>
              {statusAction.label}
            </button>
          )}
          <button type="button" className="icon-button small" aria-label="Hinweis schliessen" title="Hinweis schliessen" onClick={onCloseStatus}>
            <X size={12} />
          </button>
        </div>
      )}
      {errors.length > 0 && (
        <div className="toast toast-error" role="alert">
          <div className="toast-body">
            <strong>{errorHeading(errors.length)}</strong>
            {errors.map((error, index) => (
              <p key={index} className="toast-line">
                {error}
              </p>
            ))}
          </div>
          <button type="button" className="icon-button small" aria-label="Fehler schliessen" title="Fehler schliessen" onClick={onCloseErrors}>
            <X size={12} />
          </button>
        </div>
      )}
    </div>
  );
}
