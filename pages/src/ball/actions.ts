// The quick actions the ring can offer, in catalogue order, and how a list of ids from the
// native side becomes the ring's entries.
import {
  Bell,
  CalendarPlus,
  FolderOpen,
  LayoutPanelTop,
  ListPlus,
  MessageSquarePlus,
  MessagesSquare,
  PhoneCall,
  Search,
  SquarePen,
  TicketPlus,
  Timer,
  Upload,
  UserPlus,
  type LucideIcon,
} from "lucide-react";

export interface QuickAction {
  id: string;
  label: string;
  icon: LucideIcon;
}

export const actionCatalogue: readonly QuickAction[] = [
  { id: "search", label: "Suchen", icon: Search },
  { id: "new-message", label: "Neue Nachricht", icon: MessageSquarePlus },
  { id: "unread", label: "Ungelesene Nachrichten", icon: MessagesSquare },
  { id: "new-event", label: "Neuer Termin", icon: CalendarPlus },
  { id: "new-task", label: "Neue Aufgabe", icon: ListPlus },
  { id: "new-ticket", label: "Neues Ticket", icon: TicketPlus },
  { id: "upload", label: "Datei hochladen", icon: Upload },
  { id: "files", label: "Dateien", icon: FolderOpen },
  { id: "new-contact", label: "Neuer Kontakt", icon: UserPlus },
  { id: "clock", label: "Ein-/Ausstempeln", icon: Timer },
  { id: "new-post", label: "Neuer Beitrag", icon: SquarePen },
  { id: "notifications", label: "Benachrichtigungen", icon: Bell },
  { id: "new-huddle", label: "Neues Huddle-Board", icon: LayoutPanelTop },
  { id: "dial", label: "Nummer wählen", icon: PhoneCall },
];

export const defaultActionIds: readonly string[] = actionCatalogue.slice(0, 8).map((action) => action.id);

const byId = new Map(actionCatalogue.map((action) => [action.id, action]));

// Entries in the list's order; ids the catalogue does not know are dropped.
export function toActions(ids: readonly string[]): QuickAction[] {
  return ids.flatMap((id) => {
    const action = byId.get(id);
    return action === undefined ? [] : [action];
  });
}

export function sameActions(a: readonly QuickAction[], b: readonly QuickAction[]): boolean {
  return a.length === b.length && a.every((action, i) => action.id === b[i].id);
}

// The count as a badge shows it.
export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}
