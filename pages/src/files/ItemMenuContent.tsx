// The entries of an item's context menu as the views draw them inside their context-menu root.
import * as ContextMenu from "@radix-ui/react-context-menu";
import { Fragment } from "react";

import { cn } from "./cn";
import { menuEntries, type MenuContext, type MenuId } from "./item_menu";
import type { FileRecord } from "./native";

export function ItemMenuContent({
  item,
  targets,
  context,
  onMenu,
}: {
  item: FileRecord | null;
  targets: FileRecord[];
  context: MenuContext;
  onMenu: (id: MenuId, item: FileRecord, targets: FileRecord[]) => void;
}) {
  const entries = item === null ? [] : menuEntries(item, targets, context);
  return (
    <ContextMenu.Portal>
      <ContextMenu.Content className="menu" aria-label="Aktionen">
        {entries.map((entry) => (
          <Fragment key={entry.id}>
            <ContextMenu.Item
              className={cn("menu-item", entry.destructive && "menu-item-danger")}
              disabled={entry.disabled}
              data-id={entry.id}
              onSelect={() => item !== null && onMenu(entry.id, item, targets)}
            >
              <span>{entry.label}</span>
              {entry.shortcut !== undefined && <span className="menu-shortcut">{entry.shortcut}</span>}
            </ContextMenu.Item>
            {entry.separatorAfter && <ContextMenu.Separator className="menu-separator" />}
          </Fragment>
        ))}
      </ContextMenu.Content>
    </ContextMenu.Portal>
  );
}

// The items a menu opened on `item` acts on: the whole selection when the item belongs to it.
export function menuTargets(item: FileRecord | null, selected: ReadonlySet<string>, selectedItems: readonly FileRecord[]): FileRecord[] {
  if (item === null) return [];
  return selected.has(item.path) ? [...selectedItems] : [item];
}
