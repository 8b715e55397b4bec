// Follows the system's light or dark setting through the class "dark" on the document element.

const darkQuery = "(prefers-color-scheme: dark)";

export function applyTheme(dark: boolean, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("dark", dark);
}

// Applies the current setting and keeps following it; returns the function that stops.
export function followSystemTheme(root: HTMLElement = document.documentElement): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia(darkQuery);
  applyTheme(query.matches, root);
  const onChange = (event: MediaQueryListEvent) => applyTheme(event.matches, root);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}
