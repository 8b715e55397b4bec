// The folder tabs: click, middle click, keys, a context menu, dragging to reorder or into the
// second pane, and a button for a new tab.
import * as ContextMenu from "@radix-ui/react-context-menu";
import { Columns2, Plus, X } from "lucide-react";
import { useRef, type KeyboardEvent } from "react";

import { cn } from "./cn";
import { shortcutTitle, type Platform } from "./keyboard";
import type { TabsState } from "./tabs";

export const TAB_DRAG_TYPE = "application/x-files-system-tab";

interface TabStripProps {
  state: TabsState;
  platform: Platform;
  onActivate: (id: string) => void;
  onClose: (id: string) => void;
  onNew: () => void;
  onShowBeside: (id: string) => void;
  onMove: (dragged: string, target: string) => void;
  onDragging: (dragging: boolean) => void;
}

export function TabStrip({ state, platform, onActivate, onClose, onNew, onShowBeside, onMove, onDragging }: TabStripProps) {
  const strip = useRef<HTMLDivElement>(null);
  const single = state.tabs.length <= 1;

  const focusTab = (id: string) => {
    requestAnimationFrame(() => strip.current?.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(id)}"]`)?.focus());
  };

  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const count = state.tabs.length;
    let target: number | null = null;
    if (event.key === "ArrowLeft") target = (index - 1 + count) % count;
    else if (event.key === "ArrowRight") target = (index + 1) % count;
    else if (event.key === "Home") target = 0;
    else if (event.key === "End") target = count - 1;
    else if (event.key === "Enter" || event.key === " ") target = index;
    if (target === null) return;
    event.preventDefault();
    event.stopPropagation();
    const id = state.tabs[target].id;
    onActivate(id);
    focusTab(id);
  };

  return (
    <div className="tab-strip">
      <div ref={strip} role="tablist" aria-label="Ordner-Tabs" className="tab-list">
        {state.tabs.map((tab, index) => {
          const active = tab.id === state.activeId;
          return (
            <ContextMenu.Root key={tab.id}>
              <ContextMenu.Trigger asChild>
                <div
                  role="tab"
                  aria-selected={active}
                  tabIndex={active ? 0 : -1}
                  data-tab-id={tab.id}
                  className={cn("tab", active && "active")}
                  title={tab.path === "Home" ? "Start" : tab.path}
                  draggable
                  onClick={() => onActivate(tab.id)}
                  onAuxClick={(event) => {
                    if (event.button === 1) {
                      event.preventDefault();
                      onClose(tab.id);
                    }
                  }}
                  onKeyDown={(event) => onKeyDown(event, index)}
                  onDragStart={(event) => {
                    event.dataTransfer.setData(TAB_DRAG_TYPE, tab.id);
                    event.dataTransfer.effectAllowed = "move";
                    onDragging(true);
                  }}
                  onDragEnd={() => onDragging(false)}
                  onDragOver={(event) => {
                    if (event.dataTransfer.types.includes(TAB_DRAG_TYPE)) {
                      event.preventDefault();
                      event.dataTransfer.dropEffect = "move";
                    }
                  }}
                  onDrop={(event) => {
                    const dragged = event.dataTransfer.getData(TAB_DRAG_TYPE);
                    if (dragged === "") return;
                    event.preventDefault();
                    onDragging(false);
                    onMove(dragged, tab.id);
                  }}
                >
                  <span className="tab-title">{tab.title}</span>
                  {state.splitId === tab.id && (
                    <span className="tab-split-mark" aria-label="Im rechten Bereich angezeigt" title="Im rechten Bereich angezeigt">
                      <Columns2 size={12} />
                    </span>
                  )}
                  {!single && (
                    <button
                      type="button"
                      className="tab-close"
                      aria-label={`${tab.title} schliessen`}
                      tabIndex={-1}
                      onClick={(event) => {
                        event.stopPropagation();
                        onClose(tab.id);
                      }}
                    >
                      <X size={12} />
                    </button>
                  )}
                </div>
              </ContextMenu.Trigger>
              <ContextMenu.Portal>
                <ContextMenu.Content className="menu">
                  <ContextMenu.Item className="menu-item" disabled={active && single} onSelect={() => onShowBeside(tab.id)}>
                    Nebeneinander anzeigen
                  </ContextMenu.Item>
                  <ContextMenu.Item className="menu-item" disabled={single} onSelect={() => onClose(tab.id)}>
                    Tab schliessen
                  </ContextMenu.Item>
                </ContextMenu.Content>
              </ContextMenu.Portal>
            </ContextMenu.Root>
          );
        })}
      </div>
      <button
        type="button"
        className="icon-button"
        aria-label="Neuer Tab"
        title={`Neuer Tab (${shortcutTitle({ mod: true, key: "T" }, platform)})`}
        onClick={onNew}
      >
        <Plus size={16} />
      </button>
    </div>
  );
}
