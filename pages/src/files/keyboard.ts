// The page's keyboard table and how a key press finds its row.

export type Platform = "mac" | "windows" | "other";

export type CommandId =
  | "new_tab"
  | "reopen_tab"
  | "close_tab"
  | "next_tab"
  | "previous_tab"
  | "focus_address"
  | "focus_search"
  | "back"
  | "forward"
  | "up"
  | "refresh"
  | "switch_pane"
  | "select_all"
  | "copy_files"
  | "cut_files"
  | "paste_files"
  | "new_folder"
  | "rename"
  | "open"
  | "quick_look"
  | "delete"
  | "undo"
  | "redo"
  | "view_grid"
  | "view_list"
  | "view_tiles"
  | "toggle_split"
  | "toggle_zuvevu"
  | "toggle_hidden"
  | "toggle_sidebar"
  | "toggle_details"
  | "settings"
  | "command_palette"
  | "shortcut_help";

export interface Shortcut {
  id: CommandId;
  label: string;
  group: "Navigation" | "Dateien" | "Ansicht" | "App";
  key: string;
  // "mod" is Command on Mac, Control elsewhere; "ctrl" is Control everywhere.
  mod?: boolean;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  only?: "mac" | "not-mac";
  typing?: boolean;
}

const N = "Navigation";
const D = "Dateien";
const A = "Ansicht";

export const SHORTCUTS: readonly Shortcut[] = [
  { id: "new_tab", label: "Neuer Tab", group: N, key: "t", mod: true, typing: true },
  { id: "reopen_tab", label: "Geschlossenen Tab wieder öffnen", group: N, key: "t", mod: true, shift: true },
  { id: "close_tab", label: "Tab schliessen", group: N, key: "w", mod: true },
  { id: "next_tab", label: "Nächster Tab", group: N, key: "Tab", ctrl: true, typing: true },
  { id: "previous_tab", label: "Vorheriger Tab", group: N, key: "Tab", ctrl: true, shift: true, typing: true },
  { id: "focus_address", label: "Ordnerpfad bearbeiten", group: N, key: "l", mod: true, typing: true },
  { id: "focus_search", label: "Überall suchen", group: N, key: "f", mod: true, typing: true },
  { id: "back", label: "Zurück", group: N, key: "ArrowLeft", alt: true },
  { id: "forward", label: "Vorwärts", group: N, key: "ArrowRight", alt: true },
  { id: "up", label: "Übergeordneter Ordner", group: N, key: "ArrowUp", alt: true },
  { id: "up", label: "Übergeordneter Ordner", group: N, key: "ArrowUp", mod: true, only: "mac" },
  { id: "refresh", label: "Aktualisieren", group: N, key: "r", mod: true },
  { id: "refresh", label: "Aktualisieren", group: N, key: "F5" },
  { id: "switch_pane", label: "Anderen Dateibereich fokussieren", group: N, key: "F6" },
  { id: "select_all", label: "Alle geladenen Dateien auswählen", group: D, key: "a", mod: true },
  { id: "copy_files", label: "Dateien kopieren", group: D, key: "c", mod: true },
  { id: "cut_files", label: "Dateien ausschneiden", group: D, key: "x", mod: true },
  { id: "paste_files", label: "Dateien einfügen", group: D, key: "v", mod: true },
  { id: "new_folder", label: "Neuer Ordner", group: D, key: "n", mod: true, shift: true },
  { id: "rename", label: "Umbenennen", group: D, key: "F2" },
  { id: "rename", label: "Umbenennen", group: D, key: "Enter", only: "mac" },
  { id: "open", label: "Öffnen", group: D, key: "Enter", only: "not-mac" },
  { id: "open", label: "Öffnen", group: D, key: "ArrowDown", mod: true, only: "mac" },
  { id: "quick_look", label: "Schnellvorschau", group: D, key: "Space" },
  { id: "delete", label: "In den Papierkorb (mit Rückfrage)", group: D, key: "Delete" },
  { id: "delete", label: "In den Papierkorb (mit Rückfrage)", group: D, key: "Backspace", mod: true, only: "mac" },
  { id: "undo", label: "Umbenennen rückgängig", group: D, key: "z", mod: true },
  { id: "redo", label: "Umbenennen wiederholen", group: D, key: "z", mod: true, shift: true },
  { id: "redo", label: "Umbenennen wiederholen", group: D, key: "y", mod: true, only: "not-mac" },
  { id: "view_grid", label: "Rasteransicht", group: A, key: "Digit1", mod: true },
  { id: "view_list", label: "Listenansicht", group: A, key: "Digit2", mod: true },
  { id: "view_tiles", label: "Kachelansicht", group: A, key: "Digit3", mod: true },
  { id: "toggle_split", label: "Zwei Dateibereiche", group: A, key: "Digit2", mod: true, shift: true },
  { id: "toggle_zuvevu", label: "Firmenablage neben den Dateien", group: A, key: "Digit1", mod: true, shift: true },
  { id: "toggle_hidden", label: "Versteckte Dateien", group: A, key: "Period", mod: true, shift: true },
  { id: "toggle_sidebar", label: "Seitenleiste", group: A, key: "Backslash", mod: true },
  { id: "toggle_details", label: "Dateidetails", group: A, key: "p", mod: true, shift: true },
  { id: "settings", label: "Einstellungen", group: "App", key: ",", mod: true },
  { id: "command_palette", label: "Befehlspalette", group: "App", key: "k", mod: true, typing: true },
  { id: "shortcut_help", label: "Tastaturkürzel", group: "App", key: "F1", typing: true },
];

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// The row a key press stands for, or null. `inTextField` leaves only the typing rows.
export function matchShortcut(event: KeyPress, platform: Platform, inTextField: boolean): Shortcut | null {
  const mac = platform === "mac";
  for (const row of SHORTCUTS) {
    if (row.only === "mac" && !mac) continue;
    if (row.only === "not-mac" && mac) continue;
    if (inTextField && !row.typing) continue;
    const keyMatches = row.key === event.code || row.key.toLowerCase() === event.key.toLowerCase() || (row.key === "Space" && event.key === " ");
    if (!keyMatches) continue;
    const mod = row.mod === true;
    const wantMeta = mac && mod;
    const wantCtrl = row.ctrl === true || (!mac && mod);
    if (event.metaKey !== wantMeta || event.ctrlKey !== wantCtrl) continue;
    if (event.altKey !== (row.alt === true) || event.shiftKey !== (row.shift === true)) continue;
    return row;
  }
  return null;
}

// Space, Enter, Delete and F2 without modifiers act only while a file view has the focus.
export function needsFileViewFocus(event: KeyPress): boolean {
  const plain = !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey;
  return plain && (event.key === " " || event.code === "Space" || ["Enter", "Delete", "F2"].includes(event.key));
}

export function platformFromUserAgent(userAgent: string): Platform {
  if (/Macintosh|Mac OS X/.test(userAgent)) return "mac";
  if (/Windows/.test(userAgent)) return "windows";
  return "other";
}

// A shortcut as written in a toolbar title: "Ctrl+Shift+P" elsewhere, "⌘⇧P" on Mac.
export function shortcutTitle(parts: { mod?: boolean; shift?: boolean; key: string }, platform: Platform): string {
  if (platform === "mac") return `${parts.mod ? "⌘" : ""}${parts.shift ? "⇧" : ""}${parts.key}`;
  return `${parts.mod ? "Ctrl+" : ""}${parts.shift ? "Shift+" : ""}${parts.key}`;
}
