// The toast while an item operation runs: its progress and a way to stop a move or copy.
import { formatSize, objectCount } from "../format";
import "./ops.css";

export interface Progress {
  active: boolean;
  completed: number;
  total: number;
  bytes_copied: number;
}

export function progressShare(progress: Progress): number {
  if (progress.total <= 0) return 0;
  return Math.min(100, Math.max(0, (progress.completed / progress.total) * 100));
}

export function ProgressToast({ progress, onCancel }: { progress: Progress | null; onCancel: () => void }) {
  const active = progress?.active === true;
  return (
    <div className="toast ops-progress" role="status">
      <div className="toast-body">
        <span className="toast-text">Dateien werden verarbeitet…</span>
        {active && progress !== null && (
          <>
            <div
              className="ops-bar"
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(progressShare(progress))}
              ref={(element) => element?.style.setProperty("--ops-share", `${progressShare(progress)}%`)}
            >
              <span className="ops-bar-fill" />
            </div>
            <span className="ops-progress-text">
              {progress.completed.toLocaleString("de-DE")} von {objectCount(progress.total)} · {formatSize(progress.bytes_copied)} kopiert
            </span>
          </>
        )}
      </div>
      {active && (
        <button type="button" className="text-button" onClick={onCancel}>
          Abbrechen
        </button>
      )}
    </div>
  );
}
