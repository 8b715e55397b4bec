// The start page of the main window; plain DOM, so it shows at once.
import "@fontsource-variable/inter";
import "../styles/palette.css";
import "../start/start.css";
import "virtual:mascot.css";

import { invoke, isDesktopApp } from "../lib/bridge";
import { followSystemTheme } from "../lib/theme";
import { StartPage } from "../start/start_page";

followSystemTheme();
new StartPage({ document, invoke: isDesktopApp() ? invoke : null, search: window.location.search }).start();
