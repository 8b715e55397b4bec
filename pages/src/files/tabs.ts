// Folder tabs with their histories, the closed-tab stack and the tab shown in the second pane.
// Pure: every operation takes the state and returns the next one.

export const HOME = "Home";
export const CLOSED_TABS_KEPT = 20;

export interface Tab {
  id: string;
  path: string;
  title: string;
  history: string[];
  historyIndex: number;
}

export interface TabsState {
  tabs: Tab[];
  activeId: string;
  closed: Tab[];
  splitId: string | null;
}

function lastPart(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.length === 0 ? path : parts[parts.length - 1];
}

export function tabTitle(path: string): string {
  return path === HOME ? "Start" : lastPart(path);
}

export function makeTab(id: string, path: string): Tab {
  return { id, path, title: tabTitle(path), history: [path], historyIndex: 0 };
}

export function initialTabs(path: string): TabsState {
  return { tabs: [makeTab("default", path)], activeId: "default", closed: [], splitId: null };
}

export function activeTab(state: TabsState): Tab {
  return state.tabs.find((tab) => tab.id === state.activeId) ?? state.tabs[0];
}

function replaceTab(state: TabsState, tab: Tab): TabsState {
  return { ...state, tabs: state.tabs.map((other) => (other.id === tab.id ? tab : other)) };
}

export function openTab(state: TabsState, id: string, path: string = HOME, activate = true): TabsState {
  return { ...state, tabs: [...state.tabs, makeTab(id, path)], activeId: activate ? id : state.activeId };
}

export function closeTab(state: TabsState, id: string): TabsState {
  if (state.tabs.length <= 1) return state;
  const index = state.tabs.findIndex((tab) => tab.id === id);
  if (index < 0) return state;
  const tabs = state.tabs.filter((tab) => tab.id !== id);
  const closed = [...state.closed, state.tabs[index]].slice(-CLOSED_TABS_KEPT);
  let activeId = state.activeId;
  if (activeId === id) activeId = tabs[Math.min(index, tabs.length - 1)].id;
  return { ...state, tabs, closed, activeId, splitId: state.splitId === id ? null : state.splitId };
}

export function reopenTab(state: TabsState): TabsState {
  if (state.closed.length === 0) return state;
  const tab = state.closed[state.closed.length - 1];
  // A reopened tab whose id came back meanwhile must not collide.
  const taken = state.tabs.some((other) => other.id === tab.id);
  const revived = taken ? { ...tab, id: `${tab.id}-${state.tabs.length}` } : tab;
  return { ...state, tabs: [...state.tabs, revived], closed: state.closed.slice(0, -1), activeId: revived.id };
}

export function moveTab(state: TabsState, draggedId: string, targetId: string): TabsState {
  if (draggedId === targetId) return state;
  const dragged = state.tabs.find((tab) => tab.id === draggedId);
  const rest = state.tabs.filter((tab) => tab.id !== draggedId);
  // The place is the target's index once the dragged tab is out of the list.
  const targetIndex = rest.findIndex((tab) => tab.id === targetId);
  if (dragged === undefined || targetIndex < 0) return state;
  rest.splice(targetIndex, 0, dragged);
  return { ...state, tabs: rest };
}

export function navigateTab(tab: Tab, path: string): Tab {
  if (tab.path === path) return tab;
  const history = [...tab.history.slice(0, tab.historyIndex + 1), path];
  return { ...tab, path, title: tabTitle(path), history, historyIndex: history.length - 1 };
}

export function navigate(state: TabsState, tabId: string, path: string): TabsState {
  const tab = state.tabs.find((other) => other.id === tabId);
  return tab === undefined ? state : replaceTab(state, navigateTab(tab, path));
}

export function canGo(tab: Tab, step: -1 | 1): boolean {
  const index = tab.historyIndex + step;
  return index >= 0 && index < tab.history.length;
}

export function goInHistory(state: TabsState, step: -1 | 1): TabsState {
  const tab = activeTab(state);
  if (!canGo(tab, step)) return state;
  const index = tab.historyIndex + step;
  const path = tab.history[index];
  return replaceTab(state, { ...tab, historyIndex: index, path, title: tabTitle(path) });
}

// Activating the tab the second pane shows swaps the two.
export function activateTab(state: TabsState, id: string): TabsState {
  if (!state.tabs.some((tab) => tab.id === id) || id === state.activeId) return state;
  const splitId = state.splitId === id ? state.activeId : state.splitId;
  return { ...state, activeId: id, splitId };
}

export function neighbourTab(state: TabsState, step: number): TabsState {
  const index = state.tabs.findIndex((tab) => tab.id === state.activeId);
  const next = (index + step + state.tabs.length) % state.tabs.length;
  return activateTab(state, state.tabs[next].id);
}

// Puts `id` into the second pane; the active tab gives way to another (a new one at the same
// path when there is none). `newId` names that new tab.
export function showInSplit(state: TabsState, id: string, newId: string): TabsState {
  let next = state;
  if (id === state.activeId) {
    const other = state.tabs.find((tab) => tab.id !== id);
    if (other !== undefined) next = { ...next, activeId: other.id };
    else {
      const tab = state.tabs.find((t) => t.id === id);
      next = openTab(next, newId, tab?.path ?? HOME, true);
    }
  }
  return { ...next, splitId: id };
}
