// The main file view: symbols, list or tiles over the drawn items, with mouse and keyboard
// selection, type-ahead and the item context menu.
import * as ContextMenu from "@radix-ui/react-context-menu";
import { flexRender, getCoreRowModel, getSortedRowModel, useReactTable, type ColumnDef, type SortingState } from "@tanstack/react-table";
import { ArrowDown, ArrowUp } from "lucide-react";
import { forwardRef, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";

import { cn } from "./cn";
import { formatFullTime, formatRelativeTime, formatSize, parentFolder } from "./format";
import { ItemIcon } from "./ItemIcon";
import type { MenuContext, MenuId } from "./item_menu";
import { ItemMenuContent, menuTargets } from "./ItemMenuContent";
import type { FileRecord } from "./native";
import { displayName } from "./names";
import {
  clickSelect,
  columnsFromTops,
  isDoubleClick,
  keySelect,
  MOVE_KEYS,
  nextIndex,
  pageRows,
  type ClickRecord,
  type MoveKey,
  type Selection,
} from "./selection";
import type { ColumnWidths, Density, ViewMode } from "./settings";
import { compareNames } from "./shown_items";
import { isTypeAheadKey, typeAheadMatch, typeAheadText, type TypeAheadState } from "./typeahead";

const GRID_SIZES: Record<Density, [number, number]> = { compact: [42, 48], standard: [56, 64], large: [72, 80] };
const LIST_SIZES: Record<Density, number> = { compact: 16, standard: 20, large: 24 };
const TILE_SIZES: Record<Density, number> = { compact: 24, standard: 32, large: 40 };

export interface FileViewProps {
  items: FileRecord[];
  // Every selected item among the shown ones, drawn or not, in their shown order.
  selectedItems: FileRecord[];
  viewMode: ViewMode;
  density: Density;
  searching: boolean;
  selection: Selection;
  onSelection: (selection: Selection) => void;
  loading: boolean;
  onOpen: (item: FileRecord) => void;
  onMenu: (id: MenuId, item: FileRecord, targets: FileRecord[]) => void;
  onEscape: () => void;
  menuContext: MenuContext;
  columnWidths: ColumnWidths;
  onColumnWidths: (widths: ColumnWidths) => void;
  cutPaths: Set<string>;
  children?: React.ReactNode;
}

function Name({ item, grid }: { item: FileRecord; grid: boolean }) {
  const parts = displayName(item.name, item.is_directory, grid ? "grid" : "other");
  return (
    <span className="item-name" title={item.name}>
      <span className="item-base">{parts.base}</span>
      {parts.badge !== "" && <span className="item-badge">{parts.badge}</span>}
    </span>
  );
}

function itemPathFromEvent(event: { target: EventTarget }): string | null {
  const element = (event.target as HTMLElement).closest?.("[data-path]");
  return element instanceof HTMLElement ? (element.dataset.path ?? null) : null;
}

function itemProps(item: FileRecord, selection: Selection, cut: Set<string>) {
  return {
    "data-path": item.path,
    "data-drop-path": item.is_directory ? item.path : undefined,
    draggable: true,
    "data-selected": selection.selected.has(item.path) ? "true" : undefined,
    "data-cursor": selection.cursor === item.path ? "true" : undefined,
    "data-cut": cut.has(item.path) ? "true" : undefined,
    "aria-selected": selection.selected.has(item.path),
    "aria-label": item.name,
    title: item.name,
  };
}

function ListView({
  items,
  density,
  searching,
  loading,
  selection,
  cut,
  widths,
  onWidths,
  onOrder,
}: {
  items: FileRecord[];
  density: Density;
  searching: boolean;
  loading: boolean;
  selection: Selection;
  cut: Set<string>;
  widths: ColumnWidths;
  onWidths: (widths: ColumnWidths) => void;
  onOrder: (order: FileRecord[]) => void;
}) {
  const [sorting, setSorting] = useState<SortingState>([]);
  const size = LIST_SIZES[density];
  const columns = useMemo<ColumnDef<FileRecord>[]>(() => {
    const all: ColumnDef<FileRecord>[] = [
      {
        id: "name",
        header: "Name",
        accessorFn: (item) => item.name,
        sortingFn: (a, b) => compareNames(a.original.name, b.original.name),
        sortDescFirst: false,
        cell: ({ row }) => (
          <span className="list-name">
            <ItemIcon item={row.original} size={size} />
            <Name item={row.original} grid={false} />
          </span>
        ),
      },
      {
        id: "location",
        header: "Ort",
        enableSorting: false,
        accessorFn: (item) => parentFolder(item.path),
        cell: ({ getValue }) => <span title={String(getValue())}>{String(getValue())}</span>,
      },
      {
        id: "last_modified",
        header: "Geändert",
        accessorFn: (item) => item.last_modified,
        sortDescFirst: true,
        cell: ({ row }) => <span title={formatFullTime(row.original.last_modified)}>{formatRelativeTime(row.original.last_modified)}</span>,
      },
      {
        id: "size",
        header: "Grösse",
        accessorFn: (item) => item.size,
        sortDescFirst: true,
        cell: ({ row }) => (row.original.is_directory ? "–" : formatSize(row.original.size)),
      },
    ];
    return searching ? all : all.filter((column) => column.id !== "location");
  }, [searching, size]);
  const table = useReactTable({
    data: items,
    columns,
    state: { sorting },
    onSortingChange: setSorting,
    getCoreRowModel: getCoreRowModel(),
    getSortedRowModel: getSortedRowModel(),
    enableMultiSort: true,
    isMultiSortEvent: (event) => (event as MouseEvent).shiftKey === true,
    getRowId: (item) => item.path,
  });
  const rows = table.getRowModel().rows;
  const order = rows.map((row) => row.original);
  // The drawn order (after the header sort) is what ranges and the keyboard follow.
  const key = order.map((item) => item.path).join("\0");
  const latest = useRef(order);
  latest.current = order;
  useEffect(() => onOrder(latest.current), [key, onOrder]);
  const total = columns.reduce((sum, column) => sum + widths[column.id as keyof ColumnWidths], 0);

  const resize = (column: keyof ColumnWidths, width: number) => {
    const min = column === "name" ? 180 : 80;
    onWidths({ ...widths, [column]: Math.min(800, Math.max(min, Math.round(width))) });
  };
  const startDrag = (column: keyof ColumnWidths, event: React.PointerEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    const startWidth = widths[column];
    const move = (moved: PointerEvent) => resize(column, startWidth + moved.clientX - startX);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <table className="list-table" style={{ minWidth: total }}>
      <colgroup>
        {columns.map((column) => (
          <col key={column.id} style={{ width: widths[column.id as keyof ColumnWidths] }} />
        ))}
      </colgroup>
      <thead>
        {table.getHeaderGroups().map((group) => (
          <tr key={group.id}>
            {group.headers.map((header) => {
              const sorted = header.column.getIsSorted();
              const id = header.column.id as keyof ColumnWidths;
              const label = String(header.column.columnDef.header);
              return (
                <th key={header.id} scope="col" aria-sort={sorted === "asc" ? "ascending" : sorted === "desc" ? "descending" : "none"}>
                  {header.column.getCanSort() ? (
                    <button type="button" className="list-header" onClick={header.column.getToggleSortingHandler()}>
                      {label}
                      {sorted === "asc" && <ArrowUp size={12} aria-hidden="true" />}
                      {sorted === "desc" && <ArrowDown size={12} aria-hidden="true" />}
                    </button>
                  ) : (
                    <span className="list-header">{label}</span>
                  )}
                  <span
                    role="separator"
                    aria-orientation="vertical"
                    tabIndex={0}
                    aria-label={`Spaltenbreite ${label} anpassen`}
                    className="column-resizer"
                    onPointerDown={(event) => startDrag(id, event)}
                    onKeyDown={(event) => {
                      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
                      event.preventDefault();
                      event.stopPropagation();
                      const step = event.key === "ArrowLeft" ? -16 : 16;
                      onWidths({ ...widths, [id]: Math.min(800, Math.max(80, widths[id] + step)) });
                    }}
                  />
                </th>
              );
            })}
          </tr>
        ))}
      </thead>
      <tbody>
        {rows.length === 0
          ? // While loading the page says so, and a search without hits has a note of its own.
            !loading &&
            !searching && (
              <tr>
                <td colSpan={columns.length} className="list-empty">
                  Keine Einträge
                </td>
              </tr>
            )
          : rows.map((row) => (
              <tr key={row.id} className="item list-row" {...itemProps(row.original, selection, cut)}>
                {row.getVisibleCells().map((cell) => (
                  <td key={cell.id}>{flexRender(cell.column.columnDef.cell, cell.getContext())}</td>
                ))}
              </tr>
            ))}
      </tbody>
    </table>
  );
}

export const FileView = forwardRef<HTMLDivElement, FileViewProps>(function FileView(props, ref) {
  const { items, viewMode, density, searching, selection, onSelection, loading, onOpen, onMenu, onEscape, menuContext, cutPaths } = props;
  const [listOrder, setListOrder] = useState<FileRecord[] | null>(null);
  const order = viewMode === "list" && listOrder !== null ? listOrder : items;
  const paths = order.map((item) => item.path);
  const lastClick = useRef<ClickRecord | null>(null);
  const typeAhead = useRef<TypeAheadState | null>(null);
  const [menuTarget, setMenuTarget] = useState<FileRecord | null>(null);
  const inner = useRef<HTMLDivElement | null>(null);

  const setRefs = (element: HTMLDivElement | null) => {
    inner.current = element;
    if (typeof ref === "function") ref(element);
    else if (ref) ref.current = element;
  };

  const byPath = (path: string) => order.find((item) => item.path === path) ?? null;
  const toggleKey = menuContext.platform === "mac" ? "metaKey" : "ctrlKey";

  const onClick = (event: MouseEvent) => {
    inner.current?.focus();
    const path = itemPathFromEvent(event);
    if (path === null) {
      onSelection({ selected: new Set(), cursor: null, anchor: selection.anchor });
      lastClick.current = null;
      return;
    }
    const item = byPath(path);
    if (item === null) return;
    const plain = !event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey;
    onSelection(clickSelect(selection, paths, path, { shift: event.shiftKey, toggle: event[toggleKey] }));
    if (plain) {
      const click = { path, time: event.timeStamp, x: event.clientX, y: event.clientY };
      if (isDoubleClick(lastClick.current, click, event.detail)) {
        lastClick.current = null;
        onOpen(item);
      } else lastClick.current = click;
    } else lastClick.current = null;
  };

  const onContextMenu = (event: MouseEvent) => {
    const path = itemPathFromEvent(event);
    const item = path === null ? null : byPath(path);
    if (item === null) {
      event.preventDefault();
      return;
    }
    if (!selection.selected.has(item.path)) onSelection({ selected: new Set([item.path]), cursor: item.path, anchor: item.path });
    setMenuTarget(item);
  };

  const gridGeometry = () => {
    const element = inner.current;
    const cells = element === null ? [] : Array.from(element.querySelectorAll<HTMLElement>(".item[data-path]"));
    if (viewMode === "list" || cells.length === 0) {
      const rowHeight = cells[0]?.offsetHeight ?? 36;
      return { columns: 1, rowHeight };
    }
    const tops = cells.slice(0, 200).map((cell) => cell.getBoundingClientRect().top);
    const columns = columnsFromTops(tops);
    const next = cells[columns];
    const rowHeight = next !== undefined ? next.getBoundingClientRect().top - tops[0] : cells[0].offsetHeight;
    return { columns, rowHeight };
  };

  const moveTo = (index: number, extend: boolean) => {
    const target = order[index];
    if (target === undefined) return;
    onSelection(keySelect(selection, paths, target.path, extend));
    inner.current?.querySelector(`[data-path="${CSS.escape(target.path)}"]`)?.scrollIntoView({ block: "nearest" });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget || event.nativeEvent.isComposing || loading) return;
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      event.preventDefault();
      const cursor = selection.cursor === null ? null : inner.current?.querySelector(`[data-path="${CSS.escape(selection.cursor)}"]`);
      if (cursor instanceof HTMLElement) {
        const box = cursor.getBoundingClientRect();
        cursor.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 24, clientY: box.top + 24 }));
      }
      return;
    }
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (MOVE_KEYS.includes(event.key)) {
      event.preventDefault();
      const { columns, rowHeight } = gridGeometry();
      const rows = pageRows(inner.current?.clientHeight ?? 400, rowHeight);
      const current = selection.cursor === null ? -1 : paths.indexOf(selection.cursor);
      const index = nextIndex(event.key as MoveKey, current, order.length, columns, rows);
      if (index !== null) moveTo(index, event.shiftKey);
      return;
    }
    if (event.key === "Escape") {
      event.preventDefault();
      onEscape();
      return;
    }
    if (isTypeAheadKey(event.key)) {
      const now = event.timeStamp;
      const text = typeAheadText(typeAhead.current, event.key, now);
      typeAhead.current = { text, time: now };
      const current = selection.cursor === null ? -1 : paths.indexOf(selection.cursor);
      const index = typeAheadMatch(
        order.map((item) => item.name),
        current,
        text,
      );
      if (index !== null) moveTo(index, false);
    }
  };

  const targets = menuTargets(menuTarget, selection.selected, props.selectedItems);
  const [iconSize, iconBox] = GRID_SIZES[density];

  return (
    <ContextMenu.Root onOpenChange={(open) => !open && setMenuTarget(null)}>
      <ContextMenu.Trigger asChild>
        <div
          ref={setRefs}
          className={cn("file-view", `view-${viewMode}`, `density-${density}`)}
          tabIndex={0}
          role="listbox"
          aria-multiselectable="true"
          aria-label="Dateien"
          aria-busy={loading}
          onClick={onClick}
          onKeyDown={onKeyDown}
          onContextMenu={onContextMenu}
        >
          {viewMode === "list" ? (
            <ListView
              items={items}
              density={density}
              searching={searching}
              loading={loading}
              selection={selection}
              cut={cutPaths}
              widths={props.columnWidths}
              onWidths={props.onColumnWidths}
              onOrder={setListOrder}
            />
          ) : (
            <div className={viewMode === "grid" ? "grid-items" : "tile-items"}>
              {items.map((item) =>
                viewMode === "grid" ? (
                  <div key={item.path} role="option" className="item grid-cell" {...itemProps(item, selection, cutPaths)}>
                    <ItemIcon item={item} size={iconSize} box={iconBox} thumbnail />
                    <Name item={item} grid />
                    {searching && <span className="item-meta">{parentFolder(item.path)}</span>}
                  </div>
                ) : (
                  <div key={item.path} role="option" className="item tile" {...itemProps(item, selection, cutPaths)}>
                    <span className="tile-icon">
                      <ItemIcon item={item} size={TILE_SIZES[density]} />
                    </span>
                    <span className="tile-text">
                      <Name item={item} grid={false} />
                      <span className="item-meta">
                        {searching
                          ? parentFolder(item.path)
                          : item.is_directory
                            ? `Ordner · ${formatRelativeTime(item.last_modified)}`
                            : `${formatSize(item.size)} · ${formatRelativeTime(item.last_modified)}`}
                      </span>
                    </span>
                  </div>
                ),
              )}
            </div>
          )}
          {props.children}
        </div>
      </ContextMenu.Trigger>
      <ItemMenuContent item={menuTarget} targets={targets} context={menuContext} onMenu={onMenu} />
    </ContextMenu.Root>
  );
});
