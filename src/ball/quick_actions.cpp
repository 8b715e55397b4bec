/*
 * Carries out the ring's quick actions and the orb's double click. Each command handler starts a
 * ball command whose body runs the matching job on the main thread. The job closes the ring first
 * and then shows the main window; for a portal action it also evaluates a script in the page shown
 * there. That script is built from a payload for the page's hook and an address to load instead,
 * and both take the view from one table, so they agree.
 */
#include "ball/quick_actions.h"

#include <array>

#include "ball/command_task.h"
#include "ball/state.h"
#include "files/file_manager_window.h"
#include "logging/log.h"
#include "main_thread/jobs.h"
#include "main_thread/window_guard.h"
#include "navigation/portal.h"
#include "shell/command_args.h"
#include "windows/windows.h"

namespace diver::ball {

namespace {

using log::kBallTarget;

// By catalogue index; empty: no view.
constexpr std::array<std::string_view, kBallActionCount> kActionViews = {
    "", "messages", "messages", "calendar", "tasks", "tickets", "files",
    "", "crm",      "time",     "news",     "",      "huddles", "phone",
};

// The file manager opens on a worker: it may first have to open the file index, and the ring's
// click has long been answered by then.
void open_file_manager_from_ball(const shell::App& app) {
  // `app` is captured by copy because the task may outlive this call.
  bool spawned = app.runtime().spawn([app] {
    if (auto opened = files::open_file_manager(app, std::nullopt); !opened)
      log::warn(kBallTarget, "[desktop] file manager failed to open: {}", opened.error());
  });
  if (!spawned)
    log::warn(kBallTarget, "[desktop] file manager failed to open: {}",
              "the runtime takes no more tasks");
}

}  // namespace

std::optional<std::string_view> ball_action_view(BallAction action) {
  // The enum's numeric value is the index, so the table must keep the order of `BallAction`: value
  // 3 gives "calendar", while value 0 has an empty entry and gives no view.
  std::string_view view = kActionViews[static_cast<std::size_t>(action)];
  if (view.empty()) return std::nullopt;
  return view;
}

std::string ball_action_address(BallAction action) {
  // Ids and views are lower-case letters and hyphens, which form encoding keeps as they are.
  std::string query;
  // The view pair brings its own "&", so an action without a view leaves no stray separator: the
  // query is "view=calendar&action=" plus the id in one case, just "action=" plus the id in the
  // other.
  if (auto view = ball_action_view(action)) query = "view=" + std::string(*view) + "&";
  query += "action=" + std::string(ball_action_text(action));
  navigation::Url address = navigation::portal_origin_url();
  address.path = "/";
  address.query = std::move(query);
  // Path, query and fragment are all set here, so only the origin is taken from the portal URL.
  address.fragment.reset();
  return address.text();
}

nlohmann::json ball_action_payload(BallAction action) {
  nlohmann::json payload = nlohmann::json::object();
  payload["action"] = std::string(ball_action_text(action));
  if (auto view = ball_action_view(action)) {
    payload["view"] = std::string(*view);
  } else {
    // Written as an explicit null so that the hook finds the key in every payload.
    payload["view"] = nullptr;
  }
  return payload;
}

std::string ball_action_script(BallAction action) {
  return main_thread::open_portal_page_script(ball_action_payload(action),
                                              ball_action_address(action));
}

void ball_action_job(const shell::App& app, BallAction action) {
  close_ball_menu(app);
  // Leaves before the main window is touched, so opening the file manager does not bring it
  // forward.
  if (action == BallAction::Files) return open_file_manager_from_ball(app);
  auto main = windows::show_main_window(app);
  // The job returns nothing: without a main window it simply ends, with the ring already closed.
  if (!main) return;
  auto shown = main->url();
  // The local start page has no hook and must not be sent into the portal by the ball.
  if (!shown || !navigation::is_portal_url(std::string_view(*shown))) return;
  (void)main->eval(ball_action_script(action));
}

void ball_open_main_job(const shell::App& app) {
  close_ball_menu(app);
  (void)windows::show_main_window(app);
}

void ball_action_command(shell::Invocation& invocation) {
  // A missing or unsuitable argument is rejected at once, before any task is started.
  auto text = shell::CommandArgs(invocation.args, invocation.command).text("action");
  if (!text) return invocation.responder.reject(text.error());
  spawn_ball_command(invocation, main_thread::kBallWindows,
                     [text = *text](const shell::App& app,
                                    const shell::Webview&) -> std::expected<void, std::string> {
                       // An unknown id ends the command here, so the ring stays open and nothing
                       // reaches the main thread.
                       auto action = ball_action_from_text(text);
                       if (!action) return std::unexpected(std::string(kUnknownAction));
                       return job_outcome(main_thread::run_on_main_thread(
                           app, "ball_action", [action = *action](const shell::App& on_main) {
                             ball_action_job(on_main, action);
                           }));
                     });
}

void ball_open_main_command(shell::Invocation& invocation) {
  spawn_ball_command(
      invocation, main_thread::kBallWindows, [](const shell::App& app, const shell::Webview&) {
        return job_outcome(
            main_thread::run_on_main_thread(app, "ball_open_main", ball_open_main_job));
      });
}

}  // namespace diver::ball
