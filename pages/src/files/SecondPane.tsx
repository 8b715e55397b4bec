// The second folder pane: its own path, history, listing and selection beside the main view.
// Navigation happens here; the item commands and menu actions go to the page with the pane's
// items and its folder as their target.
import * as ContextMenu from "@radix-ui/react-context-menu";
import { ArrowLeft, ArrowRight, ArrowUp, RotateCw, X } from "lucide-react";
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";

import { objectCount, formatNumber } from "./format";
import { ItemIcon } from "./ItemIcon";
import type { MenuContext, MenuId } from "./item_menu";
import { ItemMenuContent, menuTargets } from "./ItemMenuContent";
import { displayName } from "./names";
import { errorText, filesCall, type FileRecord } from "./native";
import {
  clickSelect,
  emptySelection,
  isDoubleClick,
  keySelect,
  nextIndex,
  pageRows,
  pruneSelection,
  type ClickRecord,
  type MoveKey,
  type Selection,
} from "./selection";
import { compareNames } from "./shown_items";
import { Newest } from "./suggestions";
import { isTypeAheadKey, typeAheadMatch, typeAheadText, type TypeAheadState } from "./typeahead";
import type { CommandId, Platform } from "./keyboard";

export interface SecondPaneHandle {
  focus(): void;
  command(id: CommandId): void;
  hasFocus(): boolean;
}

interface SecondPaneProps {
  path: string;
  refresh: number;
  showHidden: boolean;
  platform: Platform;
  onPath: (path: string) => void;
  onOpenFile: (item: FileRecord) => void;
  onClose: () => void;
  // The item commands sent to the pane, with its selected items in their shown order.
  onItemCommand: (id: CommandId, selected: FileRecord[]) => void;
  // The actions of the pane's item menu other than opening.
  onMenu: (id: MenuId, item: FileRecord, targets: FileRecord[]) => void;
  menuContext: MenuContext;
  cutPaths: Set<string>;
  // The shown items and the selected paths, for the quick look and for drags.
  onShown: (items: FileRecord[]) => void;
  onSelected: (paths: string[]) => void;
}

const PANE_COMMANDS: readonly CommandId[] = ["select_all", "refresh", "up", "open", "focus_address", "back", "forward"];
const ITEM_COMMANDS: readonly CommandId[] = ["copy_files", "cut_files", "paste_files", "rename", "delete", "quick_look", "new_folder"];

export const SecondPane = forwardRef<SecondPaneHandle, SecondPaneProps>(function SecondPane(props, ref) {
  const { path, refresh, showHidden, platform, onPath, onOpenFile, onClose, onItemCommand, onMenu, menuContext, cutPaths, onShown, onSelected } =
    props;
  const [menuTarget, setMenuTarget] = useState<FileRecord | null>(null);
  const [edit, setEdit] = useState(path);
  const [items, setItems] = useState<FileRecord[]>([]);
  const [ownRefresh, setOwnRefresh] = useState(0);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const [history, setHistory] = useState<{ paths: string[]; index: number }>({ paths: [path], index: 0 });
  const region = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const editBox = useRef<HTMLInputElement>(null);
  const lastClick = useRef<ClickRecord | null>(null);
  const typeAhead = useRef<TypeAheadState | null>(null);
  const lastOpen = useRef<{ path: string; time: number } | null>(null);
  const resolving = useRef(new Newest());
  const loads = useRef(new Newest());
  const shownPath = useRef(path);

  useEffect(() => setEdit(path), [path]);

  useEffect(() => {
    const ticket = loads.current.start();
    if (shownPath.current !== path) {
      shownPath.current = path;
      setItems([]);
      setSelection(emptySelection());
      list.current?.scrollTo?.({ top: 0 });
    }
    setLoading(true);
    setError(null);
    filesCall<FileRecord[]>("read_directory", { path }).then(
      (answer) => {
        if (!loads.current.isCurrent(ticket)) return;
        setItems(answer);
        setSelection((current) =>
          pruneSelection(
            current,
            answer.map((item) => item.path),
          ),
        );
        setLoading(false);
      },
      (failure) => {
        if (!loads.current.isCurrent(ticket)) return;
        setItems([]);
        setError(errorText(failure));
        setLoading(false);
      },
    );
  }, [path, refresh, ownRefresh]);

  const shown = useMemo(
    () =>
      (showHidden ? items : items.filter((item) => !item.is_hidden))
        .slice()
        .sort((a, b) => (a.is_directory !== b.is_directory ? (a.is_directory ? -1 : 1) : compareNames(a.name, b.name))),
    [items, showHidden],
  );
  const paths = shown.map((item) => item.path);
  const selectedItems = useMemo(() => shown.filter((item) => selection.selected.has(item.path)), [shown, selection]);
  useEffect(() => onShown(shown), [shown, onShown]);
  useEffect(() => onSelected(selectedItems.map((item) => item.path)), [selectedItems, onSelected]);

  const go = (text: string, move?: number) => {
    const ticket = resolving.current.start();
    filesCall<string>("resolve_directory_path", { path: text, currentPath: path }).then(
      (resolved) => {
        if (!resolving.current.isCurrent(ticket)) return;
        setEdit(resolved);
        if (move !== undefined) setHistory((current) => ({ ...current, index: move }));
        else if (resolved !== path)
          setHistory((current) => {
            const paths = [...current.paths.slice(0, current.index + 1), resolved];
            return { paths, index: paths.length - 1 };
          });
        onPath(resolved);
        region.current?.focus();
      },
      (failure) => {
        if (resolving.current.isCurrent(ticket)) setError(errorText(failure));
      },
    );
  };

  const open = (item: FileRecord) => {
    const now = performance.now();
    if (lastOpen.current !== null && lastOpen.current.path === item.path && now - lastOpen.current.time < 350) return;
    lastOpen.current = { path: item.path, time: now };
    if (item.is_directory) go(item.path);
    else onOpenFile(item);
  };

  const step = (delta: -1 | 1) => {
    const index = history.index + delta;
    if (index < 0 || index >= history.paths.length) return;
    go(history.paths[index], index);
  };

  const command = (id: CommandId) => {
    switch (id) {
      case "refresh":
        setOwnRefresh((count) => count + 1);
        break;
      case "up":
        go("..");
        break;
      case "back":
        step(-1);
        break;
      case "forward":
        step(1);
        break;
      case "focus_address":
        editBox.current?.focus();
        editBox.current?.select();
        break;
      case "select_all":
        setSelection({ selected: new Set(paths), cursor: paths[0] ?? null, anchor: paths[0] ?? null });
        break;
      case "open": {
        const selected = shown.filter((item) => selection.selected.has(item.path));
        if (selected.length === 1) open(selected[0]);
        break;
      }
      default:
        break;
    }
  };

  useImperativeHandle(ref, () => ({
    focus: () => region.current?.focus(),
    command: (id) => {
      if (PANE_COMMANDS.includes(id)) command(id);
      else if (ITEM_COMMANDS.includes(id)) onItemCommand(id, selectedItems);
    },
    hasFocus: () => region.current?.contains(document.activeElement) ?? false,
  }));

  const onClick = (event: MouseEvent) => {
    region.current?.focus();
    const element = (event.target as HTMLElement).closest("[data-path]");
    const itemPath = element instanceof HTMLElement ? element.dataset.path : undefined;
    const item = shown.find((entry) => entry.path === itemPath);
    if (item === undefined) {
      setSelection({ selected: new Set(), cursor: null, anchor: selection.anchor });
      return;
    }
    const toggle = platform === "mac" ? event.metaKey : event.ctrlKey;
    setSelection(clickSelect(selection, paths, item.path, { shift: event.shiftKey, toggle }));
    const plain = !event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey;
    if (!plain) return;
    const click = { path: item.path, time: event.timeStamp, x: event.clientX, y: event.clientY };
    if (isDoubleClick(lastClick.current, click, event.detail)) {
      lastClick.current = null;
      open(item);
    } else lastClick.current = click;
  };

  const onContextMenu = (event: MouseEvent) => {
    const element = (event.target as HTMLElement).closest("[data-path]");
    const item = shown.find((entry) => element instanceof HTMLElement && entry.path === element.dataset.path);
    if (item === undefined) {
      event.preventDefault();
      return;
    }
    region.current?.focus();
    if (!selection.selected.has(item.path)) setSelection({ selected: new Set([item.path]), cursor: item.path, anchor: item.path });
    setMenuTarget(item);
  };
  const menuItems = menuTargets(menuTarget, selection.selected, selectedItems);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget || loading || event.nativeEvent.isComposing) return;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const moveTo = (index: number | null, extend: boolean) => {
      if (index === null) return;
      const target = shown[index];
      setSelection(keySelect(selection, paths, target.path, extend));
      list.current?.querySelector(`[data-path="${CSS.escape(target.path)}"]`)?.scrollIntoView({ block: "nearest" });
    };
    const current = selection.cursor === null ? -1 : paths.indexOf(selection.cursor);
    if (["ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"].includes(event.key)) {
      event.preventDefault();
      const row = list.current?.querySelector<HTMLElement>("[data-path]")?.offsetHeight || 36;
      const rows = pageRows(list.current?.clientHeight || 400, row);
      moveTo(nextIndex(event.key as MoveKey, current, shown.length, 1, rows), event.shiftKey);
    } else if (event.key === "Escape") {
      setSelection(emptySelection());
    } else if (event.key === "Enter") {
      command("open");
    } else if (isTypeAheadKey(event.key)) {
      const text = typeAheadText(typeAhead.current, event.key, event.timeStamp);
      typeAhead.current = { text, time: event.timeStamp };
      moveTo(
        typeAheadMatch(
          shown.map((item) => item.name),
          current,
          text,
        ),
        false,
      );
    }
  };

  const status = selection.selected.size > 0 ? `${formatNumber(selection.selected.size)} ausgewählt` : objectCount(shown.length);
  return (
    <div ref={region} className="second-pane" role="region" aria-label="Zweiter Dateibereich" tabIndex={0} onKeyDown={onKeyDown}>
      <div className="pane-header">
        <button type="button" className="icon-button" aria-label="Zurück" title="Zurück" disabled={history.index <= 0} onClick={() => step(-1)}>
          <ArrowLeft size={16} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Vorwärts"
          title="Vorwärts"
          disabled={history.index >= history.paths.length - 1}
          onClick={() => step(1)}
        >
          <ArrowRight size={16} />
        </button>
        <input
          ref={editBox}
          className="pane-path"
          aria-label="Pfad im zweiten Dateibereich"
          value={edit}
          onChange={(event) => setEdit(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") go(edit);
            else if (event.key === "Escape") setEdit(path);
          }}
        />
        <button type="button" className="icon-button" aria-label="Übergeordneter Ordner" title="Übergeordneter Ordner" onClick={() => go("..")}>
          <ArrowUp size={16} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Aktualisieren"
          title="Aktualisieren"
          disabled={loading}
          onClick={() => setOwnRefresh((n) => n + 1)}
        >
          <RotateCw size={16} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Zweiten Dateibereich schliessen"
          title="Zweiten Dateibereich schliessen"
          onClick={onClose}
        >
          <X size={16} />
        </button>
      </div>
      <ContextMenu.Root onOpenChange={(isOpen) => !isOpen && setMenuTarget(null)}>
        <ContextMenu.Trigger asChild>
          <div ref={list} className="pane-list" data-drop-path={path} onClick={onClick} onContextMenu={onContextMenu}>
            {loading && shown.length === 0 && <p className="pane-note">Dateien werden geladen…</p>}
            {error !== null && <p className="pane-note pane-error">{error}</p>}
            {!loading && error === null && shown.length === 0 && <p className="pane-note">Dieser Ordner ist leer.</p>}
            {shown.map((item) => {
              const parts = displayName(item.name, item.is_directory, "other");
              return (
                <div
                  key={item.path}
                  className="item pane-row"
                  data-path={item.path}
                  data-drop-path={item.is_directory ? item.path : undefined}
                  draggable
                  data-selected={selection.selected.has(item.path) ? "true" : undefined}
                  data-cursor={selection.cursor === item.path ? "true" : undefined}
                  data-cut={cutPaths.has(item.path) ? "true" : undefined}
                  title={item.name}
                  aria-label={item.name}
                >
                  <ItemIcon item={item} size={20} thumbnail />
                  <span className="item-name">
                    <span className="item-base">{parts.base}</span>
                    {parts.badge !== "" && <span className="item-badge">{parts.badge}</span>}
                  </span>
                </div>
              );
            })}
          </div>
        </ContextMenu.Trigger>
        <ItemMenuContent
          item={menuTarget}
          targets={menuItems}
          context={menuContext}
          onMenu={(id, item, targets) => (id === "open" ? open(item) : onMenu(id, item, targets))}
        />
      </ContextMenu.Root>
      <div className="pane-status">{status} · F6 wechselt den Bereich</div>
    </div>
  );
});
