// The address bar: sidebar toggle, history buttons, up and refresh, the breadcrumb or the path
// being edited with folder suggestions, the search field and the new-folder button.
import {
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  ChevronRight,
  FolderPlus,
  Loader2,
  PanelLeftClose,
  PanelLeftOpen,
  Pencil,
  RotateCw,
  Search,
  X,
} from "lucide-react";
import { forwardRef, useEffect, useImperativeHandle, useRef, useState, type KeyboardEvent } from "react";

import { breadcrumb } from "./breadcrumb";
import { cn } from "./cn";
import { shortcutTitle, type Platform } from "./keyboard";
import { errorText, filesCall, type PathSuggestion } from "./native";
import { moveHighlight, Newest } from "./suggestions";
import { HOME } from "./tabs";

export interface AddressBarHandle {
  editPath(): void;
  focusSearch(): void;
}

interface AddressBarProps {
  path: string;
  home: string | null;
  platform: Platform;
  sidebarOpen: boolean;
  canBack: boolean;
  canForward: boolean;
  loading: boolean;
  searchText: string;
  searching: boolean;
  onToggleSidebar: () => void;
  onBack: () => void;
  onForward: () => void;
  onRefresh: () => void;
  // Resolves a typed or clicked path against the current one and goes there; rejects with the text.
  onResolve: (text: string) => Promise<void>;
  onSearchText: (text: string) => void;
  onFocusMain: () => void;
  onNewFolder: () => void;
}

const SUGGESTION_DELAY_MS = 120;

export const AddressBar = forwardRef<AddressBarHandle, AddressBarProps>(function AddressBar(props, ref) {
  const { path, platform } = props;
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const [suggestions, setSuggestions] = useState<PathSuggestion[]>([]);
  const [highlight, setHighlight] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [suggesting, setSuggesting] = useState(false);
  const field = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLInputElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const crumbsBar = useRef<HTMLOListElement>(null);
  const newest = useRef(new Newest());
  const typed = useRef(false);

  const startEditing = () => {
    setEditing(true);
    setText(path === HOME ? "" : path);
    setError(null);
    requestAnimationFrame(() => {
      box.current?.focus();
      box.current?.select();
    });
  };

  const stopEditing = () => {
    setEditing(false);
    setSuggestions([]);
    setHighlight(null);
    setError(null);
    newest.current.start();
  };

  useImperativeHandle(ref, () => ({
    editPath: startEditing,
    focusSearch: () => search.current?.focus(),
  }));

  useEffect(() => {
    crumbsBar.current?.scrollTo?.({ left: crumbsBar.current.scrollWidth });
  }, [path, props.home]);

  // Suggestions 120 ms after the last change; only the newest answer counts.
  useEffect(() => {
    if (!editing || !typed.current) return;
    const timer = setTimeout(() => {
      const ticket = newest.current.start();
      setSuggesting(true);
      filesCall<PathSuggestion[]>("suggest_directory_paths", { query: text, currentPath: path, limit: 9 }).then(
        (answer) => {
          if (!newest.current.isCurrent(ticket)) return;
          setSuggestions(answer);
          setHighlight(null);
          setSuggesting(false);
        },
        (failure) => {
          if (!newest.current.isCurrent(ticket)) return;
          console.warn("Path suggestions could not be loaded:", errorText(failure));
          setSuggestions([]);
          setSuggesting(false);
        },
      );
    }, SUGGESTION_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text, editing, path]);

  // A pointer press outside the field ends editing.
  useEffect(() => {
    if (!editing) return;
    const onPointer = (event: PointerEvent) => {
      if (field.current !== null && !field.current.contains(event.target as Node)) stopEditing();
    };
    document.addEventListener("pointerdown", onPointer, true);
    return () => document.removeEventListener("pointerdown", onPointer, true);
  }, [editing]);

  const resolve = (target: string) => {
    props.onResolve(target).then(
      () => stopEditing(),
      (failure) => {
        setError(errorText(failure));
        box.current?.focus();
      },
    );
  };

  const onBoxKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      setHighlight(moveHighlight(highlight, suggestions.length, event.key));
    } else if (event.key === "Enter") {
      event.preventDefault();
      resolve(highlight !== null && suggestions[highlight] ? suggestions[highlight].path : text);
    } else if (event.key === "Tab" && highlight !== null && suggestions[highlight]) {
      event.preventDefault();
      typed.current = true;
      setText(suggestions[highlight].path);
      setHighlight(null);
    } else if (event.key === "Escape") {
      event.preventDefault();
      setText(path === HOME ? "" : path);
      stopEditing();
      props.onFocusMain();
    }
  };

  const crumbs = breadcrumb(path, props.home, platform === "mac");
  const refreshTitle = `Aktualisieren (${shortcutTitle({ mod: true, key: "R" }, platform)} / F5)`;
  const dropdown = editing && (suggestions.length > 0 || error !== null);

  return (
    <div className="address-bar">
      <button
        type="button"
        className="icon-button"
        aria-label={props.sidebarOpen ? "Seitenleiste ausblenden" : "Seitenleiste einblenden"}
        title={props.sidebarOpen ? "Seitenleiste ausblenden" : "Seitenleiste einblenden"}
        onClick={props.onToggleSidebar}
      >
        {props.sidebarOpen ? <PanelLeftClose size={16} /> : <PanelLeftOpen size={16} />}
      </button>
      <button type="button" className="icon-button" aria-label="Zurück" title="Zurück" disabled={!props.canBack} onClick={props.onBack}>
        <ArrowLeft size={16} />
      </button>
      <button type="button" className="icon-button" aria-label="Vorwärts" title="Vorwärts" disabled={!props.canForward} onClick={props.onForward}>
        <ArrowRight size={16} />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label="Übergeordneter Ordner"
        title="Übergeordneter Ordner"
        disabled={path === HOME}
        onClick={() =>
          props.onResolve("..").catch((failure) => {
            setEditing(true);
            setText(path);
            setError(errorText(failure));
          })
        }
      >
        <ArrowUp size={16} />
      </button>
      <button
        type="button"
        className={cn("icon-button", props.loading && "spinning")}
        aria-label="Aktualisieren"
        title={refreshTitle}
        disabled={props.loading}
        onClick={props.onRefresh}
      >
        <RotateCw size={16} />
      </button>
      <div ref={field} className="path-field">
        {editing ? (
          <div className="path-edit">
            <input
              ref={box}
              className="path-box"
              aria-label="Ordnerpfad"
              placeholder="Ordnerpfad eingeben"
              value={text}
              role="combobox"
              aria-expanded={dropdown}
              aria-controls="path-suggestions"
              aria-activedescendant={highlight !== null ? `path-suggestion-${highlight}` : undefined}
              onFocus={(event) => {
                setError(null);
                event.currentTarget.select();
              }}
              onChange={(event) => {
                typed.current = true;
                setText(event.target.value);
              }}
              onKeyDown={onBoxKey}
            />
            {suggesting && <Loader2 size={14} className="path-spinner spinning" aria-hidden="true" />}
            {text !== "" && !suggesting && (
              <button
                type="button"
                className="icon-button small"
                aria-label="Pfad leeren"
                title="Pfad leeren"
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => {
                  typed.current = true;
                  setText("");
                }}
              >
                <X size={12} />
              </button>
            )}
            {dropdown && (
              <ul id="path-suggestions" role="listbox" aria-label="Vorgeschlagene Ordner" className="path-suggestions">
                {error !== null && (
                  <li className="path-error" role="alert">
                    {error}
                  </li>
                )}
                {suggestions.map((suggestion, index) => (
                  <li
                    key={suggestion.path}
                    id={`path-suggestion-${index}`}
                    role="option"
                    aria-selected={highlight === index}
                    className={cn("path-suggestion", highlight === index && "highlighted")}
                    onMouseEnter={() => setHighlight(index)}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => resolve(suggestion.path)}
                  >
                    <span className="suggestion-name">{suggestion.name}</span>
                    <span className="suggestion-path">{suggestion.path}</span>
                  </li>
                ))}
              </ul>
            )}
          </div>
        ) : (
          <div
            className="crumbs"
            onClick={(event) => {
              if (event.target === event.currentTarget && path !== HOME) startEditing();
            }}
          >
            <ol ref={crumbsBar} className="crumb-list" aria-label="Ordnerpfad">
              {crumbs.map((crumb, index) => {
                const last = index === crumbs.length - 1;
                return (
                  <li key={crumb.path} className="crumb-item">
                    {index > 0 && <ChevronRight size={14} className="crumb-chevron" aria-hidden="true" />}
                    <button
                      type="button"
                      className="crumb"
                      title={crumb.path === HOME ? "Start" : crumb.path}
                      aria-current={last ? "location" : undefined}
                      onClick={() =>
                        props.onResolve(crumb.path).catch((failure) => {
                          setEditing(true);
                          setText(path);
                          setError(errorText(failure));
                        })
                      }
                    >
                      {crumb.label}
                    </button>
                  </li>
                );
              })}
            </ol>
            <button
              type="button"
              className="icon-button small"
              aria-label="Ordnerpfad bearbeiten"
              title={`Pfad bearbeiten (${shortcutTitle({ mod: true, key: "L" }, platform)})`}
              onClick={startEditing}
            >
              <Pencil size={12} />
            </button>
          </div>
        )}
      </div>
      <div className="search-field">
        <Search size={14} className={cn("search-icon", props.searching && "pulsing")} aria-hidden="true" />
        <input
          ref={search}
          type="search"
          className="search-box"
          placeholder="Überall suchen"
          aria-label="Dateien suchen"
          value={props.searchText}
          onChange={(event) => props.onSearchText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Escape") {
              event.preventDefault();
              props.onSearchText("");
              props.onFocusMain();
            } else if (event.key === "ArrowDown" || event.key === "Enter") {
              event.preventDefault();
              props.onFocusMain();
            }
          }}
        />
        {props.searchText !== "" && (
          <button type="button" className="icon-button small" aria-label="Suche leeren" title="Suche leeren" onClick={() => props.onSearchText("")}>
            <X size={12} />
          </button>
        )}
      </div>
      <button
        type="button"
        className="icon-button"
        aria-label="Neuer Ordner"
        title={`Neuer Ordner (${shortcutTitle({ mod: true, shift: true, key: "N" }, platform)})`}
        disabled={path === HOME}
        onClick={props.onNewFolder}
      >
        <FolderPlus size={16} />
      </button>
    </div>
  );
});
