// The appearance settings applied to the document at once: the theme ("system" follows the
// computer's setting for as long as it is chosen) and the reduced-motion attribute.
import { applyTheme, followSystemTheme } from "../../lib/theme";
import type { ThemeSetting } from "../settings";

// Answers the function that stops following the system.
export function applyThemeSetting(theme: ThemeSetting, root: HTMLElement = document.documentElement): () => void {
  if (theme === "system") return followSystemTheme(root);
  applyTheme(theme === "dark", root);
  return () => {};
}

export function applyReducedMotion(reduced: boolean, root: HTMLElement = document.documentElement): void {
  if (reduced) root.dataset.reducedMotion = "true";
  else delete root.dataset.reducedMotion;
}
