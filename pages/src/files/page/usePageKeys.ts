// The keyboard table for the whole page: a key press that finds its row runs its command.
import { useEffect, useRef, type RefObject } from "react";

import { matchShortcut, needsFileViewFocus, type CommandId, type Platform } from "../keyboard";
import type { SecondPaneHandle } from "../SecondPane";
import { menuOrDialogOpen } from "./page_commands";

function isTextField(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(element.tagName) || element.isContentEditable || element.getAttribute("role") === "textbox";
}

export function usePageKeys(
  platform: Platform,
  mainView: RefObject<HTMLDivElement | null>,
  pane: RefObject<SecondPaneHandle | null>,
  run: (id: CommandId) => void,
): void {
  // The listener stays; the command it runs is the one of the latest render.
  const latestRun = useRef(run);
  latestRun.current = run;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const row = matchShortcut(event, platform, isTextField(document.activeElement));
      if (row === null || menuOrDialogOpen()) return;
      if (needsFileViewFocus(event)) {
        const focused = document.activeElement;
        const onView = focused === mainView.current || (pane.current?.hasFocus() ?? false);
        if (!onView) return;
      }
      if (event.repeat) {
        event.preventDefault();
        return;
      }
      event.preventDefault();
      latestRun.current(row.id);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [platform, mainView, pane]);
}
