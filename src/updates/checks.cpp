/*
 * Runs update checks off the calling thread and passes a found release to the shared `Updates`
 * state, then to the update window. The automatic path is a timer that starts a blocking task,
 * which checks and sets the next timer; the manual path is one task, claimed through the
 * `checking` flag. Both change `Updates` under its mutex and touch the window only after releasing
 * it. An automatic check that fails or finds nothing is only logged, while a manual one also
 * records its result as a status.
 */
#include "updates/checks.h"

#include "logging/log.h"
#include "updates/log_target.h"
#include "updates/release.h"
#include "updates/updater.h"
#include "updates/updates.h"
#include "updates/window.h"

namespace diver::updates {

namespace {

// The timer and the task hold only weak pointers, so a waiting check does not keep the application
// alive; the chain ends once the core is gone.
void schedule_automatic_check(const std::weak_ptr<shell::AppCore>& weak,
                              std::chrono::nanoseconds delay) {
  auto core = weak.lock();
  if (!core) return;
  (void)shell::App(core).runtime().after(delay, [weak] {
    auto timer_core = weak.lock();
    if (!timer_core) return;
    // The request blocks for up to its time-out: it runs on the blocking pool.
    (void)shell::App(timer_core).runtime().spawn_blocking([weak] {
      auto task_core = weak.lock();
      if (!task_core) return;
      shell::App app(task_core);
      run_automatic_check(app);
      // Set only after the check returns, so two automatic checks do not overlap and a slow
      // request pushes the next one back.
      schedule_automatic_check(weak, updater_config(app)->check_interval);
    });
  });
}

}  // namespace

void run_automatic_check(const shell::App& app) {
  const auto config = updater_config(app);
  auto found = check_for_update(*config);
  // The result has three outcomes: an error, a success holding nothing, and a release, hence the
  // double dereference below.
  if (!found) {
    log::warn(kUpdatesTarget, "[desktop] update check failed: {}", found.error().text);
    return;
  }
  if (!*found) {
    log::info(kUpdatesTarget, "[desktop] update check: up to date");
    return;
  }
  const Release& release = **found;
  log::info(kUpdatesTarget, "[desktop] update check: version {} is available", release.version);
  const ReleaseInfo info = release_info(release);
  const bool window_open = app.get_window(kUpdateWindowLabel).has_value();
  bool stored = false;
  {
    auto updates = app.state<Updates>();
    std::lock_guard lock(updates->mutex);
    stored = store_pending_update(*updates, release, info, CheckOrigin::Automatic, window_open);
  }
  if (stored) open_update_window(app);
}

void auto_update_check_task(const shell::App& app) {
  schedule_automatic_check(app.core(), updater_config(app)->first_check_delay);
}

void manual_update_check_task(const shell::App& app) {
  const auto config = updater_config(app);
  auto found = check_for_update(*config);
  bool show = false;
  {
    auto updates = app.state<Updates>();
    std::lock_guard lock(updates->mutex);
    // Cleared under the same lock that stores the result, so nobody sees a finished check without
    // its outcome.
    updates->checking = false;
    if (!found) {
      log::warn(kUpdatesTarget, "[desktop] manual update check failed: {}", found.error().text);
      const std::string text = update_failure_text(found.error(), kCheckFailedText);
      // A running installation keeps its own status; the window then only comes forward.
      if (!updates->installing) updates->status = CheckStatus{CheckStatus::Kind::Failed, text};
      show = !updates->installing;
    } else if (!*found) {
      log::info(kUpdatesTarget, "[desktop] manual update check: up to date");
      if (!updates->installing) {
        updates->pending.reset();
        updates->status = CheckStatus{CheckStatus::Kind::UpToDate, {}};
      }
      show = !updates->installing;
    } else {
      const Release& release = **found;
      log::info(kUpdatesTarget, "[desktop] manual update check: version {} is available",
                release.version);
      show = store_pending_update(*updates, release, release_info(release), CheckOrigin::Manual,
                                  false);
    }
  }
  if (show) {
    open_update_window(app);
  } else {
    (void)focus_update_window(app);
  }
}

void on_check_updates_menu(const shell::App& app) {
  auto updates = app.state<Updates>();
  bool busy = false;
  {
    std::lock_guard lock(updates->mutex);
    busy = updates->installing || updates->checking;
    // Test and claim share one lock, so two quick clicks cannot both start a check.
    if (!busy) updates->checking = true;
  }
  if (busy) {
    (void)focus_update_window(app);
    return;
  }
  std::weak_ptr<shell::AppCore> weak = app.core();
  const bool spawned = app.runtime().spawn_blocking([weak] {
    if (auto core = weak.lock()) manual_update_check_task(shell::App(core));
  });
  // No task will run to clear the flag, and left set it would turn every later click into a mere
  // focus.
  if (!spawned) {
    std::lock_guard lock(updates->mutex);
    updates->checking = false;
  }
}

}  // namespace diver::updates
