// The toolbar over the file view: the status text, the view switch, the second pane and the
// options menu; and the search filter bar below it while the search field holds text.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Building, Columns2, LayoutGrid, List, MoreHorizontal, PanelRight, Rows3 } from "lucide-react";
import type { ReactNode } from "react";

import { cn } from "./cn";
import { formatNumber, objectCount } from "./format";
import { shortcutTitle, type Platform } from "./keyboard";
import type { AgeFilter, Density, SearchScope, SortKey, TypeFilter, ViewMode } from "./settings";

export function statusText(selected: number, shown: number, searching: boolean, total: number, loading = false): string {
  if (selected > 0) return `${objectCount(selected)} ausgewählt`;
  // Nothing counted yet: no "0 Objekte" before the folder's items have arrived.
  if (loading && shown === 0) return "Wird geladen…";
  if (searching) return `${formatNumber(shown)} angezeigt · ${formatNumber(total)} Treffer`;
  return objectCount(shown);
}

interface ToolbarProps {
  status: string;
  platform: Platform;
  viewMode: ViewMode;
  density: Density;
  sortKey: SortKey;
  descending: boolean;
  splitOpen: boolean;
  atHome: boolean;
  favorite: boolean;
  showHidden: boolean;
  onViewMode: (mode: ViewMode) => void;
  onDensity: (density: Density) => void;
  onSort: (key: SortKey) => void;
  onDirection: () => void;
  onToggleSplit: () => void;
  onToggleFavorite: () => void;
  onToggleHidden: () => void;
  onSettings: () => void;
  onStorage?: (mode: "storage" | "duplicates", scope: "folder" | "all") => void;
  actions?: React.ReactNode;
  history?: { canUndo: boolean; canRedo: boolean; onUndo: () => void; onRedo: () => void };
  portalOpen?: boolean;
  onTogglePortal?: () => void;
  onPalette?: () => void;
  detailsOpen?: boolean;
  onToggleDetails?: () => void;
  previewActions?: ReactNode;
}

const VIEWS: { mode: ViewMode; label: string; key: string; icon: typeof LayoutGrid }[] = [
  { mode: "grid", label: "Symbole", key: "1", icon: LayoutGrid },
  { mode: "list", label: "Liste", key: "2", icon: List },
  { mode: "tiles", label: "Kacheln", key: "3", icon: Rows3 },
];

const SORTS: { key: SortKey; label: string }[] = [
  { key: "default", label: "Standard" },
  { key: "name", label: "Name" },
  { key: "modified", label: "Geändert" },
  { key: "size", label: "Grösse" },
  { key: "type", label: "Art" },
];

const DENSITIES: { key: Density; label: string }[] = [
  { key: "compact", label: "Kompakt" },
  { key: "standard", label: "Standard" },
  { key: "large", label: "Gross" },
];

export function Toolbar(props: ToolbarProps) {
  const { platform } = props;
  return (
    <div className="toolbar">
      <span className="toolbar-status" aria-live="off">
        {props.status}
      </span>
      <div className="toolbar-actions">
        {props.actions}
        {props.previewActions}
        <div className="segmented" role="group" aria-label="Darstellung">
          {VIEWS.map(({ mode, label, key, icon: Icon }) => (
            <button
              key={mode}
              type="button"
              className={cn("segment", props.viewMode === mode && "active")}
              aria-pressed={props.viewMode === mode}
              aria-label={label}
              title={`${label} (${shortcutTitle({ mod: true, key }, platform)})`}
              onClick={() => props.onViewMode(mode)}
            >
              <Icon size={16} />
            </button>
          ))}
        </div>
        {props.onToggleDetails !== undefined && (
          <button
            type="button"
            className={cn("icon-button", props.detailsOpen === true && "pressed")}
            aria-pressed={props.detailsOpen === true}
            aria-label="Dateidetails ein- oder ausblenden"
            title={`Dateidetails (${shortcutTitle({ mod: true, shift: true, key: "P" }, platform)})`}
            onClick={props.onToggleDetails}
          >
            <PanelRight size={16} />
          </button>
        )}
        <button
          type="button"
          className={cn("icon-button", props.splitOpen && "pressed")}
          aria-pressed={props.splitOpen}
          aria-label="Zwei Dateibereiche"
          title={`Zwei Dateibereiche (${shortcutTitle({ mod: true, shift: true, key: "2" }, platform)})`}
          onClick={props.onToggleSplit}
        >
          <Columns2 size={16} />
        </button>
        {props.onTogglePortal !== undefined && (
          <button
            type="button"
            className={cn("icon-button", props.portalOpen === true && "pressed")}
            aria-pressed={props.portalOpen === true}
            aria-label="Firmenablage"
            title={`Firmenablage neben den Dateien (${shortcutTitle({ mod: true, shift: true, key: "1" }, platform)})`}
            onClick={props.onTogglePortal}
          >
            <Building size={16} />
          </button>
        )}
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <button type="button" className="icon-button" aria-label="Weitere Optionen" title="Weitere Optionen">
              <MoreHorizontal size={16} />
            </button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
              <DropdownMenu.Label className="menu-label">Sortieren nach</DropdownMenu.Label>
              <div className="menu-row">
                <DropdownMenu.RadioGroup value={props.sortKey} onValueChange={(value) => props.onSort(value as SortKey)} className="menu-radios">
                  {SORTS.map((sort) => (
                    <DropdownMenu.RadioItem key={sort.key} value={sort.key} className="menu-item menu-radio">
                      {sort.label}
                    </DropdownMenu.RadioItem>
                  ))}
                </DropdownMenu.RadioGroup>
                <button
                  type="button"
                  className="icon-button"
                  title={props.descending ? "Absteigend" : "Aufsteigend"}
                  aria-label={props.descending ? "Absteigend" : "Aufsteigend"}
                  disabled={props.sortKey === "default"}
                  onClick={props.onDirection}
                >
                  {props.descending ? "↓" : "↑"}
                </button>
              </div>
              <DropdownMenu.Separator className="menu-separator" />
              <DropdownMenu.Label className="menu-label">Dichte</DropdownMenu.Label>
              <DropdownMenu.RadioGroup value={props.density} onValueChange={(value) => props.onDensity(value as Density)} className="menu-radios">
                {DENSITIES.map((density) => (
                  <DropdownMenu.RadioItem key={density.key} value={density.key} className="menu-item menu-radio">
                    {density.label}
                  </DropdownMenu.RadioItem>
                ))}
              </DropdownMenu.RadioGroup>
              <DropdownMenu.Separator className="menu-separator" />
              <DropdownMenu.Item className="menu-item" disabled={props.atHome} onSelect={props.onToggleFavorite}>
                {props.favorite ? "Aus Favoriten entfernen" : "Zu Favoriten hinzufügen"}
              </DropdownMenu.Item>
              <DropdownMenu.Item className="menu-item" onSelect={props.onToggleHidden}>
                {props.showHidden ? "Versteckte Dateien ausblenden" : "Versteckte Dateien einblenden"}
              </DropdownMenu.Item>
              {props.history !== undefined && (
                <>
                  <DropdownMenu.Separator className="menu-separator" />
                  <DropdownMenu.Item className="menu-item" disabled={!props.history.canUndo} onSelect={props.history.onUndo}>
                    Umbenennen widerrufen
                  </DropdownMenu.Item>
                  <DropdownMenu.Item className="menu-item" disabled={!props.history.canRedo} onSelect={props.history.onRedo}>
                    Umbenennen wiederholen
                  </DropdownMenu.Item>
                </>
              )}
              {props.onStorage !== undefined && (
                <>
                  <DropdownMenu.Separator className="menu-separator" />
                  <DropdownMenu.Item className="menu-item" onSelect={() => props.onStorage?.("storage", "folder")}>
                    Speicherkarte dieses Ordners
                  </DropdownMenu.Item>
                  <DropdownMenu.Item className="menu-item" onSelect={() => props.onStorage?.("storage", "all")}>
                    Speicherkarte aller Volumes
                  </DropdownMenu.Item>
                  <DropdownMenu.Item className="menu-item" onSelect={() => props.onStorage?.("duplicates", "folder")}>
                    Duplikate finden
                  </DropdownMenu.Item>
                </>
              )}
              <DropdownMenu.Separator className="menu-separator" />
              {props.onPalette !== undefined && (
                <DropdownMenu.Item className="menu-item" onSelect={props.onPalette}>
                  <span>Befehlspalette</span>
                  <span className="menu-shortcut">{shortcutTitle({ mod: true, key: "K" }, platform)}</span>
                </DropdownMenu.Item>
              )}
              <DropdownMenu.Item className="menu-item" onSelect={props.onSettings}>
                <span>Einstellungen</span>
                <span className="menu-shortcut">{shortcutTitle({ mod: true, key: "," }, platform)}</span>
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
    </div>
  );
}

interface FilterBarProps {
  scope: SearchScope;
  type: TypeFilter;
  age: AgeFilter;
  atHome: boolean;
  elapsedMs: number | null;
  onScope: (scope: SearchScope) => void;
  onType: (type: TypeFilter) => void;
  onAge: (age: AgeFilter) => void;
  onReset: () => void;
  onSave: () => void;
}

export function FilterBar(props: FilterBarProps) {
  const changed = props.scope !== "all" || props.type !== "all" || props.age !== "any";
  return (
    <div className="filter-bar">
      <label className="filter">
        <span>Suchort</span>
        <select value={props.scope} onChange={(event) => props.onScope(event.target.value as SearchScope)}>
          <option value="all">Überall</option>
          <option value="folder" disabled={props.atHome}>
            Dieser Ordner
          </option>
        </select>
      </label>
      <label className="filter">
        <span>Dateityp</span>
        <select value={props.type} onChange={(event) => props.onType(event.target.value as TypeFilter)}>
          <option value="all">Alle Typen</option>
          <option value="folders">Ordner</option>
          <option value="images">Bilder</option>
          <option value="documents">Dokumente</option>
          <option value="archives">Archive</option>
        </select>
      </label>
      <label className="filter">
        <span>Änderungsdatum</span>
        <select value={props.age} onChange={(event) => props.onAge(event.target.value as AgeFilter)}>
          <option value="any">Beliebiges Datum</option>
          <option value="day">Letzter Tag</option>
          <option value="week">Letzte Woche</option>
          <option value="month">Letzter Monat</option>
        </select>
      </label>
      {changed && (
        <button type="button" className="text-button" onClick={props.onReset}>
          Filter zurücksetzen
        </button>
      )}
      {props.elapsedMs !== null && <span className="filter-time">{Math.round(props.elapsedMs)} ms</span>}
      <button type="button" className="text-button" onClick={props.onSave}>
        Suche speichern
      </button>
    </div>
  );
}
