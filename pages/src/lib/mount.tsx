// Starts a page: follows the system theme, then renders the page's root component.
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

import { followSystemTheme } from "./theme";
import "../styles/palette.css";

export function mountPage(page: ReactNode): void {
  followSystemTheme();
  const container = document.getElementById("root");
  if (container === null) throw new Error("page has no #root element");
  createRoot(container).render(<StrictMode>{page}</StrictMode>);
}
