// A file's preview inside the page: the image, a PDF in a frame that pages through it, the text,
// or a player; otherwise the item's icon with a line saying why there is nothing to show.
import { Music } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";

import { ItemIcon } from "../ItemIcon";
import type { Platform } from "../keyboard";
import { errorText, filesCall, type FileRecord } from "../native";
import { loadPdfTools } from "../pdf/load";
import type { PdfPreview } from "../pdf/pdf_tools";
import { COMMANDS, dataUrlBytes, nativeOpenLabel, noPreviewLine, previewKind } from "./preview_rules";
import "./preview.css";

interface LoadState {
  path: string;
  value: string | null;
  loading: boolean;
  error: string | null;
}

export interface EmbeddedPreviewProps {
  item: FileRecord;
  edge: number;
  large: boolean;
  platform: Platform;
}

export function EmbeddedPreview({ item, edge, large, platform }: EmbeddedPreviewProps) {
  const kind = previewKind(item.name, item.is_directory);
  const [state, setState] = useState<LoadState>({ path: item.path, value: null, loading: kind !== null, error: null });
  const [openError, setOpenError] = useState<string | null>(null);

  useEffect(() => {
    setOpenError(null);
    if (kind === null) {
      setState({ path: item.path, value: null, loading: false, error: null });
      return;
    }
    let current = true;
    setState({ path: item.path, value: null, loading: true, error: null });
    filesCall<string>(COMMANDS[kind], { path: item.path, edge }).then(
      (value) => {
        // An answer for a file that is no longer shown is dropped.
        if (current) setState({ path: item.path, value, loading: false, error: null });
      },
      (failure) => {
        if (current) setState({ path: item.path, value: null, loading: false, error: errorText(failure) });
      },
    );
    return () => {
      current = false;
    };
  }, [item.path, kind, edge]);

  const fresh = state.path === item.path;
  const value = fresh ? state.value : null;
  const loading = fresh ? state.loading : kind !== null;
  const error = fresh ? state.error : null;

  const openNative = () => {
    setOpenError(null);
    filesCall("open_native_preview", { path: item.path }).catch((failure) => setOpenError(errorText(failure)));
  };
  const nativeButton = (
    <div className="preview-native">
      <button type="button" className="text-button" onClick={openNative}>
        {nativeOpenLabel(platform)}
      </button>
      {openError !== null && (
        <p className="preview-error" role="alert">
          {openError}
        </p>
      )}
    </div>
  );

  if (value !== null && kind !== null) {
    const playLabel = `${item.name} abspielen`;
    return (
      <div className={large ? "embedded-preview large" : "embedded-preview"} data-kind={kind}>
        {kind === "image" && <img className="preview-image" src={value} alt={item.name} />}
        {kind === "pdf" && <PdfFrame dataUrl={value} name={item.name} nativeButton={nativeButton} />}
        {kind === "text" && <pre className="preview-text">{value}</pre>}
        {kind === "audio" && (
          <div className="preview-audio">
            <Music size={large ? 96 : 64} aria-hidden="true" />
            <audio controls preload="metadata" src={value} aria-label={playLabel} />
            {nativeButton}
          </div>
        )}
        {kind === "video" && <video className="preview-video" controls preload="metadata" src={value} aria-label={playLabel} />}
      </div>
    );
  }

  return (
    <div className={large ? "embedded-preview none large" : "embedded-preview none"}>
      <ItemIcon item={item} size={large ? 112 : 64} thumbnail />
      <p className="preview-line">{noPreviewLine({ isDirectory: item.is_directory, name: item.name, loading, error }, platform)}</p>
      {!item.is_directory && !loading && nativeButton}
    </div>
  );
}

// The PDF drawn page by page by the page's own PDF tools (the web view has no PDF viewer of its
// own), in a frame with its page controls. When drawing fails, the native-open button remains.
function PdfFrame({ dataUrl, name, nativeButton }: { dataUrl: string; name: string; nativeButton: ReactNode }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [document_, setDocument] = useState<PdfPreview | null>(null);
  const [page, setPage] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  const [drawn, setDrawn] = useState<number | null>(null);

  useEffect(() => {
    let alive = true;
    let opened: PdfPreview | null = null;
    setFailure(null);
    setDrawn(null);
    setPage(0);
    setDocument(null);
    (async () => {
      const tools = await loadPdfTools();
      opened = await tools.openPdfPreview(dataUrlBytes(dataUrl));
      if (!alive) {
        await opened.destroy();
        return;
      }
      if (opened.pageCount === 0) throw new Error("Die PDF enthält keine Seiten.");
      setDocument(opened);
    })().catch((problem) => {
      console.error("Failed to draw the PDF preview:", problem);
      if (alive) setFailure(errorText(problem));
    });
    return () => {
      alive = false;
      if (opened !== null) void opened.destroy();
    };
  }, [dataUrl]);

  useEffect(() => {
    const target = canvas.current;
    if (document_ === null || target === null) return;
    let alive = true;
    setDrawn(null);
    document_.render(page, target, box.current?.clientWidth ?? 600).then(
      () => {
        if (alive) setDrawn(page);
      },
      (problem) => {
        console.error("Failed to draw the PDF preview:", problem);
        if (alive) setFailure(errorText(problem));
      },
    );
    return () => {
      alive = false;
    };
  }, [document_, page]);

  const count = document_?.pageCount ?? 0;
  if (failure !== null) {
    return (
      <div className="preview-pdf failed" title={`Vorschau von ${name}`}>
        <p className="preview-error">{failure}</p>
        {nativeButton}
      </div>
    );
  }
  return (
    <div className="preview-pdf-frame" role="document" aria-label={`Vorschau von ${name}`} title={`Vorschau von ${name}`}>
      <div ref={box} className="preview-pdf" data-drawn={drawn !== null ? "true" : undefined} data-page={drawn ?? undefined}>
        <canvas ref={canvas} />
      </div>
      {count > 1 && (
        <div className="preview-pdf-pages">
          <button
            type="button"
            className="text-button"
            aria-label="Vorherige Seite"
            disabled={page === 0}
            onClick={() => setPage((at) => Math.max(0, at - 1))}
          >
            ‹
          </button>
          <span aria-live="polite">
            Seite {page + 1} von {count}
          </span>
          <button
            type="button"
            className="text-button"
            aria-label="Nächste Seite"
            disabled={page >= count - 1}
            onClick={() => setPage((at) => Math.min(count - 1, at + 1))}
          >
            ›
          </button>
        </div>
      )}
    </div>
  );
}
