// A file's preview inside the page: the image, the first PDF page on a canvas, the text, or a
// player; otherwise the item's icon with a line saying why there is nothing to show.
import { Music } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { ItemIcon } from "../ItemIcon";
import type { Platform } from "../keyboard";
import { errorText, filesCall, type FileRecord } from "../native";
import { loadPdfTools } from "../pdf/load";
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
      <button type="button" className="text-button" onClick={openNative}>{nativeOpenLabel(platform)}</button>
      {openError !== null && <p className="preview-error" role="alert">{openError}</p>}
    </div>
  );

  if (value !== null && kind !== null) {
    const playLabel = `${item.name} abspielen`;
    return (
      <div className={large ? "embedded-preview large" : "embedded-preview"} data-kind={kind}>
        {kind === "image" && <img className="preview-image" src={value} alt={item.name} />}
        {kind === "pdf" && <PdfCanvas dataUrl={value} name={item.name} />}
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

// The first page drawn by the page's own PDF tools: the web view has no PDF viewer of its own.
function PdfCanvas({ dataUrl, name }: { dataUrl: string; name: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [drawn, setDrawn] = useState(false);

  useEffect(() => {
    let alive = true;
    let destroy: (() => Promise<void>) | null = null;
    setFailure(null);
    setDrawn(false);
    (async () => {
      const tools = await loadPdfTools();
      const preview = await tools.openPdfPreview(dataUrlBytes(dataUrl));
      if (!alive) {
        await preview.destroy();
        return;
      }
      destroy = preview.destroy;
      const target = canvas.current;
      if (target === null || preview.pageCount === 0) return;
      const width = box.current?.clientWidth ?? 600;
      await preview.render(0, target, width);
      if (alive) setDrawn(true);
    })().catch((problem) => {
      console.error("Failed to draw the PDF preview:", problem);
      if (alive) setFailure(errorText(problem));
    });
    return () => {
      alive = false;
      if (destroy !== null) void destroy();
    };
  }, [dataUrl]);

  return (
    <div ref={box} className="preview-pdf" role="img" aria-label={`Vorschau von ${name}`} title={`Vorschau von ${name}`} data-drawn={drawn ? "true" : undefined}>
      {failure === null ? <canvas ref={canvas} /> : <p className="preview-error">{failure}</p>}
    </div>
  );
}
