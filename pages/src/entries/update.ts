// The update window's page; plain DOM, so it shows at once.
import "@fontsource-variable/inter";
import "../styles/palette.css";
import "../update/update.css";
import "virtual:mascot.css";

import { invoke, isDesktopApp, listen } from "../lib/bridge";
import { followSystemTheme } from "../lib/theme";
import { UpdatePage } from "../update/update_page";

followSystemTheme();
void new UpdatePage({ document, bridge: isDesktopApp() ? { invoke, listen } : null, search: window.location.search }).start();
