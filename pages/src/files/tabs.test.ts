import { describe, expect, it } from "vitest";

import { breadcrumb } from "./breadcrumb";
import { moveHighlight, Newest } from "./suggestions";
import {
  activateTab,
  activeTab,
  closeTab,
  goInHistory,
  initialTabs,
  moveTab,
  navigate,
  neighbourTab,
  openTab,
  reopenTab,
  showInSplit,
  type TabsState,
} from "./tabs";

const ids = (state: TabsState) => state.tabs.map((tab) => tab.id);

function threeTabs(): TabsState {
  let state = initialTabs("/home/u");
  state = openTab(state, "b", "/home/u/B");
  state = openTab(state, "c", "/home/u/C");
  return state;
}

describe("tabs", () => {
  it("titles the start page Start and folders by their last component", () => {
    const state = openTab(initialTabs("Home"), "b", "/home/u/Projekte/");
    expect(state.tabs.map((tab) => tab.title)).toEqual(["Start", "Projekte"]);
    expect(state.activeId).toBe("b");
    expect(openTab(state, "c", "/x", false).activeId).toBe("b");
  });

  it.each([
    ["the active middle tab", "b", "b", "c"],
    ["the active last tab", "c", "c", "b"],
    ["an inactive tab", "a", "default", "a"],
  ])("closing %s activates the right one", (_what, active, closed, expected) => {
    let state = openTab(threeTabs(), "a", "/home/u/A");
    state = { ...state, tabs: [state.tabs[0], state.tabs[3], state.tabs[1], state.tabs[2]] };
    state = activateTab(state, active);
    const next = closeTab(state, closed);
    expect(ids(next)).not.toContain(closed);
    expect(next.activeId).toBe(expected === "a" ? active : expected);
  });

  it("never closes the last tab", () => {
    const state = initialTabs("Home");
    expect(closeTab(state, "default")).toBe(state);
  });

  it("keeps the twenty newest closed tabs and reopens newest first", () => {
    let state = initialTabs("Home");
    for (let i = 1; i <= 21; i += 1) state = openTab(state, `t${i}`, `/p/${i}`);
    for (let i = 1; i <= 21; i += 1) state = closeTab(state, `t${i}`);
    expect(state.closed).toHaveLength(20);
    const reopened: string[] = [];
    for (let i = 0; i < 21; i += 1) {
      const next = reopenTab(state);
      if (next === state) break;
      state = next;
      reopened.push(activeTab(state).path);
    }
    expect(reopened).toHaveLength(20);
    expect(reopened[0]).toBe("/p/21");
    expect(reopened.at(-1)).toBe("/p/2");
  });

  it("reopens a tab with its history", () => {
    let state = openTab(initialTabs("Home"), "b", "/a");
    state = navigate(state, "b", "/a/b");
    state = reopenTab(closeTab(state, "b"));
    expect(activeTab(state)).toMatchObject({ path: "/a/b", history: ["/a", "/a/b"], historyIndex: 1 });
  });

  // The dropped tab takes the target's index in the list without the dropped tab.
  it.each([
    ["moving right", "default", "c", ["b", "default", "c", "d"]],
    ["moving right onto the last tab", "b", "d", ["default", "c", "b", "d"]],
    ["moving left", "d", "b", ["default", "d", "b", "c"]],
    ["onto its neighbour on the right", "c", "d", ["default", "b", "c", "d"]],
    ["onto itself", "b", "b", ["default", "b", "c", "d"]],
  ])("moves a dropped tab to the target's place %s", (_what, dragged, target, expected) => {
    const state = openTab(threeTabs(), "d", "/d");
    expect(ids(moveTab(state, dragged, target))).toEqual(expected);
  });

  it("adds one history entry per new path and drops the forward entries", () => {
    let state = initialTabs("Home");
    state = navigate(state, "default", "/a");
    state = navigate(state, "default", "/a");
    expect(activeTab(state).history).toEqual(["Home", "/a"]);
    state = navigate(state, "default", "/b");
    state = goInHistory(state, -1);
    expect(activeTab(state)).toMatchObject({ path: "/a", historyIndex: 1 });
    state = navigate(state, "default", "/c");
    expect(activeTab(state).history).toEqual(["Home", "/a", "/c"]);
    expect(goInHistory(state, 1)).toBe(state);
    state = goInHistory(goInHistory(state, -1), -1);
    expect(activeTab(state).path).toBe("Home");
    expect(goInHistory(state, -1)).toBe(state);
  });

  it("cycles through neighbouring tabs", () => {
    const state = threeTabs();
    expect(neighbourTab(state, 1).activeId).toBe("default");
    expect(neighbourTab(state, -1).activeId).toBe("b");
  });

  it("swaps the active tab and the split tab when the split tab is activated", () => {
    let state = showInSplit(threeTabs(), "b", "new");
    expect([state.activeId, state.splitId]).toEqual(["c", "b"]);
    state = activateTab(state, "b");
    expect([state.activeId, state.splitId]).toEqual(["b", "c"]);
  });

  it("showing the only tab beside itself opens a new tab at its path", () => {
    const state = showInSplit(initialTabs("/a"), "default", "new");
    expect(ids(state)).toEqual(["default", "new"]);
    expect([state.activeId, state.splitId]).toEqual(["new", "default"]);
    expect(activeTab(state).path).toBe("/a");
  });

  it("closing the split tab ends the split", () => {
    const state = showInSplit(threeTabs(), "b", "new");
    expect(closeTab(state, "b").splitId).toBeNull();
  });
});

describe("breadcrumb", () => {
  it.each([
    ["Home", "/home/u", [["Start", "Home"]]],
    ["/home/u", "/home/u", [["u", "/home/u"]]],
    [
      "/home/u/Projekte/2026",
      "/home/u",
      [
        ["u", "/home/u"],
        ["Projekte", "/home/u/Projekte"],
        ["2026", "/home/u/Projekte/2026"],
      ],
    ],
    [
      "/home/user2/x",
      "/home/u",
      [
        ["/", "/"],
        ["home", "/home"],
        ["user2", "/home/user2"],
        ["x", "/home/user2/x"],
      ],
    ],
    ["/", "/home/u", [["/", "/"]]],
    [
      "/media/u/STICK/",
      null,
      [
        ["/", "/"],
        ["media", "/media"],
        ["u", "/media/u"],
        ["STICK", "/media/u/STICK"],
      ],
    ],
    [
      "C:\\Users\\u\\Docs",
      "C:\\Users\\u",
      [
        ["u", "C:\\Users\\u"],
        ["Docs", "C:\\Users\\u\\Docs"],
      ],
    ],
    [
      "D:\\Daten\\x",
      "C:\\Users\\u",
      [
        ["D:", "D:\\"],
        ["Daten", "D:\\Daten"],
        ["x", "D:\\Daten\\x"],
      ],
    ],
  ])("%s (home %s)", (path, home, crumbs) => {
    expect(breadcrumb(path, home).map((crumb) => [crumb.label, crumb.path])).toEqual(crumbs);
  });

  it("names the root Macintosh HD on Mac", () => {
    expect(breadcrumb("/Volumes", null, true)[0].label).toBe("Macintosh HD");
  });
});

describe("path suggestions", () => {
  it.each([
    [null, 3, "ArrowDown", 0],
    [0, 3, "ArrowDown", 1],
    [2, 3, "ArrowDown", 0],
    [null, 3, "ArrowUp", 2],
    [0, 3, "ArrowUp", 2],
    [2, 3, "ArrowUp", 1],
    [null, 0, "ArrowDown", null],
  ] as const)("highlight %s of %s after %s is %s", (current, count, key, next) => {
    expect(moveHighlight(current, count, key)).toBe(next);
  });

  it("takes only the newest request's answer", () => {
    const newest = new Newest();
    const first = newest.start();
    const second = newest.start();
    expect(newest.isCurrent(first)).toBe(false);
    expect(newest.isCurrent(second)).toBe(true);
  });
});
