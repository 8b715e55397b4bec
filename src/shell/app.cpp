/*
 * Runs the application behind its window handles: one shared AppCore holds the backend, the
 * runtime, the permission tables, the states and the handlers, and App, Window and Webview are
 * handles on it. A page's call enters at AppCore::on_invoke, which checks key, origin and
 * permission before an event command, a drag command or a plugin gets it, and a Responder carries
 * the one answer back. Window calls go through on_main, which runs them on the main thread and
 * waits. Builder::build fills the core, App::run drives the loop, and shutdown stops the work
 * before it drops handlers and states.
 */
#include "shell/app.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "logging/log.h"
#include "shell/bridge_script.h"
#include "shell/invoke_key.h"
#include "shell/origin.h"

namespace diver::shell {

namespace {

// A command name as error texts echo it: a page may send any text as a name, so a long one is
// cut after kShownNameLength characters (never inside a UTF-8 sequence) and marked with "…".
constexpr std::size_t kShownNameLength = 100;

// Counts the bytes that start a character and cuts at the start of the 101st. A name of exactly
// 100 characters comes back whole, even when two-byte characters make it 200 bytes long.
std::string shown_name(std::string_view name) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte belongs to the one before
    if (characters == kShownNameLength) return std::string(name.substr(0, i)) + "\u2026";
    ++characters;
  }
  return std::string(name);
}

}  // namespace

// on_invoke passes the full text when it cannot be split, and the bare command name once it has
// been.
std::string command_not_found(std::string_view command) {
  return fmt::format("Command {} not found", shown_name(command));
}

std::string command_not_allowed(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", shown_name(command));
}

// ---------------------------------------------------------------------------------------------
// Responder

// The last copy of an unanswered responder answers the call itself, so that a call whose task
// was dropped unrun (or forgot it) is answered all the same.
struct Responder::State {
  // Guards `answered` and `deliver`, since copies of a responder may answer from different
  // threads.
  std::mutex mutex;
  bool answered = false;
  std::function<void(Reply)> deliver;

  State() = default;
  // Copying would duplicate `deliver` and allow two answers to one call; responders share one
  // State by pointer instead.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Takes no lock, because the last owner is gone and no other thread can reach the state. An
  // exception is reported here, since one that left a destructor would end the process.
  ~State() {
    if (answered || !deliver) return;
    try {
      deliver(std::unexpected(std::string(kCommandUnanswered)));
    } catch (...) {
      report_current_exception();
    }
  }
};

// When failed_task_message() gives a text, the call is rejected with it at once, even if other
// copies still live. If the call was answered before, answer() ignores this. A responder without
// state, such as one moved from, has nothing to do.
Responder::~Responder() {
  if (!state_) return;
  auto failure = failed_task_message();
  if (!failure) return;
  try {
    answer(std::unexpected(std::move(*failure)));
  } catch (...) {
    report_current_exception();
  }
}

Responder::Responder(std::function<void(Reply)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

// dump() throws on a string that is not valid UTF-8. That happens before answer() is reached, so
// the call still counts as unanswered and can be rejected.
void Responder::resolve(const nlohmann::json& value) const { resolve_json_text(value.dump()); }

void Responder::resolve(const nlohmann::ordered_json& value) const {
  resolve_json_text(value.dump());
}

// The text goes out as given, without being parsed, so the caller must pass valid JSON.
void Responder::resolve_json_text(std::string json_text) const {
  answer(Reply(std::move(json_text)));
}

void Responder::reject(std::string message) const {
  if (message.starts_with(kJsonRejectionMarker)) message.erase(0, kJsonRejectionMarker.size());
  answer(std::unexpected(std::move(message)));
}

// Plain and JSON rejections both travel as one error string; the marker in front tells them apart,
// and rejected_json takes it off again.
void Responder::reject_json(const nlohmann::json& value) const {
  answer(std::unexpected(std::string(kJsonRejectionMarker) + value.dump()));
}

void Responder::reject_json(const nlohmann::ordered_json& value) const {
  answer(std::unexpected(std::string(kJsonRejectionMarker) + value.dump()));
}

// The view points into `error` and must not outlive it. No value means the rejection is plain
// text.
std::optional<std::string_view> rejected_json(std::string_view error) {
  if (!error.starts_with(kJsonRejectionMarker)) return std::nullopt;
  return error.substr(kJsonRejectionMarker.size());
}

// The first answer wins and later ones are dropped without a word, so failure paths can reject
// without asking whether the command has answered already.
void Responder::answer(Reply reply) const {
  if (!state_) return;
  std::function<void(Reply)> deliver;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    // Moved out under the lock but called after it, so that a `deliver` which comes back to this
    // responder does not block on the same mutex. What it captured is released when this call
    // returns.
    deliver = std::move(state_->deliver);
  }
  if (deliver) deliver(std::move(reply));
}

bool Responder::answered() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

// ---------------------------------------------------------------------------------------------
// AppCore: everything the handles share.

struct AppCore final : BackendSink {
  // As the first member it is destroyed last, after the runtime, the states and the handlers.
  std::unique_ptr<Backend> backend;
  std::unique_ptr<Runtime> runtime;
  std::string invoke_key;
  // Weak, because a strong pointer to itself would keep the core alive for good. Builder::build
  // sets it, and shared() depends on it.
  std::weak_ptr<AppCore> self;

  // Guards `tables`, which on_invoke and create_window read and App::add_capability extends.
  mutable std::mutex acl_mutex;
  PermissionTables tables;

  // The type is the key, and the name serves messages and listings. The shared_ptr<void> still
  // destroys the value as the type it was created with.
  struct StateEntry {
    std::type_index type;
    std::string name;
    std::shared_ptr<void> value;
  };
  mutable std::mutex states_mutex;
  std::vector<StateEntry> states;

  std::vector<Plugin> plugins;  // fixed once built
  // These two lists are filled in Builder::build, read without a lock and cleared in shutdown;
  // handlers added later for one window go to per_window_handlers.
  std::vector<WindowEventHandler> window_handlers;
  std::vector<MenuEventHandler> menu_handlers;

  mutable std::mutex handlers_mutex;
  std::map<std::string, std::vector<WindowEventHandler>, std::less<>> per_window_handlers;

  mutable std::mutex listeners_mutex;
  // Window label, then event name, then the ids of its listeners. emit_text reads it to tell
  // whether anyone listens.
  std::map<std::string, std::map<std::string, std::set<std::uint32_t>>, std::less<>> listeners;
  // One count for all windows, guarded by listeners_mutex like the map.
  std::uint32_t next_listener_id = 1;

  std::map<std::string, WebviewHooks, std::less<>> hooks;  // main thread only
  AssetHandler assets;

  std::atomic<bool> shut_down{false};

  // The handles made from the result keep the core alive. The panic is for a call that comes when
  // no owner is left.
  std::shared_ptr<AppCore> shared() const {
    auto s = self.lock();
    if (!s) panic("the application is gone");
    return s;
  }

  // Runs `f(backend)` on the main thread and hands back its result.
  template <class R, class F>
  R on_main(F&& f) {
    // On the main thread the call runs in place; posting it and then waiting would block the very
    // loop that has to run it.
    if (backend->is_main_thread()) return f(*backend);
    auto [tx, rx] = make_oneshot<R>();
    auto sender = std::make_shared<OneShotSender<R>>(std::move(tx));
    bool posted = backend->post(
        [sender, f = std::forward<F>(f), this]() mutable { sender->send(f(*backend)); });
    // R must be a Result with a text as its error, since a loop that is not running is reported
    // this way. That is why get_window and window_labels wrap their plain answers in a Result.
    if (!posted) return R(std::unexpected(std::string("the event loop is not running")));
    sender.reset();  // the loop owns it now: a request dropped unrun ends the wait
    auto value = rx.wait();
    if (!value)
      return R(std::unexpected(std::string("the event loop ended before the request ran")));
    return std::move(*value);
  }

  // BackendSink
  void on_window_event(const WindowEvent& event) override;
  // True lets the window close; false means a handler prevented it.
  bool on_close_requested(const std::string& label) override;
  void on_invoke(InvokeMessage message) override;
  void on_page_load_started(const std::string& label, const std::string& url) override;
  void on_page_load_finished(const std::string& label) override;
  void on_menu_event(const std::string& item_id) override;
  bool on_navigation(const std::string& label, const std::string& url) override;
  void on_new_window(const std::string& label, const std::string& url) override;
  bool on_download(const std::string& label, const std::string& url) override;
  PermissionAnswer on_permission_request(const std::string& label, PermissionKind kind) override;
  AssetResponse on_app_request(const std::string& uri) override;
  void on_drag_drop(const std::string& label, const DragDropEvent& event) override;
  // The pointer leads into `hooks` and ends with the entry, so a hook that may replace or erase it
  // has to be copied before it is called.
  const WebviewHooks* hooks_for(const std::string& label) const {
    auto found = hooks.find(label);
    return found == hooks.end() ? nullptr : &found->second;
  }

  void handle_event_command(const std::string& command, const nlohmann::json& args,
                            const std::string& label, const Responder& responder);
  void handle_drag_command(const std::string& command, const nlohmann::json& args,
                           const std::string& label, const Responder& responder);
  void shutdown();
};

namespace {

// "plugin:<plugin>|<command>" → (plugin, command).
std::optional<std::pair<std::string, std::string>> split_command(std::string_view text) {
  // Cuts at the first bar: "plugin:event|listen" gives ("event", "listen"), and a second bar stays
  // in the command. An empty plugin or command gives no value.
  constexpr std::string_view kPrefix = "plugin:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  auto bar = text.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == text.size()) return std::nullopt;
  return std::pair{std::string(text.substr(0, bar)), std::string(text.substr(bar + 1))};
}

// Compares ASCII ranges by hand, so the result does not depend on the locale and bytes outside
// ASCII are refused.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The checks run in order: invoke key, form of the name, permission, arguments. Each one that
// fails rejects and returns, so neither a plugin nor the argument parser sees a call that was not
// allowed.
void AppCore::on_invoke(InvokeMessage message) {
  Responder responder(std::move(message.reply));
  const std::string& full = message.command;
  if (!invoke_key_matches(invoke_key, message.key)) {
    responder.reject("invalid invoke key");
    return;
  }
  auto parts = split_command(full);
  if (!parts) {
    responder.reject(command_not_found(full));
    return;
  }
  const auto& [plugin_name, command] = *parts;

  // The page's origin as the shell knows it; a page whose own location disagrees (a message
  // that crossed a navigation) has no usable origin and is refused.
  Caller caller{message.label, std::nullopt};
  auto native = parse_origin(message.native_url);
  auto page = parse_origin(message.page_url);
  // Both addresses must parse and be equal. Otherwise the origin stays empty, which matches no
  // grant, and the permission check below refuses the call.
  if (native && page && *native == *page) caller.origin = native;
  {
    // The lock ends before the command runs, so a command may itself call App::add_capability,
    // which takes the same mutex.
    std::lock_guard lock(acl_mutex);
    if (!tables.resolved.is_allowed(full, caller)) {
      responder.reject(command_not_allowed(command));
      return;
    }
  }

  nlohmann::json args = nlohmann::json::object();
  // Empty text counts as no arguments and stays {}. With exceptions off, broken JSON comes back as
  // a discarded value; valid JSON that is not an object, such as [1] or null, is refused too.
  if (!message.args_json.empty()) {
    args = nlohmann::json::parse(message.args_json, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded() || !args.is_object()) {
      responder.reject(fmt::format("invalid arguments for command {}: expected one JSON object",
                                   shown_name(command)));
      return;
    }
  }

  // "event" and "drag" are served here before the plugin list is searched, so the dispatcher of a
  // plugin with either name gets no calls.
  if (plugin_name == "event") {
    handle_event_command(command, args, message.label, responder);
    return;
  }
  if (plugin_name == "drag") {
    handle_drag_command(command, args, message.label, responder);
    return;
  }
  const Plugin* plugin = nullptr;
  // Plugins without a dispatcher are passed over, and the search runs to the end: of several with
  // the same name, the last one gets the call.
  for (const auto& p : plugins) {
    if (p.name == plugin_name && p.dispatcher) plugin = &p;
  }
  if (plugin == nullptr) {
    responder.reject(command_not_found(command));
    return;
  }
  // The invocation gets a copy of the responder, so this one can still reject when the dispatcher
  // throws or returns false. If the command answered first, that rejection does nothing.
  Invocation invocation{command, std::move(args), Webview(shared(), message.label), responder};
  bool handled = false;
  try {
    handled = plugin->dispatcher(invocation);
  } catch (const std::exception& failure) {
    report_current_exception();
    responder.reject(failure.what());
    return;
  } catch (...) {
    report_current_exception();
    responder.reject("(no message)");
    return;
  }
  // False from the dispatcher means it does not know the command. True says nothing about an
  // answer, which may come later from a copy of the responder.
  if (!handled) responder.reject(command_not_found(command));
}

// The event name is checked before the command is looked at, so "listen" and "unlisten" share one
// check and an unknown command with a bad name gets the name error.
void AppCore::handle_event_command(const std::string& command, const nlohmann::json& args,
                                   const std::string& label, const Responder& responder) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || !valid_event_name(event->get<std::string>())) {
    responder.reject("invalid args `event` for command " + command +
                     ": expected an event name of letters, digits, '-', '/', ':' and '_'");
    return;
  }
  std::string name = event->get<std::string>();
  if (command == "listen") {
    std::uint32_t id;
    {
      std::lock_guard lock(listeners_mutex);
      id = next_listener_id++;
      // The block ends the lock before the answer is delivered, so `deliver` does not run under
      // listeners_mutex. The page receives the id and hands it back as `eventId` to unlisten.
      listeners[label][name].insert(id);
    }
    responder.resolve(nlohmann::json(id));
    return;
  }
  if (command == "unlisten") {
    auto id = args.find("eventId");
    // A negative number, a fraction or a string is refused here.
    if (id == args.end() || !id->is_number_unsigned()) {
      responder.reject("invalid args `eventId` for command unlisten: expected a listener id");
      return;
    }
    {
      std::lock_guard lock(listeners_mutex);
      auto window = listeners.find(label);
      if (window != listeners.end()) {
        auto ids = window->second.find(name);
        if (ids != window->second.end()) {
          ids->second.erase(id->get<std::uint32_t>());
          // An event whose last listener left is taken out of the map. An id, event or window that
          // is not known changes nothing, and the call still resolves with null.
          if (ids->second.empty()) window->second.erase(ids);
        }
      }
    }
    responder.resolve(nlohmann::json(nullptr));
    return;
  }
  responder.reject(command_not_found(command));
}

// The drag needs the pointer still held from the press that began it, so it starts on the main
// thread as soon as the call arrives; the page learns that it began, not where it ended.
void AppCore::handle_drag_command(const std::string& command, const nlohmann::json& args,
                                  const std::string& label, const Responder& responder) {
  if (command != "start_drag") {
    responder.reject(command_not_found(command));
    return;
  }
  auto request = parse_drag_out(args);
  if (!request) {
    responder.reject(request.error());
    return;
  }
  auto started = on_main<Result<void>>(
      [&label, &request](Backend& b) { return b.start_drag(label, *request); });
  // Covers a refusal by the backend as well as a loop that could not run the request; either way
  // the page gets the text.
  if (!started) {
    responder.reject(started.error());
    return;
  }
  responder.resolve(nlohmann::json(nullptr));
}

void AppCore::on_drag_drop(const std::string& label, const DragDropEvent& event) {
  App(shared()).emit_to(label, kDragDropEvent, drag_drop_payload(event));
}

// The listeners belonged to the page that is being replaced. If they stayed, emit_text would
// report listeners that no longer exist. The id count goes on, so the new page does not start
// again at 1.
void AppCore::on_page_load_started(const std::string& label, const std::string&) {
  std::lock_guard lock(listeners_mutex);
  listeners.erase(label);
}

// Handlers are copied under the lock and called without it, so a handler may register another
// through Window::on_window_event, which takes the same mutex.
void AppCore::on_window_event(const WindowEvent& event) {
  Window window(shared(), event.label);
  std::vector<WindowEventHandler> own;
  {
    std::lock_guard lock(handlers_mutex);
    auto found = per_window_handlers.find(event.label);
    if (found != per_window_handlers.end()) own = found->second;
    // Erased before the handlers run: `own` still receives the Destroyed event, while a new window
    // with the same label starts without old handlers.
    if (event.kind == WindowEvent::Kind::Destroyed && found != per_window_handlers.end())
      per_window_handlers.erase(found);
  }
  if (event.kind == WindowEvent::Kind::Destroyed) {
    std::lock_guard lock(listeners_mutex);
    listeners.erase(event.label);
  }
  if (event.kind == WindowEvent::Kind::Destroyed) hooks.erase(event.label);
  // The order is handlers for all windows, this window's own, then plugins. The null pointer
  // stands where on_close_requested passes its api, as these events cannot be prevented.
  for (const auto& handler : window_handlers) handler(window, event, nullptr);
  for (const auto& handler : own) handler(window, event, nullptr);
  for (const auto& plugin : plugins) {
    if (plugin.on_window_event) plugin.on_window_event(window, event);
  }
}

// All handlers share one `api`, so a single one is enough to keep the window open, and those after
// it still run. The window's own handlers stay registered, because the window may live on.
bool AppCore::on_close_requested(const std::string& label) {
  Window window(shared(), label);
  WindowEvent event{.label = label, .kind = WindowEvent::Kind::CloseRequested};
  CloseRequestApi api;
  std::vector<WindowEventHandler> own;
  {
    std::lock_guard lock(handlers_mutex);
    auto found = per_window_handlers.find(label);
    if (found != per_window_handlers.end()) own = found->second;
  }
  for (const auto& handler : window_handlers) handler(window, event, &api);
  for (const auto& handler : own) handler(window, event, &api);
  // Plugins learn of the request but get no `api`, so they cannot prevent the close through it.
  for (const auto& plugin : plugins) {
    if (plugin.on_window_event) plugin.on_window_event(window, event);
  }
  return !api.prevented;
}

void AppCore::on_menu_event(const std::string& item_id) {
  App app(shared());
  for (const auto& handler : menu_handlers) handler(app, item_id);
}

// A window without a navigation hook answers true; on_download follows the same rule.
bool AppCore::on_navigation(const std::string& label, const std::string& url) {
  const WebviewHooks* own = hooks_for(label);
  if (own == nullptr || !own->on_navigation) return true;
  return own->on_navigation(Window(shared(), label), url);
}

void AppCore::on_page_load_finished(const std::string& label) {
  const WebviewHooks* own = hooks_for(label);
  if (own == nullptr || !own->on_page_loaded) return;
  // A copy: the hook may change the window and with it the hooks.
  auto hook = own->on_page_loaded;
  hook(Window(shared(), label));
}

void AppCore::on_new_window(const std::string& label, const std::string& url) {
  const WebviewHooks* own = hooks_for(label);
  if (own != nullptr && own->on_new_window) own->on_new_window(Window(shared(), label), url);
}

bool AppCore::on_download(const std::string& label, const std::string& url) {
  const WebviewHooks* own = hooks_for(label);
  if (own == nullptr || !own->on_download) return true;
  return own->on_download(Window(shared(), label), url);
}

// A missing hook yields Default rather than a decision made here.
PermissionAnswer AppCore::on_permission_request(const std::string& label, PermissionKind kind) {
  const WebviewHooks* own = hooks_for(label);
  if (own == nullptr || !own->on_permission_request) return PermissionAnswer::Default;
  return own->on_permission_request(Window(shared(), label), kind);
}

// The 404 answers when no asset handler was given, and again after shutdown has cleared it.
AssetResponse AppCore::on_app_request(const std::string& uri) {
  if (assets) return assets(uri);
  return AssetResponse{.status = 404, .reason = "Not Found", .content_type = "text/plain"};
}

void AppCore::shutdown() {
  // The exchange lets one caller through, so a second call, say App::shutdown after run has ended,
  // returns at once.
  if (shut_down.exchange(true)) return;
  // Every running command is told first: its waits end at once and long work stops at its
  // next safe point. Then the window work still queued is answered (dropped unrun), and only
  // then are the threads waited for, for a bounded time: what still runs is named and left to
  // the process's end.
  if (runtime) runtime->request_stop();
  // A worker waiting in on_main needs this thread, which is about to wait for the workers.
  // Dropping the queued tasks destroys their senders and so ends those waits first.
  if (backend && backend->is_main_thread()) backend->drop_pending_tasks();
  if (runtime) {
    auto left = runtime->shutdown(kShutdownJoinLimit);
    if (!left.empty()) {
      log::warn(log::kLoggingTarget,
                "[desktop] still running at exit, left to the process's end: {}",
                fmt::join(left, ", "));
      // What still runs may reach the states and handlers: they stay until the process ends.
      if (backend) backend->drop_pending_tasks();
      return;
    }
  }
  // Takes away what the threads still posted between the first drop and their end, along with the
  // handles those tasks captured.
  if (backend) backend->drop_pending_tasks();
  // Handlers and states may hold application handles; dropping them here breaks the cycles.
  std::vector<StateEntry> old_states;
  {
    std::lock_guard lock(states_mutex);
    // Swapped out so that the values are not destroyed under the lock: a destructor that looks up
    // a state takes the same mutex. They go at the end of this function, after the handlers and
    // plugins have been cleared.
    old_states.swap(states);
  }
  {
    std::lock_guard lock(handlers_mutex);
    per_window_handlers.clear();
  }
  window_handlers.clear();
  menu_handlers.clear();
  plugins.clear();
  hooks.clear();
  assets = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Handles

Webview::Webview(std::shared_ptr<AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

App Webview::app() const { return App(core_); }

// A handle is the core plus a label, with no check that such a window exists. It can therefore
// outlive its window, and what a call then gives is up to the backend.
Window::Window(std::shared_ptr<AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

App Window::app() const { return App(core_); }

// R is whatever the backend call returns, and it has to be spelled out because on_main cannot
// deduce it from its argument.
template <class F>
auto Window::call(F&& f) const {
  using R = decltype(f(std::declval<Backend&>()));
  return core_->on_main<R>(std::forward<F>(f));
}

// `expr` is a Backend call that names the window as `label`. The lambda carries its own copy of
// the label, so the task does not depend on the handle it came from.
#define DIVER_WINDOW_CALL(expr) call([label = label_](Backend& b) { return b.expr; })

// From another thread each of these calls blocks until the main thread has run it, and a loop that
// has ended comes back as an error.
Result<void> Window::show() const { return DIVER_WINDOW_CALL(show(label)); }
Result<void> Window::hide() const { return DIVER_WINDOW_CALL(hide(label)); }
Result<void> Window::set_focus() const { return DIVER_WINDOW_CALL(set_focus(label)); }
Result<void> Window::minimize() const { return DIVER_WINDOW_CALL(minimize(label)); }
Result<void> Window::unminimize() const { return DIVER_WINDOW_CALL(unminimize(label)); }
Result<void> Window::maximize() const { return DIVER_WINDOW_CALL(maximize(label)); }
Result<void> Window::unmaximize() const { return DIVER_WINDOW_CALL(unmaximize(label)); }
Result<void> Window::close() const { return DIVER_WINDOW_CALL(close(label)); }
Result<void> Window::destroy() const { return DIVER_WINDOW_CALL(destroy(label)); }
Result<void> Window::reload() const { return DIVER_WINDOW_CALL(reload(label)); }
Result<bool> Window::is_visible() const { return DIVER_WINDOW_CALL(is_visible(label)); }
Result<bool> Window::is_minimized() const { return DIVER_WINDOW_CALL(is_minimized(label)); }
Result<bool> Window::is_maximized() const { return DIVER_WINDOW_CALL(is_maximized(label)); }
Result<bool> Window::is_fullscreen() const { return DIVER_WINDOW_CALL(is_fullscreen(label)); }
Result<bool> Window::is_focused() const { return DIVER_WINDOW_CALL(is_focused(label)); }
Result<bool> Window::is_decorated() const { return DIVER_WINDOW_CALL(is_decorated(label)); }
Result<PhysicalPosition> Window::outer_position() const {
  return DIVER_WINDOW_CALL(outer_position(label));
}
Result<PhysicalPosition> Window::inner_position() const {
  return DIVER_WINDOW_CALL(inner_position(label));
}
Result<PhysicalSize> Window::inner_size() const { return DIVER_WINDOW_CALL(inner_size(label)); }
Result<PhysicalSize> Window::outer_size() const { return DIVER_WINDOW_CALL(outer_size(label)); }
Result<double> Window::scale_factor() const { return DIVER_WINDOW_CALL(scale_factor(label)); }
Result<std::optional<Monitor>> Window::current_monitor() const {
  return DIVER_WINDOW_CALL(current_monitor(label));
}
Result<std::string> Window::url() const { return DIVER_WINDOW_CALL(url(label)); }
#undef DIVER_WINDOW_CALL

// The setters with an argument write the lambda out, since the macro captures nothing but the
// label.
Result<void> Window::set_fullscreen(bool on) const {
  return call([label = label_, on](Backend& b) { return b.set_fullscreen(label, on); });
}
Result<void> Window::set_always_on_top(bool on) const {
  return call([label = label_, on](Backend& b) { return b.set_always_on_top(label, on); });
}
Result<void> Window::set_decorations(bool on) const {
  return call([label = label_, on](Backend& b) { return b.set_decorations(label, on); });
}
Result<void> Window::set_skip_taskbar(bool on) const {
  return call([label = label_, on](Backend& b) { return b.set_skip_taskbar(label, on); });
}
Result<void> Window::set_resizable(bool on) const {
  return call([label = label_, on](Backend& b) { return b.set_resizable(label, on); });
}
Result<void> Window::set_focusable(bool on) const {
  return call([label = label_, on](Backend& b) { return b.set_focusable(label, on); });
}
// The title moves into the lambda, so the text belongs to the task while it waits in the queue;
// navigate and eval do the same.
Result<void> Window::set_title(std::string title) const {
  return call(
      [label = label_, title = std::move(title)](Backend& b) { return b.set_title(label, title); });
}
Result<void> Window::set_background_color(Rgba color) const {
  return call([label = label_, color](Backend& b) { return b.set_background_color(label, color); });
}
Result<void> Window::set_position(PhysicalPosition position) const {
  return call([label = label_, position](Backend& b) { return b.set_position(label, position); });
}
Result<void> Window::set_size(PhysicalSize inner_size) const {
  return call([label = label_, inner_size](Backend& b) { return b.set_size(label, inner_size); });
}
Result<void> Window::set_min_size(std::optional<PhysicalSize> size) const {
  return call([label = label_, size](Backend& b) { return b.set_min_size(label, size); });
}
Result<void> Window::set_zoom(double factor) const {
  return call([label = label_, factor](Backend& b) { return b.set_zoom(label, factor); });
}
// No label is passed here, nor for the primary monitor and the cursor, so the answer does not
// depend on which window is asked.
Result<std::vector<Monitor>> Window::available_monitors() const {
  return call([](Backend& b) { return b.monitors(); });
}
Result<std::optional<Monitor>> Window::primary_monitor() const {
  return call([](Backend& b) { return b.primary_monitor(); });
}
Result<PhysicalPosition> Window::cursor_position() const {
  return call([](Backend& b) { return b.cursor_position(); });
}
Result<PhysicalPosition> Window::held_press_position() const {
  return call([label = label_](Backend& b) { return b.held_press_position(label); });
}
Result<void> Window::navigate(std::string url) const {
  return call(
      [label = label_, url = std::move(url)](Backend& b) { return b.navigate(label, url); });
}
Result<void> Window::eval(std::string script) const {
  return call(
      [label = label_, script = std::move(script)](Backend& b) { return b.eval(label, script); });
}
Result<void> Window::popup_menu(Menu menu, std::optional<PhysicalPosition> position) const {
  return call([label = label_, menu = std::move(menu), position](Backend& b) {
    return b.popup_menu(label, menu, position);
  });
}

// Does not go through the main thread: the handler is added under the lock and the call returns.
// The window need not exist yet, and the list is dropped when it is destroyed.
void Window::on_window_event(WindowEventHandler handler) const {
  std::lock_guard lock(core_->handlers_mutex);
  core_->per_window_handlers[label_].push_back(std::move(handler));
}

// ---------------------------------------------------------------------------------------------
// App

bool App::manage_erased(std::type_index type, std::string_view name, std::shared_ptr<void> value,
                        bool fatal) const {
  {
    // One lock covers both the search and the insertion, so two threads cannot both add a state of
    // the same type.
    std::lock_guard lock(core_->states_mutex);
    bool present = false;
    for (const auto& entry : core_->states) present = present || entry.type == type;
    if (!present) {
      core_->states.push_back({type, std::string(name), std::move(value)});
      return true;
    }
  }
  // Reached when the type is already present; the first value stays and the new one is dropped.
  // The lock has been released by now.
  if (fatal) panic(fmt::format("state for type '{}' is already being managed", name));
  return false;
}

// The caller shares ownership, so a state it holds survives shutdown. Null means the type is not
// managed, which is also the answer once shutdown has emptied the list.
std::shared_ptr<void> App::find_state(std::type_index type) const {
  std::lock_guard lock(core_->states_mutex);
  for (const auto& entry : core_->states) {
    if (entry.type == type) return entry.value;
  }
  return nullptr;
}

std::string App::fmt_missing_state(std::string_view name) {
  return fmt::format("state for type '{}' is not managed", name);
}

std::vector<std::string> App::managed_state_names() const {
  std::lock_guard lock(core_->states_mutex);
  std::vector<std::string> names;
  for (const auto& entry : core_->states) names.push_back(entry.name);
  return names;
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& plugin : core_->plugins) names.push_back(plugin.name);
  return names;
}

// External addresses pass unchanged. For the app's own pages leading slashes go, so "index.html"
// and "//index.html" give the same address, and an empty value gives the origin with one slash.
std::string App::resolve_url(const WebviewUrl& url) {
  if (url.kind == WebviewUrl::Kind::External) return url.value;
  std::string_view path = url.value;
  while (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", app_origin().to_string(), path);
}

// The whole body runs as one main-thread task, so no other create_window can slip in between the
// label check and the creation.
Result<Window> App::create_window(WindowOptions options, WebviewHooks hooks) const {
  auto core = core_;
  return core_->on_main<Result<Window>>([core, options = std::move(options),
                                         hooks = std::move(hooks)](
                                            Backend& b) mutable -> Result<Window> {
    if (b.has_window(options.label))
      return std::unexpected(fmt::format("a window with label '{}' already exists", options.label));
    // The hooks are in place before the first load asks for them.
    core->hooks[options.label] = std::move(hooks);
    WebviewSetup setup{resolve_url(options.url), bridge_script(core->invoke_key), {}};
    // Pages that nothing grants anything never see the invoke key.
    setup.bridge_allow_list.push_back(app_origin().to_string() + "/*");
    {
      // The origins are read once, at creation: one that add_capability brings later is listed for
      // windows created after that. The lock is released before the backend creates the window.
      std::lock_guard lock(core->acl_mutex);
      for (const auto& capability : core->tables.capabilities) {
        for (const auto& origin : capability.remote_origins) {
          std::string pattern = origin.to_string() + "/*";
          if (std::ranges::find(setup.bridge_allow_list, pattern) == setup.bridge_allow_list.end())
            setup.bridge_allow_list.push_back(std::move(pattern));
        }
      }
    }
    // The hooks went in before the window existed, so a failure has to take them out again;
    // otherwise the label would keep hooks without a window.
    if (auto created = b.create_window(options, setup); !created) {
      core->hooks.erase(options.label);
      return std::unexpected(created.error());
    }
    Window window(core, options.label);
    // Plugins see the window on the main thread, before the caller of create_window gets it.
    for (const auto& plugin : core->plugins) {
      if (plugin.on_window_created) plugin.on_window_created(window);
    }
    return window;
  });
}

// The answer holds for the moment of the check, as the window may be gone by the time the handle
// is used. A loop that is not running also gives no window.
std::optional<Window> App::get_window(std::string_view label) const {
  std::string wanted(label);
  auto found = core_->on_main<Result<bool>>(
      [wanted](Backend& b) -> Result<bool> { return b.has_window(wanted); });
  if (!found || !*found) return std::nullopt;
  return Window(core_, wanted);
}

std::vector<std::string> App::window_labels() const {
  auto labels = core_->on_main<Result<std::vector<std::string>>>(
      [](Backend& b) -> Result<std::vector<std::string>> { return b.window_labels(); });
  return labels ? *labels : std::vector<std::string>{};
}

namespace {
// The event goes to the backend whether or not anyone listens; `delivered` records if the window
// had a listener for it at this moment.
void emit_text(const std::shared_ptr<AppCore>& core, std::string_view label, std::string_view event,
               std::string payload) {
  bool delivered = false;
  {
    std::lock_guard lock(core->listeners_mutex);
    auto window = core->listeners.find(label);
    if (window != core->listeners.end()) {
      // The inner map compares plain strings and needs a std::string as its key, whereas the outer
      // one can be searched with the view itself.
      auto ids = window->second.find(std::string(event));
      delivered = ids != window->second.end() && !ids->second.empty();
    }
  }
  EmittedEvent emitted{std::string(label), std::string(event), std::move(payload), delivered};
  Backend* backend = core->backend.get();
  // On the main thread the event is delivered before this returns. Other threads post it and go on
  // without waiting, and the task holds the core so that the backend is still there when it runs.
  if (backend->is_main_thread()) {
    backend->deliver_event(emitted);
  } else {
    backend->post([core, emitted = std::move(emitted)] { core->backend->deliver_event(emitted); });
  }
}
}  // namespace

void App::emit_to(std::string_view label, std::string_view event,
                  const nlohmann::json& payload) const {
  emit_text(core_, label, event, payload.dump());
}

void App::emit_to(std::string_view label, std::string_view event,
                  const nlohmann::ordered_json& payload) const {
  emit_text(core_, label, event, payload.dump());
}

// Works on the labels as they are now, so a window created during the loop may miss the event.
// Fetching them makes a thread other than the main one wait for the loop.
void App::emit_all(std::string_view event, const nlohmann::json& payload) const {
  for (const auto& label : window_labels()) emit_to(label, event, payload);
}

bool App::post_to_main(std::function<void()> task) const {
  return core_->backend->post(std::move(task));
}

bool App::on_main_thread() const { return core_->backend->is_main_thread(); }

// The grants and the capability list change under one lock. A capability that fails to resolve is
// not recorded, so its origins do not reach the allow lists that create_window builds.
std::expected<void, std::string> App::add_capability(const Capability& capability) const {
  std::lock_guard lock(core_->acl_mutex);
  auto added = core_->tables.resolved.add_capability(capability, core_->tables.manifests);
  if (added) core_->tables.capabilities.push_back(capability);
  return added;
}

// This and the next three return references into the core, which hold for as long as some handle
// keeps it alive.
const std::string& App::invoke_key() const { return core_->invoke_key; }
Runtime& App::runtime() const { return *core_->runtime; }
Clock& App::clock() const { return core_->backend->clock(); }
Backend& App::backend() const { return *core_->backend; }

void App::exit(int code) const { core_->backend->exit(code); }

// Must be called on the main thread, where the windows are released at the end. A setup that
// returns an error ends in a panic, not in an exit code.
int App::run(std::function<std::expected<void, std::string>(App&)> setup) const {
  App app(core_);
  int code = core_->backend->run_loop([app, setup = std::move(setup)]() mutable {
    auto done = setup(app);
    if (!done) {
      panic("Failed to setup app: error encountered during setup hook: " + done.error());
    }
  });
  // The exit hooks run before shutdown, which clears the plugin list and the states, so a hook can
  // still use both.
  for (const auto& plugin : core_->plugins) {
    if (plugin.on_exit) plugin.on_exit(app);
  }
  // The windows go at once, whatever the rest of the end waits for.
  core_->backend->hide_windows();
  core_->shutdown();
  // Still on the main thread: other threads may hold the last handles of the application.
  core_->backend->release_windows();
  return code;
}

// Has no effect once run has finished, because run shuts the core down itself.
void App::shutdown() const { core_->shutdown(); }

// ---------------------------------------------------------------------------------------------
// Builder

Builder::Builder() : invoke_key_(generate_invoke_key()) {}

// The order of these calls counts: plugins are set up, told of window events and ended in the
// order they were added.
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_handlers_.push_back(std::move(handler));
  return *this;
}

Builder& Builder::on_menu_event(MenuEventHandler handler) {
  menu_handlers_.push_back(std::move(handler));
  return *this;
}

// There is one asset handler, so a later call replaces the earlier one, unlike the event handlers,
// which add up.
Builder& Builder::serve_assets(AssetHandler handler) {
  assets_ = std::move(handler);
  return *this;
}

Builder& Builder::runtime_options(Runtime::Options options) {
  runtime_options_ = options;
  return *this;
}

// A second state of the same type panics. No lock is taken, as the list belongs to the builder
// until build hands it to the core.
void Builder::add_state(std::type_index type, std::string_view name, std::shared_ptr<void> value) {
  for (const auto& entry : states_) {
    if (entry.type == type)
      panic(fmt::format("state for type '{}' is already being managed", name));
  }
  states_.push_back({type, std::string(name), std::move(value)});
}

// Moves the builder's plugins, states and handlers into the core, so a builder serves for one
// build. The backend must not be null, as it is used at once.
std::expected<App, BuildStop> Builder::build(std::unique_ptr<Backend> backend,
                                             PermissionTables permissions) {
  auto core = std::make_shared<AppCore>();
  core->self = core;
  core->backend = std::move(backend);
  // The backend gets a plain pointer to the core that owns it; a shared one would form a cycle.
  // `self` is set first, because the sink's methods call shared().
  core->backend->set_sink(core.get());
  core->runtime = std::make_unique<Runtime>(runtime_options_);
  core->invoke_key = invoke_key_;
  core->tables = std::move(permissions);
  for (auto& entry : states_)
    core->states.push_back({entry.type, entry.name, std::move(entry.value)});
  states_.clear();
  core->plugins = std::move(plugins_);
  core->window_handlers = std::move(window_handlers_);
  core->menu_handlers = std::move(menu_handlers_);
  core->assets = std::move(assets_);

  App app(core);
  // Setups run after the states, tables and handlers are in place, so a plugin can look up the
  // states given to the builder.
  for (const auto& plugin : core->plugins) {
    if (!plugin.setup) continue;
    auto done = plugin.setup(app);
    if (!done) {
      // The first failure ends the build: later plugins are not set up and no exit hook runs.
      // Shutdown stops the runtime and breaks the cycles of handles that earlier setups may have
      // stored.
      core->shutdown();
      return std::unexpected(done.error());
    }
  }
  return app;
}

}  // namespace diver::shell
