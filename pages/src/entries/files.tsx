import "@fontsource-variable/inter";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { FilesPage } from "../files/FilesPage";
import { platformFromUserAgent } from "../files/keyboard";
import { filesCall } from "../files/native";
import { readSettings, startPathFromQuery, type KeyValueStore } from "../files/settings";
import { HOME } from "../files/tabs";
import { applyTheme } from "../lib/theme";
import "../styles/palette.css";

const RESOLVE_WAIT_MS = 2000;

function localStore(): KeyValueStore {
  try {
    return window.localStorage;
  } catch {
    const values = new Map<string, string>();
    return { getItem: (key) => values.get(key) ?? null, setItem: (key, value) => void values.set(key, value) };
  }
}

// The stored theme before the first render, once: from then on the page applies the setting and
// follows the system only while "system" is chosen.
function applyStoredTheme(theme: string): void {
  const query = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  applyTheme(theme === "system" && query !== null ? query.matches : theme === "dark");
}

// A usable start path is resolved first; no answer within two seconds starts at the start page.
async function initialPath(): Promise<string> {
  const given = startPathFromQuery(window.location.search);
  if (given === null) return HOME;
  const timeout = new Promise<string>((resolve) => setTimeout(() => resolve(HOME), RESOLVE_WAIT_MS));
  const resolved = filesCall<string>("resolve_directory_path", { path: given, currentPath: HOME }).catch(() => HOME);
  return Promise.race([resolved, timeout]);
}

const store = localStore();
const platform = platformFromUserAgent(navigator.userAgent);
applyStoredTheme(readSettings(store).theme);
document.documentElement.dataset.platform = platform;

void initialPath().then((path) => {
  const container = document.getElementById("root");
  if (container === null) throw new Error("page has no #root element");
  createRoot(container).render(
    <StrictMode>
      <FilesPage initialPath={path} platform={platform} store={store} />
    </StrictMode>,
  );
});
