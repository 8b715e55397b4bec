// The web-view application shell: the application handle and what hangs off it.
//
// `Builder` collects plugins (each with an optional command dispatcher), managed states, the
// window and menu handlers and the setup step; `build` turns them into an `App` on a backend.
// `App` is a cheap handle shared by every thread: managed states looked up by type, windows and
// web views looked up by label, events to windows, main-thread work, the runtime's pools.
//
// The command channel: a page calls "plugin:<plugin>|<command>" with one JSON object of
// arguments. The shell checks the invoke key, then the permission tables against the calling
// window and the page's origin (as the shell itself knows it), then hands the call to the
// plugin's dispatcher, which answers through the one-shot `Responder`.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/acl.h"
#include "shell/backend.h"
#include "shell/oneshot.h"
#include "shell/panic.h"
#include "shell/runtime.h"
#include "shell/types.h"

namespace diver::shell {

struct AppCore;
class App;

// A managed state names itself for the shell's fatal texts:
//   struct Badge { static constexpr std::string_view kTypeName = "…::badge::Badge"; … };
template <class T>
concept ManagedState = requires {
  { T::kTypeName } -> std::convertible_to<std::string_view>;
};

// The answer to a command call: a JSON text, or an error text.
using Reply = std::expected<std::string, std::string>;

// A rejection that carries a JSON value travels as an error text: this marker, then the value's
// JSON text. A plain rejection text never begins with it (`Responder::reject` drops it there).
inline constexpr std::string_view kJsonRejectionMarker = "\x1e";

// The JSON text of a rejection made by `reject_json`; none for a plain rejection text.
std::optional<std::string_view> rejected_json(std::string_view error);

// How long the end of the app waits for the runtime's threads.
inline constexpr std::chrono::seconds kShutdownJoinLimit{2};

// What a call answers whose responder went unanswered without a failure to name.
inline constexpr std::string_view kCommandUnanswered = "the command ended without an answer";

// The one-shot answer channel of a command call. Copies share the channel; the first answer
// wins and later ones are ignored. Safe to use from any thread. A call is always answered: a
// failed task's copies reject it with the panic's text (`failed_task_message`), and when the
// last copy goes unanswered otherwise, it is rejected with `kCommandUnanswered`.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Reply)> deliver);
  Responder(const Responder&) = default;
  Responder(Responder&&) noexcept = default;
  Responder& operator=(const Responder&) = default;
  Responder& operator=(Responder&&) noexcept = default;
  // A copy released by a failed task answers the call with the failure at once, whichever copy
  // would have been the last.
  ~Responder();

  void resolve(const nlohmann::json& value) const;
  void resolve(const nlohmann::ordered_json& value) const;
  void resolve_json_text(std::string json_text) const;
  void reject(std::string message) const;
  // The page's promise rejects with the value itself rather than with an error of that text.
  void reject_json(const nlohmann::json& value) const;
  void reject_json(const nlohmann::ordered_json& value) const;
  bool answered() const;

 private:
  void answer(Reply reply) const;
  struct State;
  std::shared_ptr<State> state_;
};

// The page that called: its label (the label of its window) and the application.
class Webview {
 public:
  Webview(std::shared_ptr<AppCore> core, std::string label);
  const std::string& label() const { return label_; }
  App app() const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

struct Invocation {
  std::string command;  // without the plugin prefix
  nlohmann::json args;  // always an object
  Webview webview;
  Responder responder;
};

// True when the dispatcher took the call (it answers now or later); false for a name it does
// not know, which the shell answers with "Command {} not found".
using Dispatcher = std::function<bool(Invocation&)>;

// Why building stopped: a clean end with an exit code (a second start handed over), or an error.
struct BuildStop {
  std::optional<int> exit_code;
  std::string error;
};

class Window;

struct CloseRequestApi {
  bool prevented = false;
  void prevent_close() { prevented = true; }
};

using WindowEventHandler =
    std::function<void(const Window& window, const WindowEvent& event, CloseRequestApi* close)>;
using MenuEventHandler = std::function<void(const App& app, const std::string& item_id)>;

// What a window's web view asks of the shell, set when the window is built. A hook left empty
// lets navigations and downloads go ahead, ignores new-window requests and leaves permission
// requests to the web view's default.
struct WebviewHooks {
  std::function<bool(const Window& window, const std::string& url)> on_navigation;
  std::function<void(const Window& window, const std::string& url)> on_new_window;
  std::function<bool(const Window& window, const std::string& url)> on_download;
  // The web view's page has finished loading.
  std::function<void(const Window& window)> on_page_loaded;
  std::function<PermissionAnswer(const Window& window, PermissionKind kind)> on_permission_request;
};

// Serves the app origin: the URI as the web view asked for it.
using AssetHandler = std::function<AssetResponse(std::string_view uri)>;

struct Plugin {
  std::string name;
  // Runs while the application is built, in registration order.
  std::function<std::expected<void, BuildStop>(App& app)> setup;
  Dispatcher dispatcher;
  std::function<void(const Window& window)> on_window_created;
  std::function<void(const Window& window, const WindowEvent& event)> on_window_event;
  // Runs on the main thread once the event loop has ended.
  std::function<void(App& app)> on_exit;
};

// A window by label. Every method may be called from any thread: off the main thread the call
// is carried to the event loop and waited for; on it, it runs at once.
class Window {
 public:
  Window(std::shared_ptr<AppCore> core, std::string label);
  const std::string& label() const { return label_; }
  App app() const;

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> set_focus() const;
  Result<void> minimize() const;
  Result<void> unminimize() const;
  Result<void> maximize() const;
  Result<void> unmaximize() const;
  Result<void> set_fullscreen(bool on) const;
  Result<void> set_always_on_top(bool on) const;
  Result<void> set_decorations(bool on) const;
  Result<void> set_skip_taskbar(bool on) const;
  Result<void> set_resizable(bool on) const;
  Result<void> set_focusable(bool on) const;
  Result<void> set_title(std::string title) const;
  Result<void> set_background_color(Rgba color) const;
  Result<void> set_position(PhysicalPosition position) const;
  Result<void> set_size(PhysicalSize inner_size) const;
  Result<void> set_min_size(std::optional<PhysicalSize> size) const;
  Result<void> set_zoom(double factor) const;
  Result<void> close() const;    // as the close button: handlers may prevent it
  Result<void> destroy() const;  // without asking

  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_focused() const;
  Result<bool> is_decorated() const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalPosition> inner_position() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalSize> outer_size() const;
  Result<double> scale_factor() const;
  Result<std::optional<Monitor>> current_monitor() const;
  Result<std::vector<Monitor>> available_monitors() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<PhysicalPosition> cursor_position() const;
  Result<PhysicalPosition> held_press_position() const;

  // The web view inside the window.
  Result<void> navigate(std::string url) const;
  Result<std::string> url() const;
  Result<void> eval(std::string script) const;
  Result<void> reload() const;
  Result<void> popup_menu(Menu menu, std::optional<PhysicalPosition> position) const;

  // Handlers for this window's events only (a ball window refusing to close, …).
  void on_window_event(WindowEventHandler handler) const;

 private:
  template <class F>
  auto call(F&& f) const;
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Managed states. `manage` of a type already managed is fatal ("state for type '<name>' is
  // already being managed"); `try_manage` leaves the old one and answers false.
  template <ManagedState T>
  void manage(std::shared_ptr<T> value) const {
    manage_erased(std::type_index(typeid(T)), T::kTypeName, std::move(value), /*fatal=*/true);
  }
  template <ManagedState T>
  bool try_manage(std::shared_ptr<T> value) const {
    return manage_erased(std::type_index(typeid(T)), T::kTypeName, std::move(value), false);
  }
  template <ManagedState T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
  }
  // Fatal when the state is not managed.
  template <ManagedState T>
  std::shared_ptr<T> state() const {
    auto found = try_state<T>();
    if (!found) panic(fmt_missing_state(T::kTypeName));
    return found;
  }
  std::vector<std::string> managed_state_names() const;
  std::vector<std::string> plugin_names() const;

  // Windows.
  Result<Window> create_window(WindowOptions options, WebviewHooks hooks = {}) const;
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // The address a web-view URL resolves to ("app://localhost/index.html", or the URL itself).
  static std::string resolve_url(const WebviewUrl& url);

  // Events: sent to the window's page when it listens for `event`.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) const;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) const;
  void emit_all(std::string_view event, const nlohmann::json& payload) const;

  // Main-thread work. `post_to_main` queues the task (runs it at once on the main thread);
  // false when the event loop has ended.
  bool post_to_main(std::function<void()> task) const;
  bool on_main_thread() const;

  // Adds a runtime capability (the portal's grants) to the permission tables.
  [[nodiscard]] std::expected<void, std::string> add_capability(const Capability& capability) const;

  const std::string& invoke_key() const;
  Runtime& runtime() const;
  Clock& clock() const;
  Backend& backend() const;  // main thread only

  // Asks the event loop to end with `code` (from any thread). Every way out of the program (the
  // quit item, closing the main window, a signal, the restart after an update) comes here.
  void exit(int code) const;
  // Runs the event loop: `setup` first, once the loop is ready; returns the loop's exit code.
  // A setup error is fatal ("Failed to setup app: error encountered during setup hook: …").
  // When the loop ends: the plugins' exit work, the windows hidden, then `shutdown`.
  int run(std::function<std::expected<void, std::string>(App&)> setup) const;
  // The end of the app, once: the runtime's stop is asked (every managed wait ends, long work
  // stops at its next safe point), the main-thread work still queued is dropped (its commands
  // answer "<label>: the app is shutting down"), the runtime's threads are joined for at most
  // `kShutdownJoinLimit` (what still runs is logged by name and left to the process's end,
  // `runtime().abandoned()`), then states and handlers are dropped (they may hold handles of
  // the app). `run` does this when the loop ends; tests call it for apps whose loop never ran.
  void shutdown() const;

  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  bool manage_erased(std::type_index type, std::string_view name, std::shared_ptr<void> value,
                     bool fatal) const;
  std::shared_ptr<void> find_state(std::type_index type) const;
  static std::string fmt_missing_state(std::string_view name);
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();  // creates the invoke key

  Builder& plugin(Plugin plugin);
  template <ManagedState T>
  Builder& manage(std::shared_ptr<T> value) {
    add_state(std::type_index(typeid(T)), T::kTypeName, std::move(value));
    return *this;
  }
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& runtime_options(Runtime::Options options);
  // Serves the embedded pages under the app origin; without one every request gets 404.
  Builder& serve_assets(AssetHandler handler);

  const std::string& invoke_key() const { return invoke_key_; }

  // Builds the application on `backend`: the plugins are set up in registration order; the
  // first that stops ends the build.
  [[nodiscard]] std::expected<App, BuildStop> build(std::unique_ptr<Backend> backend,
                                                    PermissionTables permissions);

 private:
  void add_state(std::type_index type, std::string_view name, std::shared_ptr<void> value);
  struct StateEntry {
    std::type_index type;
    std::string name;
    std::shared_ptr<void> value;
  };
  std::string invoke_key_;
  std::vector<Plugin> plugins_;
  std::vector<StateEntry> states_;
  std::vector<WindowEventHandler> window_handlers_;
  std::vector<MenuEventHandler> menu_handlers_;
  Runtime::Options runtime_options_;
  AssetHandler assets_;
};

// The command-channel error texts.
std::string command_not_found(std::string_view command);
std::string command_not_allowed(std::string_view command);

}  // namespace diver::shell
