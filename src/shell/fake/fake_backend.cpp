/*
 * Stands in for a window system in memory: windows, monitors and the cursor are plain data,
 * requests are recorded, and the shell hears back through `sink_`. `data_mutex_` guards the
 * windows, records and settings; `loop_mutex_` guards the task queue and the loop's end. The sink
 * and queued tasks are called with neither lock held, so they may call back into the backend.
 * Focus, move and resize events wait in the queue until pump() or run_loop() takes them, while
 * page loads and destruction reach the sink before the call returns.
 */
#include "shell/fake/fake_backend.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "shell/window_icon.h"

namespace diver::shell {

namespace {

std::string missing(std::string_view label) {
  return fmt::format("window '{}' does not exist", label);
}

// The key the shell wrote into a bridge script ("var key = \"…\";").
std::string key_from_script(const std::string& script) {
  // The text up to the next quote is taken as it stands, without unescaping: `var key = "abc";`
  // gives abc. A script without the marker or the closing quote gives an empty key.
  constexpr std::string_view kMarker = "var key = \"";
  auto at = script.find(kMarker);
  if (at == std::string::npos) return {};
  at += kMarker.size();
  auto end = script.find('"', at);
  return end == std::string::npos ? std::string() : script.substr(at, end - at);
}

}  // namespace

// The constructing thread counts as the main thread until run_loop() is entered. The work area is
// 40 pixels shorter than the monitor, so centering in one or the other gives different positions.
FakeBackend::FakeBackend() : main_thread_(std::this_thread::get_id()) {
  monitors_.push_back(Monitor{.name = "FAKE-1",
                              .position = {0, 0},
                              .size = {1920, 1080},
                              .work_area_position = {0, 0},
                              .work_area_size = {1920, 1040},
                              .scale_factor = 1.0});
}

FakeBackend::~FakeBackend() = default;

void FakeBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(data_mutex_);
  monitors_ = std::move(monitors);
}

void FakeBackend::set_cursor(PhysicalPosition position) {
  std::lock_guard lock(data_mutex_);
  cursor_ = position;
}

// An unknown label is ignored. Clearing the position makes held_press_position() report that the
// button is not held.
void FakeBackend::set_held_press(std::string_view label, std::optional<PhysicalPosition> position) {
  std::lock_guard lock(data_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.held_press = position;
}

void FakeBackend::set_prefers_dark(bool dark) {
  std::lock_guard lock(data_mutex_);
  prefers_dark_ = dark;
}

// `operation` is the text a method passes to failure(), such as "set_title". The error is returned
// by each later call of that operation until nullopt removes it.
void FakeBackend::set_failure(const std::string& operation, std::optional<std::string> error) {
  std::lock_guard lock(data_mutex_);
  if (error) {
    failures_[operation] = *error;
  } else {
    failures_.erase(operation);
  }
}

std::optional<FakeBackend::FakeWindow> FakeBackend::window(std::string_view label) const {
  std::lock_guard lock(data_mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  // Works on a copy, so the caller can read it without the lock. The icons are derived here at
  // each call and not written back, which keeps them in step with a default icon changed later.
  FakeWindow window = found->second;
  // Without an overlay the default sizes are shown unchanged. With an overlay but no default icon
  // there is nothing to mark, so the overlay stands alone; with both, each default size gets the
  // mark.
  if (!window.overlay_icon) {
    window.icons = default_window_icon_;
  } else if (default_window_icon_.empty()) {
    window.icons = {*window.overlay_icon};
  } else {
    for (const IconImage& icon : default_window_icon_)
      window.icons.push_back(mark_icon(icon, *window.overlay_icon));
  }
  return window;
}

std::vector<IconImage> FakeBackend::default_window_icon() const {
  std::lock_guard lock(data_mutex_);
  return default_window_icon_;
}

void FakeBackend::set_default_window_icon(std::vector<IconImage> sizes) {
  std::lock_guard lock(data_mutex_);
  default_window_icon_ = std::move(sizes);
}

std::vector<FakeBackend::Navigation> FakeBackend::navigations() const {
  std::lock_guard lock(data_mutex_);
  return navigations_;
}

std::vector<FakeBackend::Script> FakeBackend::scripts() const {
  std::lock_guard lock(data_mutex_);
  return scripts_;
}

std::vector<EmittedEvent> FakeBackend::events() const {
  std::lock_guard lock(data_mutex_);
  return events_;
}

std::vector<FakeBackend::PoppedMenu> FakeBackend::menus() const {
  std::lock_guard lock(data_mutex_);
  return menus_;
}

std::vector<FakeBackend::OverlayRequest> FakeBackend::overlay_requests() const {
  std::lock_guard lock(data_mutex_);
  return overlay_requests_;
}

std::vector<FakeBackend::StartedDrag> FakeBackend::started_drags() const {
  std::lock_guard lock(data_mutex_);
  return started_drags_;
}

// Empties the records alone; windows, injected failures and settings stay as they are.
void FakeBackend::clear_records() {
  std::lock_guard lock(data_mutex_);
  navigations_.clear();
  scripts_.clear();
  events_.clear();
  menus_.clear();
  overlay_requests_.clear();
  started_drags_.clear();
}

// Takes the same question to the sink as close(), but skips the injected "close" failure. False
// means there is no such window, the sink refused, or destroy() failed.
bool FakeBackend::user_close(const std::string& label) {
  if (!has_window(label)) return false;
  if (!sink_->on_close_requested(label)) return false;
  return destroy(label).has_value();
}

void FakeBackend::click_menu_item(const std::string& item_id) { sink_->on_menu_event(item_id); }

// Delivered later from the queue, even when called on the main thread.
void FakeBackend::raise_window_event(WindowEvent event) { queue_event(std::move(event)); }

bool FakeBackend::drag_from_outside(const std::string& label, const DragDropEvent& event) {
  {
    // The window pointer is valid only under this lock, which has to end before the sink is called
    // because a handler may lock it again.
    std::lock_guard lock(data_mutex_);
    const FakeWindow* window = find(label);
    if (window == nullptr || !window->options.drag_drop_enabled) return false;
  }
  sink_->on_drag_drop(label, event);
  return true;
}

bool FakeBackend::page_navigates(const std::string& label, const std::string& url) {
  // The sink decides first, and a refusal leaves the window's URL untouched. A load started by
  // navigate() skips this question.
  if (!sink_->on_navigation(label, url)) return false;
  {
    std::lock_guard lock(data_mutex_);
    FakeWindow* window = find(label);
    // Looked up after the sink has answered, since the window may have been destroyed meanwhile.
    if (window == nullptr) return false;
    window->url = url;
    // The page's own navigation replaces a load still held back, so a later commit_load() finds
    // nothing to commit.
    window->pending_url.reset();
  }
  // Only the start is reported; the end of the load comes from page_finishes_load().
  sink_->on_page_load_started(label, url);
  return true;
}

void FakeBackend::page_finishes_load(const std::string& label) {
  sink_->on_page_load_finished(label);
}

void FakeBackend::page_opens_window(const std::string& label, const std::string& url) {
  sink_->on_new_window(label, url);
}

bool FakeBackend::page_downloads(const std::string& label, const std::string& url) {
  return sink_->on_download(label, url);
}

PermissionAnswer FakeBackend::page_requests_permission(const std::string& label,
                                                       PermissionKind kind) {
  return sink_->on_permission_request(label, kind);
}

AssetResponse FakeBackend::fetch(const std::string& uri) { return sink_->on_app_request(uri); }

OneShotReceiver<std::expected<std::string, std::string>> FakeBackend::invoke(
    const std::string& label, const std::string& command, const std::string& args_json,
    CallOptions options) {
  auto [tx, rx] = make_oneshot<std::expected<std::string, std::string>>();
  // post() takes a std::function, whose target must be copyable, so the reply callback shares the
  // sender instead of owning it.
  auto sender =
      std::make_shared<OneShotSender<std::expected<std::string, std::string>>>(std::move(tx));
  std::string url;
  std::string key;
  {
    std::lock_guard lock(data_mutex_);
    auto found = windows_.find(label);
    // For an unknown label the URL and key stay empty and the call is sent anyway, leaving the
    // refusal to the sink.
    if (found != windows_.end()) {
      url = found->second.url;
      key = key_from_script(found->second.bridge_script);
    }
  }
  // An option that is set replaces the matching value taken from the window, so a call can be made
  // with a differing URL or key.
  InvokeMessage message{
      .label = label,
      .native_url = options.native_url.value_or(url),
      .page_url = options.page_url.value_or(url),
      .key = options.key.value_or(key),
      .command = command,
      .args_json = args_json,
      .reply =
          [sender](std::expected<std::string, std::string> reply) {
            sender->send(std::move(reply));
          },
  };
  // On the main thread the sink runs before this returns; from another thread the call waits in
  // the queue. If the loop has ended, the refused task is destroyed together with the sender it
  // holds.
  post([this, message = std::move(message)]() mutable { sink_->on_invoke(std::move(message)); });
  // The move is written out because `rx` is a structured binding, which a return statement does
  // not move by itself.
  return std::move(rx);
}

// --- event loop ------------------------------------------------------------------------------

bool FakeBackend::post(std::function<void()> task) {
  {
    // One lock covers both the check and the push, so no task can enter the queue after it was
    // emptied for good.
    std::lock_guard lock(loop_mutex_);
    if (ended_) return false;
    if (std::this_thread::get_id() != main_thread_) {
      tasks_.push_back(std::move(task));
      loop_wake_.notify_all();
      return true;
    }
  }
  // On the main thread the task runs in place, ahead of whatever is queued. The lock is released
  // by now because the task may post again.
  task();
  return true;
}

bool FakeBackend::is_main_thread() const {
  std::lock_guard lock(loop_mutex_);
  return std::this_thread::get_id() == main_thread_;
}

// Unlike post(), this queues on the main thread too, so a handler does not run in the middle of
// the operation that raised the event. After the loop has ended the event is dropped.
void FakeBackend::queue_event(WindowEvent event) {
  std::lock_guard lock(loop_mutex_);
  if (ended_) return;
  tasks_.push_back([this, event = std::move(event)] { sink_->on_window_event(event); });
  loop_wake_.notify_all();
}

std::size_t FakeBackend::queued() const {
  std::lock_guard lock(loop_mutex_);
  return tasks_.size();
}

// Runs until the queue is empty, including tasks that the running ones add, and counts those as
// well. A task that keeps queueing another therefore keeps this from returning.
std::size_t FakeBackend::pump() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(loop_mutex_);
      // Checked before each task, since the previous one may have ended the loop.
      if (tasks_.empty() || ended_) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

bool FakeBackend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    // Tested before the deadline, so even a zero timeout runs the queue once and can succeed.
    if (done()) return true;
    std::unique_lock lock(loop_mutex_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The wait is cut into 5 ms slices because `done` may turn true through another thread's work
    // that queues nothing and so wakes nobody.
    loop_wake_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !tasks_.empty(); });
  }
}

int FakeBackend::run_loop(std::function<void()> on_ready) {
  {
    std::lock_guard lock(loop_mutex_);
    // The thread that runs the loop takes over as main thread; from here post() on the
    // constructing thread queues if it is a different one.
    main_thread_ = std::this_thread::get_id();
  }
  // Ends the loop on every way out, including an exception from `on_ready` or a task.
  struct EndGuard {
    FakeBackend* self;
    ~EndGuard() {
      std::deque<std::function<void()>> dropped;
      {
        std::lock_guard lock(self->loop_mutex_);
        self->ended_ = true;
        dropped.swap(self->tasks_);
      }
      // Dropping the tasks here (not under the lock) closes their reply channels.
    }
  } guard{this};
  // Runs before the first queued task. If it calls exit(), the loop below returns without running
  // any.
  on_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(loop_mutex_);
      loop_wake_.wait(lock, [&] { return exit_requested_ || !tasks_.empty(); });
      // An exit request goes ahead of tasks still waiting; the guard drops those.
      if (exit_requested_) return exit_code_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void FakeBackend::drop_pending_tasks() {
  // Declared outside the locked block so that the tasks are destroyed after the lock is released:
  // their destructors may post, which would lock the same mutex again.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(loop_mutex_);
    // The application is shutting down and nothing will run the queue again. Work a thread
    // still posts (or a dropped task's end sets off) would wait in it for good, holding the
    // handles it carries and with them the application that owns this backend.
    ended_ = true;
    dropped.swap(tasks_);
  }
}

void FakeBackend::exit(int code) {
  std::lock_guard lock(loop_mutex_);
  // The first request wins: exit(3) followed by exit(0) ends the loop with 3.
  if (exit_requested_) return;
  exit_requested_ = true;
  exit_code_ = code;
  loop_wake_.notify_all();
}

// --- windows ---------------------------------------------------------------------------------

Result<void> FakeBackend::failure(std::string_view operation) const {
  // Reads `failures_` without locking, so the caller must already hold `data_mutex_`.
  auto found = failures_.find(operation);
  if (found != failures_.end()) return std::unexpected(found->second);
  return {};
}

// The caller must hold `data_mutex_` and use the pointer only under it, because destroy() erases
// the entry.
FakeBackend::FakeWindow* FakeBackend::find(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

const FakeBackend::FakeWindow* FakeBackend::find(std::string_view label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

// Shared path of the simple setters. An injected failure is reported before a missing window, and
// in both cases `f` does not run. `f` runs under `data_mutex_`, so it must neither lock that again
// nor call the sink; callers queue their events afterwards.
template <class F>
Result<void> FakeBackend::mutate(std::string_view operation, std::string_view label, F&& f) {
  std::lock_guard lock(data_mutex_);
  if (auto failed = failure(operation); !failed) return failed;
  FakeWindow* window = find(label);
  if (window == nullptr) return std::unexpected(missing(label));
  f(*window);
  return {};
}

// The reading counterpart of mutate(), with the same order of checks. `f` may also read other
// guarded data such as the monitors, but must return a value, not a pointer that outlives the
// lock.
template <class T, class F>
Result<T> FakeBackend::query(std::string_view operation, std::string_view label, F&& f) const {
  std::lock_guard lock(data_mutex_);
  if (auto failed = failure(operation); !failed) return std::unexpected(failed.error());
  const FakeWindow* window = find(label);
  if (window == nullptr) return std::unexpected(missing(label));
  return f(*window);
}

const Monitor* FakeBackend::monitor_at(PhysicalPosition point) const {
  for (const auto& monitor : monitors_) {
    // The right and bottom edges are exclusive: a monitor at x 0 with width 1920 covers 0 to 1919,
    // and 1920 belongs to its neighbour. The casts keep the sums signed, which monitors at
    // negative coordinates need.
    if (point.x >= monitor.position.x &&
        point.x < monitor.position.x + static_cast<std::int32_t>(monitor.size.width) &&
        point.y >= monitor.position.y &&
        point.y < monitor.position.y + static_cast<std::int32_t>(monitor.size.height))
      return &monitor;
  }
  // A point outside every monitor counts as on the first one, so null means that there are no
  // monitors at all.
  return monitors_.empty() ? nullptr : &monitors_.front();
}

Result<void> FakeBackend::create_window(const WindowOptions& options, const WebviewSetup& webview) {
  // Events are collected under the data lock and queued after it is released.
  std::vector<WindowEvent> raised;
  {
    std::lock_guard lock(data_mutex_);
    if (auto failed = failure("create_window"); !failed) return failed;
    if (windows_.contains(options.label))
      return std::unexpected(fmt::format("a window with label '{}' already exists", options.label));
    FakeWindow window;
    window.options = options;
    window.url = webview.url;
    window.bridge_script = webview.bridge_script;
    window.bridge_allow_list = webview.bridge_allow_list;
    window.title = options.title;
    window.background = options.background_color;
    window.visible = options.visible;
    window.maximized = options.maximized;
    window.fullscreen = options.fullscreen;
    window.always_on_top = options.always_on_top;
    window.decorations = options.decorations;
    window.skip_taskbar = options.skip_taskbar;
    window.resizable = options.resizable;
    window.focusable = options.focusable;
    const Monitor* monitor = monitors_.empty() ? nullptr : &monitors_.front();
    double scale = monitor ? monitor->scale_factor : 1.0;
    // Option sizes are scaled by the first monitor's factor and rounded: 800 at a factor of 1.5
    // becomes 1200 pixels. Without monitors the factor is 1.
    window.size = {static_cast<std::uint32_t>(std::lround(options.width * scale)),
                   static_cast<std::uint32_t>(std::lround(options.height * scale))};
    // The minimum counts only when both sides are given; one alone is ignored.
    if (options.min_width && options.min_height)
      window.min_size =
          PhysicalSize{static_cast<std::uint32_t>(std::lround(*options.min_width * scale)),
                       static_cast<std::uint32_t>(std::lround(*options.min_height * scale))};
    // A given position wins over centering and is taken unscaled.
    if (options.position) {
      window.position = *options.position;
    } else if (options.center && monitor) {
      // On the initial monitor an 800 by 600 window lands at x (1920 - 800) / 2 = 560 and y (1040
      // - 600) / 2 = 220. The signed casts let a window larger than the work area start left of it
      // or above it: a width of 2000 gives -40.
      window.position = {monitor->work_area_position.x +
                             (static_cast<std::int32_t>(monitor->work_area_size.width) -
                              static_cast<std::int32_t>(window.size.width)) /
                                 2,
                         monitor->work_area_position.y +
                             (static_cast<std::int32_t>(monitor->work_area_size.height) -
                              static_cast<std::int32_t>(window.size.height)) /
                                 2};
    }
    // Keeps at most one window focused here. The old window's Unfocused is collected before the
    // new one's Focused, and the queue preserves that order. The new window is not in the map yet,
    // so the loop meets only the others.
    if (options.visible && options.focused && options.focusable) {
      for (auto& [other_label, other] : windows_) {
        if (other.focused)
          raised.push_back({.label = other_label, .kind = WindowEvent::Kind::Unfocused});
        other.focused = false;
      }
      window.focused = true;
      raised.push_back({.label = options.label, .kind = WindowEvent::Kind::Focused});
    }
    windows_.emplace(options.label, std::move(window));
  }
  for (auto& event : raised) queue_event(std::move(event));
  return {};
}

bool FakeBackend::has_window(std::string_view label) const {
  std::lock_guard lock(data_mutex_);
  return windows_.contains(label);
}

std::vector<std::string> FakeBackend::window_labels() const {
  std::lock_guard lock(data_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

Result<void> FakeBackend::close(std::string_view label) {
  {
    std::lock_guard lock(data_mutex_);
    if (auto failed = failure("close"); !failed) return failed;
    if (!windows_.contains(label)) return std::unexpected(missing(label));
  }
  std::string owned(label);
  // A refusal by the sink leaves the window open and still counts as success: the request was
  // made. destroy() repeats the lookup, as the handler may have removed the window.
  if (sink_->on_close_requested(owned)) return destroy(owned);
  return {};
}

// Does not ask the sink for permission. The Destroyed event is sent directly, not queued, and the
// window is already gone from the map when the handler runs.
Result<void> FakeBackend::destroy(std::string_view label) {
  {
    std::lock_guard lock(data_mutex_);
    if (auto failed = failure("destroy"); !failed) return failed;
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(missing(label));
    windows_.erase(found);
  }
  sink_->on_window_event(
      WindowEvent{.label = std::string(label), .kind = WindowEvent::Kind::Destroyed});
  return {};
}

Result<void> FakeBackend::show(std::string_view label) {
  return mutate("show", label, [](FakeWindow& w) { w.visible = true; });
}

Result<void> FakeBackend::hide(std::string_view label) {
  return mutate("hide", label, [](FakeWindow& w) { w.visible = false; });
}

Result<void> FakeBackend::set_focus(std::string_view label) {
  std::vector<WindowEvent> raised;
  {
    std::lock_guard lock(data_mutex_);
    if (auto failed = failure("set_focus"); !failed) return failed;
    FakeWindow* window = find(label);
    if (window == nullptr) return std::unexpected(missing(label));
    // A hidden or unfocusable window keeps its state, and one already focused raises nothing. All
    // three count as success.
    if (!window->focusable || !window->visible || window->focused) return {};
    for (auto& [other_label, other] : windows_) {
      if (other.focused)
        raised.push_back({.label = other_label, .kind = WindowEvent::Kind::Unfocused});
      other.focused = false;
    }
    window->focused = true;
    raised.push_back({.label = std::string(label), .kind = WindowEvent::Kind::Focused});
  }
  for (auto& event : raised) queue_event(std::move(event));
  return {};
}

Result<void> FakeBackend::minimize(std::string_view label) {
  return mutate("minimize", label, [](FakeWindow& w) {
    w.minimized = true;
    // Focus is cleared without an event, and unminimize() does not give it back.
    w.focused = false;
  });
}

Result<void> FakeBackend::unminimize(std::string_view label) {
  return mutate("unminimize", label, [](FakeWindow& w) { w.minimized = false; });
}

Result<void> FakeBackend::maximize(std::string_view label) {
  return mutate("maximize", label, [](FakeWindow& w) { w.maximized = true; });
}

Result<void> FakeBackend::unmaximize(std::string_view label) {
  return mutate("unmaximize", label, [](FakeWindow& w) { w.maximized = false; });
}

Result<void> FakeBackend::set_fullscreen(std::string_view label, bool on) {
  return mutate("set_fullscreen", label, [on](FakeWindow& w) { w.fullscreen = on; });
}

Result<void> FakeBackend::set_always_on_top(std::string_view label, bool on) {
  return mutate("set_always_on_top", label, [on](FakeWindow& w) { w.always_on_top = on; });
}

Result<void> FakeBackend::set_decorations(std::string_view label, bool on) {
  return mutate("set_decorations", label, [on](FakeWindow& w) { w.decorations = on; });
}

Result<void> FakeBackend::set_skip_taskbar(std::string_view label, bool on) {
  return mutate("set_skip_taskbar", label, [on](FakeWindow& w) { w.skip_taskbar = on; });
}

Result<void> FakeBackend::set_resizable(std::string_view label, bool on) {
  return mutate("set_resizable", label, [on](FakeWindow& w) { w.resizable = on; });
}

Result<void> FakeBackend::set_focusable(std::string_view label, bool on) {
  return mutate("set_focusable", label, [on](FakeWindow& w) { w.focusable = on; });
}

Result<void> FakeBackend::set_title(std::string_view label, std::string_view title) {
  return mutate("set_title", label, [title](FakeWindow& w) { w.title = std::string(title); });
}

Result<void> FakeBackend::set_background_color(std::string_view label, Rgba color) {
  return mutate("set_background_color", label, [color](FakeWindow& w) { w.background = color; });
}

Result<void> FakeBackend::set_position(std::string_view label, PhysicalPosition position) {
  bool moved = false;
  auto done = mutate("set_position", label, [&](FakeWindow& w) {
    // Compared before the assignment, so setting the same position again raises no event. After a
    // failed mutate() the flag is still false.
    moved = !(w.position == position);
    w.position = position;
  });
  if (done && moved)
    queue_event(
        {.label = std::string(label), .kind = WindowEvent::Kind::Moved, .position = position});
  return done;
}

// Follows set_position(): an event is queued only for a real change. The size is stored as given,
// without applying `min_size`.
Result<void> FakeBackend::set_size(std::string_view label, PhysicalSize inner_size) {
  bool resized = false;
  auto done = mutate("set_size", label, [&](FakeWindow& w) {
    resized = !(w.size == inner_size);
    w.size = inner_size;
  });
  if (done && resized)
    queue_event(
        {.label = std::string(label), .kind = WindowEvent::Kind::Resized, .size = inner_size});
  return done;
}

Result<void> FakeBackend::set_min_size(std::string_view label, std::optional<PhysicalSize> size) {
  return mutate("set_min_size", label, [size](FakeWindow& w) { w.min_size = size; });
}

Result<void> FakeBackend::set_zoom(std::string_view label, double factor) {
  return mutate("set_zoom", label, [factor](FakeWindow& w) { w.zoom = factor; });
}

Result<void> FakeBackend::set_overlay_icon(std::string_view label,
                                           const std::optional<IconImage>& overlay) {
  return mutate("set_overlay_icon", label, [&](FakeWindow& w) {
    w.overlay_icon = overlay;
    // Each request is recorded, even one that repeats the current overlay or clears it. mutate()
    // already holds the lock that guards this list.
    overlay_requests_.push_back({std::string(label), overlay});
  });
}

Result<bool> FakeBackend::is_visible(std::string_view label) const {
  return query<bool>("is_visible", label, [](const FakeWindow& w) { return w.visible; });
}

Result<bool> FakeBackend::is_minimized(std::string_view label) const {
  return query<bool>("is_minimized", label, [](const FakeWindow& w) { return w.minimized; });
}

Result<bool> FakeBackend::is_maximized(std::string_view label) const {
  return query<bool>("is_maximized", label, [](const FakeWindow& w) { return w.maximized; });
}

Result<bool> FakeBackend::is_fullscreen(std::string_view label) const {
  return query<bool>("is_fullscreen", label, [](const FakeWindow& w) { return w.fullscreen; });
}

Result<bool> FakeBackend::is_focused(std::string_view label) const {
  return query<bool>("is_focused", label, [](const FakeWindow& w) { return w.focused; });
}

Result<bool> FakeBackend::is_decorated(std::string_view label) const {
  return query<bool>("is_decorated", label, [](const FakeWindow& w) { return w.decorations; });
}

Result<PhysicalPosition> FakeBackend::outer_position(std::string_view label) const {
  return query<PhysicalPosition>("outer_position", label,
                                 [](const FakeWindow& w) { return w.position; });
}

// These windows have no frame, so the inner and outer positions are the same, as are the two
// sizes.
Result<PhysicalPosition> FakeBackend::inner_position(std::string_view label) const {
  return query<PhysicalPosition>("inner_position", label,
                                 [](const FakeWindow& w) { return w.position; });
}

Result<PhysicalSize> FakeBackend::inner_size(std::string_view label) const {
  return query<PhysicalSize>("inner_size", label, [](const FakeWindow& w) { return w.size; });
}

Result<PhysicalSize> FakeBackend::outer_size(std::string_view label) const {
  return query<PhysicalSize>("outer_size", label, [](const FakeWindow& w) { return w.size; });
}

Result<double> FakeBackend::scale_factor(std::string_view label) const {
  return query<double>("scale_factor", label, [this](const FakeWindow& w) {
    // The monitor under the window's top left corner decides, even if the larger part of the
    // window lies on another. Moving the window can therefore change the factor, while its stored
    // size stays.
    const Monitor* monitor = monitor_at(w.position);
    return monitor ? monitor->scale_factor : 1.0;
  });
}

Result<std::optional<Monitor>> FakeBackend::current_monitor(std::string_view label) const {
  return query<std::optional<Monitor>>("current_monitor", label,
                                       [this](const FakeWindow& w) -> std::optional<Monitor> {
                                         // Copied out because the pointer is valid only under the
                                         // lock. The result is empty only when there are no
                                         // monitors, since monitor_at() falls back to the first.
                                         const Monitor* monitor = monitor_at(w.position);
                                         if (!monitor) return std::nullopt;
                                         return *monitor;
                                       });
}

Result<std::vector<Monitor>> FakeBackend::monitors() const {
  std::lock_guard lock(data_mutex_);
  if (auto failed = failure("monitors"); !failed) return std::unexpected(failed.error());
  return monitors_;
}

Result<std::optional<Monitor>> FakeBackend::primary_monitor() const {
  std::lock_guard lock(data_mutex_);
  if (auto failed = failure("primary_monitor"); !failed) return std::unexpected(failed.error());
  // The first monitor in the list is the primary one. An empty list is a success without a value,
  // not an error.
  if (monitors_.empty()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_.front());
}

Result<PhysicalPosition> FakeBackend::cursor_position() const {
  std::lock_guard lock(data_mutex_);
  if (auto failed = failure("cursor_position"); !failed) return std::unexpected(failed.error());
  return cursor_;
}

Result<PhysicalPosition> FakeBackend::held_press_position(std::string_view label) const {
  auto press = query<std::optional<PhysicalPosition>>(
      "held_press_position", label, [](const FakeWindow& w) { return w.held_press; });
  // Two layers are unwrapped: the outer error is an injected failure or a missing window, while an
  // empty inner value means that no press is held and becomes an error of its own.
  if (!press) return std::unexpected(press.error());
  if (!*press) return std::unexpected(std::string("the primary button is not held"));
  return **press;
}

Result<bool> FakeBackend::system_prefers_dark() const {
  std::lock_guard lock(data_mutex_);
  if (auto failed = failure("system_prefers_dark"); !failed) return std::unexpected(failed.error());
  return prefers_dark_;
}

Result<void> FakeBackend::navigate(std::string_view label, std::string_view url) {
  {
    std::lock_guard lock(data_mutex_);
    if (auto failed = failure("navigate"); !failed) return failed;
    FakeWindow* window = find(label);
    if (window == nullptr) return std::unexpected(missing(label));
    // Recorded before the hold is considered, so navigations() also lists loads that are never
    // committed.
    navigations_.push_back({std::string(label), std::string(url)});
    // While loads are held, url() keeps giving the old page and the sink hears nothing until
    // commit_load(). A second held navigation replaces the first.
    if (hold_loads_) {
      window->pending_url = std::string(url);
      return {};
    }
    window->url = std::string(url);
    window->pending_url.reset();
  }
  sink_->on_page_load_started(std::string(label), std::string(url));
  return {};
}

// Turning the hold off does not commit loads already waiting; each still needs commit_load().
void FakeBackend::hold_loads(bool hold) {
  std::lock_guard lock(data_mutex_);
  hold_loads_ = hold;
}

bool FakeBackend::commit_load(const std::string& label) {
  std::string url;
  {
    std::lock_guard lock(data_mutex_);
    FakeWindow* window = find(label);
    if (window == nullptr || !window->pending_url) return false;
    // Taking the URL empties the slot, so a second commit returns false and does not report the
    // load again.
    url = *std::exchange(window->pending_url, std::nullopt);
    window->url = url;
  }
  sink_->on_page_load_started(label, url);
  return true;
}

Result<std::string> FakeBackend::url(std::string_view label) const {
  return query<std::string>("url", label, [](const FakeWindow& w) { return w.url; });
}

Result<void> FakeBackend::eval(std::string_view label, std::string_view script) {
  std::lock_guard lock(data_mutex_);
  if (auto failed = failure("eval"); !failed) return failed;
  if (find(label) == nullptr) return std::unexpected(missing(label));
  // The script is recorded, not run, so success says no more than that the window exists.
  scripts_.push_back({std::string(label), std::string(script)});
  return {};
}

Result<void> FakeBackend::reload(std::string_view label) {
  std::string current;
  {
    std::lock_guard lock(data_mutex_);
    if (auto failed = failure("reload"); !failed) return failed;
    FakeWindow* window = find(label);
    if (window == nullptr) return std::unexpected(missing(label));
    current = window->url;
  }
  // Reports a load of the current URL at once, even while loads are held, and adds nothing to the
  // navigation records. A pending URL stays pending.
  sink_->on_page_load_started(std::string(label), current);
  return {};
}

// Records the event without looking for a window or an injected failure.
void FakeBackend::deliver_event(const EmittedEvent& event) {
  std::lock_guard lock(data_mutex_);
  events_.push_back(event);
}

Result<void> FakeBackend::start_drag(std::string_view label, const DragOutRequest& request) {
  // Goes through mutate() for its failure and window checks alone; the window itself is not
  // changed.
  return mutate("start_drag", label, [&](FakeWindow&) {
    started_drags_.push_back({std::string(label), request});
  });
}

Result<void> FakeBackend::popup_menu(std::string_view label, const Menu& menu,
                                     std::optional<PhysicalPosition> position) {
  std::lock_guard lock(data_mutex_);
  if (auto failed = failure("popup_menu"); !failed) return failed;
  if (find(label) == nullptr) return std::unexpected(missing(label));
  // Popping up a menu only records it and does not wait for a choice; click_menu_item() plays the
  // user's part. A missing position is recorded as missing.
  menus_.push_back({std::string(label), menu, position});
  return {};
}

}  // namespace diver::shell
