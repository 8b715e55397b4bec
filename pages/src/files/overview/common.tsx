// Pieces the overview pages and the duplicate finder share: the dismissible notice and a file's
// icon.
import { X } from "lucide-react";
import type { ReactNode } from "react";

import { cn } from "../cn";
import { ItemIcon } from "../ItemIcon";
import type { FileRecord } from "../native";
import type { IndexedFile } from "./insights";
import "./shared.css";
import "./overview.css";

export function Notice({ tone, children, onClose }: { tone: "error" | "success"; children: ReactNode; onClose: () => void }) {
  return (
    <div className={cn("ov-notice", `ov-notice-${tone}`)} role={tone === "error" ? "alert" : "status"}>
      <div className="ov-notice-body">{children}</div>
      <button type="button" className="ov-icon-button" aria-label="Hinweis schliessen" title="Hinweis schliessen" onClick={onClose}>
        <X size={14} />
      </button>
    </div>
  );
}

export function asRecord(file: IndexedFile): FileRecord {
  return {
    id: 0,
    path: file.path,
    name: file.name,
    hash: null,
    size: file.size,
    last_modified: file.modified_at,
    created_at: file.added_at,
    is_directory: false,
    is_hidden: false,
    projects: [],
    tags: [],
    pos_x: null,
    pos_y: null,
  };
}

export function FileIcon({ file, size }: { file: IndexedFile; size: number }) {
  return <ItemIcon item={asRecord(file)} size={size} thumbnail />;
}
