// The details pane beside the main view: the cursor item's preview, its facts, tags and projects.
import { Plus, X } from "lucide-react";
import { Fragment, useEffect, useState, type ReactNode } from "react";

import { formatFullTime, formatRelativeTime, formatSize, parentFolder } from "../format";
import type { Platform } from "../keyboard";
import { filesCall, type FileRecord, type Tag } from "../native";
import { EmbeddedPreview } from "./EmbeddedPreview";
import { byteTitle, kindLabel, PANE_EDGE, tagToAdd } from "./preview_rules";
import "./preview.css";

export interface DetailsPaneProps {
  item: FileRecord | undefined;
  platform: Platform;
  width: number;
  onResize: (width: number) => void;
  onClose: () => void;
  // Increments the page's refresh counter, so the changed tags come back with the list.
  onRefresh: () => void;
  // Where the convert dialog opens from this pane, when the page offers one.
  convertAction?: (item: FileRecord) => ReactNode;
}

export function DetailsPane({ item, platform, width, onResize, onClose, onRefresh, convertAction }: DetailsPaneProps) {
  const [allTags, setAllTags] = useState<Tag[]>([]);
  const [adding, setAdding] = useState(false);
  const [typed, setTyped] = useState("");

  useEffect(() => {
    filesCall<Tag[]>("get_all_tags").then(setAllTags, (failure) => console.error("Failed to load tags:", failure));
  }, []);

  useEffect(() => {
    setAdding(false);
    setTyped("");
  }, [item?.path]);

  const addTag = () => {
    if (item === undefined) return;
    const name = tagToAdd(typed);
    if (name === null) return;
    setTyped("");
    setAdding(false);
    filesCall("add_tag_to_path", { path: item.path, tagName: name }).then(onRefresh, (failure) => console.error("Failed to add tag:", failure));
  };

  const removeTag = (record: FileRecord, tag: Tag) => {
    filesCall("remove_tag", { fileId: record.id, tagId: tag.id }).then(onRefresh, (failure) => console.error("Failed to remove tag:", failure));
  };

  return (
    <aside className="details-pane" aria-label="Informationen" style={{ width }}>
      <div
        className="details-resizer"
        role="separator"
        aria-orientation="vertical"
        aria-label="Breite des Informationsbereichs anpassen"
        aria-valuenow={width}
        aria-valuemin={260}
        aria-valuemax={600}
        tabIndex={0}
        onKeyDown={(event) => {
          if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
            event.preventDefault();
            // The pane grows to the left.
            onResize(width + (event.key === "ArrowLeft" ? 16 : -16));
          }
        }}
        onPointerDown={(event) => {
          event.preventDefault();
          const startX = event.clientX;
          const start = width;
          const move = (moved: PointerEvent) => onResize(start - (moved.clientX - startX));
          const up = () => {
            window.removeEventListener("pointermove", move);
            window.removeEventListener("pointerup", up);
          };
          window.addEventListener("pointermove", move);
          window.addEventListener("pointerup", up);
        }}
      />
      <header className="details-header">
        <h2>Informationen</h2>
        <button type="button" className="icon-button small" aria-label="Informationen schliessen" title="Informationen schliessen" onClick={onClose}>
          <X size={14} />
        </button>
      </header>
      {item === undefined ? (
        <p className="details-empty">Wähle eine Datei aus, um Informationen zu sehen.</p>
      ) : (
        <div className="details-body">
          <div className="details-card">
            <EmbeddedPreview key={item.path} item={item} edge={PANE_EDGE} large={false} platform={platform} />
          </div>
          <h3 className="details-name">{item.name}</h3>
          {convertAction?.(item)}
          <dl className="details-rows">
            <Row label="Art">{kindLabel(item.name, item.is_directory)}</Row>
            {!item.is_directory && (
              <Row label="Grösse">
                <span title={byteTitle(item.size)}>{formatSize(item.size)}</span>
              </Row>
            )}
            <Row label="Geändert">
              <span title={formatFullTime(item.last_modified)}>{formatRelativeTime(item.last_modified)}</span>
            </Row>
            <Row label="Erstellt">
              <span title={formatFullTime(item.created_at)}>{formatRelativeTime(item.created_at)}</span>
            </Row>
            <Row label="Ort">
              <span className="details-place" title={item.path}>
                <PlaceText path={parentFolder(item.path)} />
              </span>
            </Row>
          </dl>
          <section className="details-section" aria-label="Tags">
            <h4>Tags</h4>
            <ul className="details-chips">
              {item.tags.map((tag) => (
                <li key={tag.id} className="details-chip" style={{ ["--tag-color" as string]: tag.color }}>
                  <span>{tag.name}</span>
                  <button
                    type="button"
                    className="details-chip-remove"
                    title="Tag entfernen"
                    aria-label={`Tag „${tag.name}“ entfernen`}
                    onClick={() => removeTag(item, tag)}
                  >
                    <X size={12} />
                  </button>
                </li>
              ))}
            </ul>
            {adding ? (
              <div className="details-tag-box">
                <input
                  value={typed}
                  placeholder="Neuer Tag"
                  aria-label="Neuer Tag"
                  list="details-known-tags"
                  autoFocus
                  onChange={(event) => setTyped(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") {
                      event.preventDefault();
                      addTag();
                    } else if (event.key === "Escape") {
                      event.preventDefault();
                      event.stopPropagation();
                      setAdding(false);
                      setTyped("");
                    }
                  }}
                />
                <datalist id="details-known-tags">
                  {allTags.map((tag) => (
                    <option key={tag.id} value={tag.name} />
                  ))}
                </datalist>
                <div className="details-tag-buttons">
                  <button type="button" className="primary-button" onClick={addTag}>
                    Tag hinzufügen
                  </button>
                  <button
                    type="button"
                    className="text-button"
                    onClick={() => {
                      setAdding(false);
                      setTyped("");
                    }}
                  >
                    Abbrechen
                  </button>
                </div>
              </div>
            ) : (
              <button type="button" className="text-button details-add-tag" onClick={() => setAdding(true)}>
                <Plus size={14} aria-hidden="true" /> Tag hinzufügen
              </button>
            )}
          </section>
          {item.projects.length > 0 && (
            <section className="details-section" aria-label="Projekte">
              <h4>Projekte</h4>
              <ul className="details-chips">
                {item.projects.map((project) => (
                  <li key={project.id} className="details-chip project">
                    {project.name}
                  </li>
                ))}
              </ul>
            </section>
          )}
        </div>
      )}
    </aside>
  );
}

// A folder path that wraps after its separators rather than inside a folder's name.
function PlaceText({ path }: { path: string }) {
  const parts = path.split("/");
  return (
    <>
      {parts.map((part, index) => (
        <Fragment key={index}>
          {part}
          {index < parts.length - 1 && (
            <>
              /<wbr />
            </>
          )}
        </Fragment>
      ))}
    </>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="details-row">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}
