/*
 * Takes the process from its command line to its exit code. `process_entry` checks folders and
 * display, `run_guarded` turns an escaping exception into a code, and `run` builds the app and
 * drives its loop. Warnings raised before the log exists wait in a shared `EarlyWarnings` list,
 * which the log plugin empties once the logger is installed. Handlers and signals leave the reason
 * for quitting in one process-wide slot, which `run` empties before the loop and reads for the
 * last log line.
 */
#include "lib/run.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "badge/badge.h"
#include "ball/start.h"
#include "commands/desktop_plugin.h"
#include "context/app_context.h"
#include "context/permissions.h"
#include "files/mod.h"
#include "lib/app_folders.h"
#include "lib/exit_signals.h"
#include "logging/log.h"
#include "menu/menu_events.h"
#include "menu/zoom.h"
#include "mode/mode.h"
#include "notifications/notification_clicks.h"
#include "notifications/notifications.h"
#include "platform/global_shortcut.h"
#include "platform/paths.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/single_instance.h"
#include "shell/thread.h"
#include "shell/window_state.h"
#include "shortcut/active_shortcut.h"
#include "shortcut/ball_shortcut.h"
#include "store/store.h"
#include "updates/checks.h"
#include "updates/install.h"
#include "updates/mod.h"
#include "updates/updates.h"
#include "windows/setup_steps.h"
#include "windows/windows.h"
#include "zuvevu/mod.h"
#include "zuvevu/zuvevu.h"

namespace diver::lib {

namespace {

// The panic text in `run` names this size as 8MiB, so change both together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr std::size_t kStackGuarantee = 20'480;
constexpr std::string_view kSingleInstanceTarget = "single_instance";

// Warnings of plugins set up before the logger, written once it is up.
struct EarlyWarnings {
  std::mutex mutex;
  // The target is a view and not a copy: it must point to text that outlives the list, as
  // `kSingleInstanceTarget` does.
  std::vector<std::pair<std::string_view, std::string>> lines;  // target, message
};

// Why the event loop is ending, for the last line of the log: the first reason given wins.
struct Ending {
  std::mutex mutex;
  std::optional<std::string> reason;
};

Ending& ending() {
  static Ending instance;
  return instance;
}

// Set when the end of the app had to leave runtime threads running.
std::atomic<bool> g_left_running{false};

// Besides keeping the reason, this arms the hard exit: after "main window closed", a Ctrl+C
// (SIGINT, 2) ends the process at once with code 130. Call it only when the loop really is about
// to end.
void note_ending(std::string reason) {
  {
    std::lock_guard lock(ending().mutex);
    if (!ending().reason) ending().reason = std::move(reason);
  }
  ExitSignals::mark_quitting();
}

// Emptying the slot lets a later run in the same process start without this one's reason. The
// default text covers a loop that ended with no reason noted.
std::string take_ending() {
  std::lock_guard lock(ending().mutex);
  std::string reason = ending().reason.value_or("exit requested");
  ending().reason.reset();
  return reason;
}

// A plugin that only carries a name: its facility is reached from native code.
shell::Plugin named_plugin(std::string name) {
  shell::Plugin plugin;
  plugin.name = std::move(name);
  return plugin;
}

shell::Plugin command_plugin(std::string name, shell::Dispatcher dispatcher) {
  shell::Plugin plugin;
  plugin.name = std::move(name);
  plugin.dispatcher = std::move(dispatcher);
  return plugin;
}

// Setup ends in one of three ways: as the primary, which keeps the guard; unguarded, which goes on
// with a warning; or handed over, which stops the build with exit code 0. The holder is shared by
// setup and exit, so the guard lives between them and is released when the plugins' exit work
// runs.
shell::Plugin single_instance_plugin(std::string name, std::vector<std::string> args,
                                     std::chrono::milliseconds timeout,
                                     std::shared_ptr<EarlyWarnings> warnings) {
  struct Holder {
    std::unique_ptr<shell::SingleInstance> guard;
  };
  auto holder = std::make_shared<Holder>();
  shell::Plugin plugin;
  plugin.name = "single-instance";
  plugin.setup = [holder, name = std::move(name), args = std::move(args), timeout,
                  warnings](shell::App& app) -> std::expected<void, shell::BuildStop> {
    // With an error code, an unreadable working folder gives an empty text instead of an
    // exception, and the start goes on.
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    std::weak_ptr<shell::AppCore> weak = app.core();
    auto acquired = shell::SingleInstance::acquire(
        name, {args, cwd},
        [weak](shell::SecondStart start) {
          // A second start that arrives when the app is already gone finds no core and is dropped.
          // Otherwise the work is posted to the main thread, where windows are handled.
          auto core = weak.lock();
          if (!core) return;
          shell::App target(core);
          target.post_to_main([target, start = std::move(start)] {
            log::info(log::kLoggingTarget,
                      "[desktop] a second start handed over and ended; showing the main window");
            on_second_instance(target, start.args, start.cwd);
          });
        },
        timeout);
    // No exit code marks a real failure, which `run` turns into a panic; the 0 below makes it
    // return quietly.
    if (!acquired) return std::unexpected(shell::BuildStop{std::nullopt, acquired.error()});
    switch (acquired->outcome) {
      case shell::SingleInstance::Outcome::HandedOver:
        return std::unexpected(shell::BuildStop{0, {}});
      case shell::SingleInstance::Outcome::Unguarded: {
        // The logger is not up yet, so the warning waits in the list. The holder stays empty, and
        // resetting it at exit does nothing.
        std::lock_guard lock(warnings->mutex);
        warnings->lines.emplace_back(kSingleInstanceTarget, "[desktop] " + acquired->warning);
        return {};
      }
      case shell::SingleInstance::Outcome::Primary:
        break;
    }
    holder->guard = std::move(acquired->guard);
    return {};
  };
  plugin.on_exit = [holder](shell::App&) { holder->guard.reset(); };
  return plugin;
}

shell::Plugin log_plugin(std::shared_ptr<EarlyWarnings> warnings) {
  shell::Plugin plugin;
  plugin.name = "log";
  plugin.setup = [warnings](shell::App&) -> std::expected<void, shell::BuildStop> {
    auto folder = platform::app_log_dir();
    // `check_writable` passes over a log folder that cannot be resolved, so that case stops the
    // start here.
    if (!folder)
      return std::unexpected(shell::BuildStop{std::nullopt, "no home folder for the log file"});
    log::FileLoggerOptions options;
    options.folder = *folder;
    if (auto installed = log::install_file_logger(std::move(options)); !installed)
      return std::unexpected(shell::BuildStop{std::nullopt, installed.error()});
    // Runs after the logger is installed, or the lines would not reach the file. Clearing the list
    // keeps them from being written twice.
    std::lock_guard lock(warnings->mutex);
    for (const auto& [target, message] : warnings->lines) log::warn(target, "{}", message);
    warnings->lines.clear();
    return {};
  };
  return plugin;
}

shell::Plugin window_state_plugin_for_main() {
  shell::WindowStateOptions options;
  auto folder = platform::app_config_dir();
  options.file = folder ? *folder / ".window-state.json" : std::filesystem::path();
  // Without a config folder the file path is empty, and the filter then turns down every window,
  // the main one included.
  options.filter = [enabled = folder.has_value()](std::string_view label) {
    return enabled && label == windows::kMainWindowLabel;
  };
  return shell::window_state_plugin(std::move(options));
}

// An overflowed stack has no room left to run a handler, so the handler gets a stack of its own.
// sigaltstack counts for the calling thread only, so this is called on the main thread, while the
// handlers themselves are set for the whole process.
void install_stack_overflow_report() {
  std::size_t size = kStackGuarantee;
  long minimum = ::sysconf(_SC_MINSIGSTKSZ);
  // sysconf gives -1 when it has no answer, and 20480 bytes then stay. A machine that needs more,
  // say 30000, gets that.
  if (minimum > 0 && static_cast<std::size_t>(minimum) > size)
    size = static_cast<std::size_t>(minimum);
  // Static because the kernel keeps using this memory after the function has returned.
  static std::vector<char> alt_stack(size);
  stack_t stack{};
  stack.ss_sp = alt_stack.data();
  stack.ss_size = alt_stack.size();
  if (::sigaltstack(&stack, nullptr) != 0) return;
  struct sigaction action {};
  // SA_RESETHAND restores the default action before the handler runs. The signal it raises stays
  // blocked until it returns and then ends the process instead of calling it again.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_SIGINFO;
  action.sa_sigaction = [](int signal, siginfo_t*, void*) {
    // Only async-signal-safe calls: the report, then the default action ends the process.
    constexpr char kText[] = "fatal runtime error: stack overflow or invalid memory access\n";
    (void)!::write(STDERR_FILENO, kText, sizeof(kText) - 1);
    ::raise(signal);
  };
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, nullptr);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

void on_second_instance(const shell::App& app, const std::vector<std::string>&,
                        const std::string&) {
  (void)windows::show_main_window(app);
}

// The first step that fails returns its error, and the steps after it do not run. The window mode
// is applied to the window just made, so the two cannot change places.
std::expected<void, std::string> setup_app(shell::App& app) {
  windows::log_startup_line(app);
  if (auto added = windows::add_portal_capability(app); !added)
    return std::unexpected(added.error());
  auto loaded = store::read_desktop_state(platform::app_data_dir());
  app.manage(std::make_shared<store::Store>(std::move(loaded.path), std::move(loaded.document)));
  auto main = windows::create_main_window(app);
  if (!main) return std::unexpected(main.error());
  if (auto shown = mode::apply_window_mode_at_start(app, *main); !shown)
    return std::unexpected(shown.error());
  if (auto ball = ball::start_floating_ball(app); !ball) return std::unexpected(ball.error());
  // A registered shortcut lasts as long as the process, and so does its facility.
  static std::mutex facilities_mutex;
  static std::vector<std::unique_ptr<platform::GlobalShortcut>> facilities;
  auto facility = platform::make_global_shortcut();
  // The facility is kept until the process ends and can outlive the app; a press after that finds
  // no core and does nothing.
  std::weak_ptr<shell::AppCore> weak = app.core();
  shortcut::register_ball_shortcut(app, *facility, [weak] {
    if (auto core = weak.lock())
      menu::on_ball_shortcut(shell::App(core), menu::ShortcutState::Pressed);
  });
  notifications::subscribe_notification_clicks(app);
  updates::auto_update_check_task(app);
  // Moving the pointer leaves the facility at its address, so what was registered on it above
  // stays valid.
  std::lock_guard lock(facilities_mutex);
  facilities.push_back(std::move(facility));
  return {};
}

namespace {

// `configure_builder` with the list that carries warnings to the log once it is set up.
void configure_builder_with(shell::Builder& builder, const RunOptions& options,
                            const std::shared_ptr<EarlyWarnings>& early_warnings) {
  // An empty option means the name derived from the app's identifier.
  std::string instance = options.instance_name.empty()
                             ? shell::single_instance_name(platform::kAppIdentifier)
                             : options.instance_name;
  // The single-instance plugin stands before the log plugin: a second start ends before it opens
  // the log file, and a warning from the guard is in the list when the logger empties it.
  builder
      .plugin(single_instance_plugin(std::move(instance), options.args, options.handover_timeout,
                                     early_warnings))
      .plugin(log_plugin(early_warnings))
      .plugin(window_state_plugin_for_main())
      .plugin(named_plugin("global-shortcut"))
      .plugin(named_plugin("opener"))
      .plugin(named_plugin("drag"))
      .plugin(command_plugin("desktop", commands::desktop_invoke_handler))
      .plugin(command_plugin("bridge", commands::bridge_invoke_handler))
      .plugin(command_plugin("files", files::dispatch_files_command))
      .plugin(command_plugin("zuvevu", zuvevu::dispatch_zuvevu_command))
      .plugin(named_plugin("updater"))
      .plugin(command_plugin("updates", updates::updates_invoke_handler))
      .plugin(named_plugin("notification"));
  builder.manage(std::make_shared<zuvevu::Zuvevu>())
      .manage(std::make_shared<updates::Updates>())
      .manage(std::make_shared<badge::Badge>())
      .manage(std::make_shared<notifications::Notifications>())
      .manage(std::make_shared<menu::Zoom>())
      .manage(std::make_shared<shortcut::ActiveShortcut>());
  // The handlers decide; these wrappers only remember why the loop is about to end.
  builder
      .on_window_event([](const shell::Window& window, const shell::WindowEvent& event,
                          shell::CloseRequestApi* close) {
        // The handler goes first because it may prevent the close. Noting a reason for a prevented
        // close would also mark the process as quitting, and the next SIGTERM would end it without
        // saving. A null `close` counts as not prevented.
        menu::on_main_window_event(window, event, close);
        if (window.label() == windows::kMainWindowLabel &&
            event.kind == shell::WindowEvent::Kind::CloseRequested && !(close && close->prevented))
          note_ending("main window closed");
      })
      .on_menu_event([](const shell::App& app, const std::string& item_id) {
        menu::on_menu_event(app, item_id);
        if (item_id == "ball-quit") note_ending("quit from the menu");
      });
}

}  // namespace

void configure_builder(shell::Builder& builder, const RunOptions& options) {
  configure_builder_with(builder, options, std::make_shared<EarlyWarnings>());
}

// Returns the loop's exit code, or the code of a build that stopped on purpose. Other build
// failures panic, which `run_guarded` catches.
int run(RunOptions options) {
  // The report goes first so that every later panic reaches the log once it is up.
  shell::PanicHook previous = shell::set_panic_hook(shell::default_panic_report);
  shell::set_panic_hook(log::make_log_panic(std::move(previous)));
  shell::install_terminate_report();
  // Named now: once a package upgrade replaces the file while we run, /proc/self/exe names the
  // old, deleted one, and an update would be installed beside the program instead of over it.
  (void)updates::running_executable();

  shell::Builder builder;
  auto early_warnings = std::make_shared<EarlyWarnings>();
  configure_builder_with(builder, options, early_warnings);

  std::optional<context::AppContext> built;
  // The thread is there for its larger stack and not to run in parallel: it is joined before
  // `built` is read, so the references to locals stay valid.
  auto thread = shell::spawn_named_thread({"context creation", kContextStack}, [&built, &options] {
    built.emplace(
        options.icon_resource
            ? context::build_app_context(context::embedded_page_table(), *options.icon_resource)
            : context::build_app_context(context::embedded_page_table()));
  });
  if (!thread) shell::panic("unable to create thread with 8MiB stack: " + thread.error());
  thread->join();
  // An empty `built` after the join means that the thread ended without a context. The code is the
  // same 101 that `run_guarded` gives for a panic.
  if (!built) {
    std::fputs("the generated context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }

  {
    // Has to happen before `build`, where the log plugin's setup writes the list out; lines added
    // later would stay unwritten.
    std::lock_guard lock(early_warnings->mutex);
    for (auto& line : built->warnings) early_warnings->lines.push_back(std::move(line));
  }
  // Pages and policy are captured by value, so serving them does not reach back into `built`.
  builder.serve_assets(
      [pages = built->pages, csp = built->config.content_security_policy](std::string_view uri) {
        return context::serve_app_request(pages, uri, csp);
      });
  std::unique_ptr<shell::Backend> backend = options.make_backend();
  std::vector<shell::IconImage> window_icon;
  for (context::Icon& icon : built->window_icons)
    window_icon.push_back(shell::IconImage{icon.width, icon.height, std::move(icon.rgba)});
  backend->set_default_window_icon(std::move(window_icon));
  auto app = builder.build(std::move(backend), std::move(built->permissions));
  if (!app) {
    // A start handed over to the running program comes out here with 0.
    if (app.error().exit_code) return *app.error().exit_code;
    shell::panic("error while building Diver: " + app.error().error);
  }
  (void)take_ending();  // a reason left from an earlier run in this process is not ours
  // A signal quits the way the menu does: the loop ends, the plugins' exit work runs (the window
  // state is written), the states go (the file index is closed), and the log says why.
  std::weak_ptr<shell::AppCore> weak = app->core();
  // The callback runs on the signal thread. It notes the reason before it asks for the exit, so
  // the log names the signal and a second one ends the process at once; SIGTERM (15) gives code
  // 143. `signals` is declared after `app` and so destroyed before it, which joins that thread
  // while the app still exists.
  auto signals = ExitSignals::install([weak](int signal) {
    note_ending(fmt::format("signal {} ({})", signal, signal_name(signal)));
    if (auto core = weak.lock()) shell::App(core).exit(128 + signal);
  });
  // Not fatal: the app runs on, and the signals keep the effect they had.
  if (!signals)
    log::warn(log::kLoggingTarget, "[desktop] signals will end the process without saving: {}",
              signals.error());
  if (options.on_built) options.on_built(*app);
  const int code = app->run(setup_app);
  // Kept in a global because the app is gone by the time `process_entry` has to choose how to end.
  if (app->runtime().abandoned()) g_left_running.store(true);
  log::info(log::kLoggingTarget, "[desktop] Diver ending: {}; exit code {}", take_ending(), code);
  return code;
}

// The exit code is 73 for a folder that cannot be written, 1 without a display, 101 after a panic
// or another exception, and otherwise what `run` returns.
int process_entry(int argc, char** argv) {
  shell::set_current_thread_name("main");
  install_stack_overflow_report();
  RunOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  // Before the display and its libraries: they would fail later, louder and less clearly.
  if (auto writable = check_writable(app_folders()); !writable) {
    std::fprintf(stderr, "diver-desktop: %s\n", describe(writable.error()).c_str());
    return kExitFolderNotWritable;
  }
  if (!shell::init_display()) {
    std::fputs("diver-desktop: no display (set DISPLAY or run under xvfb-run)\n", stderr);
    return 1;
  }
  // Only a factory: the backend itself is made inside `run`, after the display has been
  // initialised above.
  options.make_backend = [] { return std::make_unique<shell::GtkBackend>(); };
  const int code = run_guarded(std::move(options));
  // An installed update starts itself once the loop has released the single-instance guard.
  updates::restart_if_requested();
  if (g_left_running.load()) {
    // Threads left running may still use what the process's destructors would take away.
    std::fflush(stdout);
    // _Exit skips the normal end of the process and need not flush the streams, so both are
    // flushed by hand.
    std::fflush(stderr);
    std::_Exit(code);
  }
  return code;
}

// No exception gets past this point. A `Panic` was reported when it was raised, so only other
// exceptions are reported here; both have unwound `run`, its signal handlers included.
int run_guarded(RunOptions options) {
  try {
    return run(std::move(options));
  } catch (const shell::Panic&) {
    return 101;  // already reported
  } catch (...) {
    shell::report_current_exception();
    return 101;
  }
}

}  // namespace diver::lib
