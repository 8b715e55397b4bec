/*
 * Each function wraps window work in a lambda, posts it through run_on_main_thread under a command
 * label and blocks until an answer or an error text comes back. What a lambda needs is copied or
 * moved into it, and windows are looked up inside it, on the main thread. A failed dispatch shows
 * in the outer expected, while the work's own outcome travels inside the value.
 */
#include "main_thread/jobs.h"

#include "logging/log.h"
#include "navigation/portal.h"
#include "shortcut/active_shortcut.h"
#include "windows/windows.h"

namespace diver::main_thread {

std::expected<Unit, std::string> minimize_to_ball_job(const shell::App& app) {
  return run_on_main_thread(app, "minimize_to_ball",
                            [](const shell::App& on_main) { windows::hide_main_window(on_main); });
}

std::expected<BallSettingsReply, std::string> set_ball_enabled_job(const shell::App& app,
                                                                   bool enabled) {
  return run_on_main_thread(app, "set_ball_enabled", [enabled](const shell::App& on_main) {
    windows::apply_ball_enabled(on_main, enabled);
    // Read back after the change, so the reply gives the setting in force and does not merely echo
    // `enabled`.
    return BallSettingsReply{windows::is_ball_enabled(on_main),
                             shortcut::read_active_shortcut(on_main)};
  });
}

std::string open_portal_page_script(const nlohmann::json& descriptor, const std::string& url) {
  // dump() writes both values as JSON literals, so quotes or backslashes in them cannot end the
  // script's strings early. A missing hook, a throw or any answer other than exactly true falls
  // through to loading `url`.
  return "(function(){var d=" + descriptor.dump() +
         ",h=window.__zuvevuRavudDesktop&&window.__zuvevuRavudDesktop.open,ok=false;try{ok="
         "typeof h==='function'&&h(d)===true}catch(e){}if(!ok)window.location.assign(" +
         nlohmann::json(url).dump() + ")})();";
}

std::expected<bool, std::string> open_portal_page_in_main_window(const shell::App& app,
                                                                 std::string url,
                                                                 nlohmann::json descriptor) {
  return run_on_main_thread(
      app, "zuvevu_open_in_portal",
      [url = std::move(url), descriptor = std::move(descriptor)](const shell::App& on_main) {
        // Tested before the window is shown, so a URL outside the portal leaves the window as it
        // was.
        if (!navigation::is_portal_url(std::string_view(url))) return false;
        auto main = windows::show_main_window(on_main);
        if (!main) return false;
        auto shown = main->url();
        // The start page knows nothing of portal pages; the window only comes forward.
        if (!shown || !navigation::is_portal_url(std::string_view(*shown))) return false;
        if (auto done = main->eval(open_portal_page_script(descriptor, url)); !done) {
          log::warn(log::kWindowsTarget,
                    "[desktop] could not open a portal page from the file manager: {}",
                    done.error());
          return false;
        }
        return true;
      });
}

std::expected<void, std::string> close_calling_window_job(const shell::Webview& caller) {
  auto value = run_on_main_thread(
      caller.app(), "update_dismiss",
      [label = caller.label()](const shell::App& on_main) -> std::expected<void, std::string> {
        // Looked up again by label, because the window may have gone while the job was queued.
        auto window = on_main.get_window(label);
        if (!window) return std::unexpected("no window labelled " + label);
        return window->close();
      });
  if (!value) return std::unexpected(value.error());
  return *value;
}

}  // namespace diver::main_thread
