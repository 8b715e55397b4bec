// The update checks: the automatic one, 8 s after start and then 6 hours after each check ends,
// and the manual one the app menu starts. A found release is kept in `Updates` and shown in the
// update window.
#pragma once

#include "shell/app.h"

namespace diver::updates {

// Started once by the setup step; runs for the life of the process.
void auto_update_check_task(const shell::App& app);

// One check; the menu handler set `checking` before it started it. Clears `checking`.
void manual_update_check_task(const shell::App& app);

// The menu item "check-updates": starts a manual check unless one or an installation runs, in
// which case the update window only comes forward.
void on_check_updates_menu(const shell::App& app);

// One automatic check, without the waits around it.
void run_automatic_check(const shell::App& app);

}  // namespace diver::updates
