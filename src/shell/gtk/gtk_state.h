// What the GTK backend's parts share: the per-window records, the web context, and the guard
// every callback from GTK into our code runs under.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "shell/backend.h"
#include "shell/clock.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/panic.h"

namespace diver::shell::gtk {

// No C++ exception may unwind through a GTK or WebKit frame. A panic was reported when it was
// thrown; anything else is reported here. Either way the main thread's work cannot go on, so the
// process ends as a panicking main thread does.
template <class F>
auto guarded(F&& f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (const Panic&) {
  } catch (...) {
    report_current_exception();
  }
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(101);
}

// The thread that runs GTK. Set when a backend is built and again when its loop runs; read by
// code that may run on any thread (reply handles dropped by workers).
bool on_gtk_thread();
void set_gtk_thread(std::thread::id id);

// Queues `task` on the default main context, always as a new source (never run in place by the
// calling thread, which g_main_context_invoke may do when the context is free).
void queue_on_main(std::function<void()> task);

// Native drag and drop of one web view (gtk_drag.cpp).
struct DragSite;
struct DragSiteDeleter {
  void operator()(DragSite* site) const;
};

struct WindowEntry {
  GtkBackend::State* state = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkCssProvider* css = nullptr;
  std::string web_process_group;  // see WindowOptions
  // What the view shows: the address of the last committed document (and its same-document
  // moves). WebKit's own URI jumps to an address as soon as its load starts, while the old page
  // is still on screen and still the one that calls.
  std::string committed_uri;
  bool provisional = false;              // a top-frame load has started and not yet committed
  std::optional<PhysicalSize> min_size;  // physical
  std::optional<PhysicalSize> max_size;  // physical
  PhysicalPosition last_position{INT32_MIN, INT32_MIN};
  PhysicalSize last_size;
  int last_scale = 1;
  guint focus_out_check = 0;       // pending check of a focus-out, see report_focus_out
  bool focus_when_mapped = false;  // asked for the focus before it was on screen, see on_map
  // A keyboard grab (a global shortcut being pressed) takes the focus from the window for as
  // long as it lasts; meanwhile the window counts as focused as it was before the grab.
  bool grabbed = false;
  bool focused_before_grab = false;
  // Transparent windows on a screen without a compositor: see gtk_shape.cpp.
  gulong composited_handler = 0;
  guint reshape_timer = 0;
  GCancellable* shape_cancel = nullptr;
  bool shape_pending = false;
  bool shaped = false;
  std::unique_ptr<DragSite, DragSiteDeleter> drag;
  // Where the primary button went down on the view (root window, logical pixels) until it goes
  // up: the ball's drag measures the pointer's travel from there.
  std::optional<std::pair<int, int>> primary_press;
  // Start-up timing lines (gtk_timing.cpp).
  struct {
    bool command_seen = false;
    bool paint_watched = false;
    gulong paint_handler = 0;
  } timing;
};

}  // namespace diver::shell::gtk

namespace diver::shell {

struct GtkBackend::State {
  GtkBackend* owner = nullptr;
  BackendSink* sink = nullptr;
  SystemClock clock;

  std::atomic<bool> running{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> exit_requested{false};
  bool released = false;  // windows and web context destroyed (main thread only)
  std::atomic<int> exit_code{0};
  std::mutex loop_mutex;
  GMainLoop* loop = nullptr;
  // Tasks posted from other threads and not run yet, by source id, so that the end of the app
  // can drop them; `posts_closed` once it has (or the loop ended).
  std::mutex posted_mutex;
  std::set<guint> posted;
  bool posts_closed = false;

  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  WebKitSettings* group_settings = nullptr;
  GtkWidget* menu = nullptr;
  gulong theme_handlers[2] = {0, 0};

  std::map<std::string, std::unique_ptr<gtk::WindowEntry>, std::less<>> windows;
  // The default window icon in each of its sizes, kept to draw the unread mark onto.
  std::vector<IconImage> default_icons;

  gtk::WindowEntry* find(std::string_view label) const {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
  }
  gtk::WindowEntry* find_view(WebKitWebView* view) const {
    for (const auto& [label, entry] : windows) {
      if (entry->view == view) return entry.get();
    }
    return nullptr;
  }
};

}  // namespace diver::shell

namespace diver::shell::gtk {

// Keyboard grabs on X11 (gtk_focus_grab.cpp): follows the windows' X focus events so that
// each entry's `grabbed` and `focused_before_grab` say what a grab took.
void watch_focus_grabs(GtkBackend::State& state);
void unwatch_focus_grabs(GtkBackend::State& state);

// Transparent windows (gtk_shape.cpp): shaped after their page where no compositor blends them.
void follow_composition(WindowEntry& entry);
void stop_following_composition(WindowEntry& entry);

// Start-up timing lines, only when DIVER_STARTUP_TIMING is set (gtk_timing.cpp).
void note_command_message(WindowEntry& entry);
void note_load_finished(WindowEntry& entry);

// The web side (gtk_webview.cpp).
void setup_web_context(GtkBackend::State& state);
void teardown_web_context(GtkBackend::State& state);
// Builds the entry's web view and user-content manager and starts loading `setup.url`.
void attach_web_view(GtkBackend::State& state, WindowEntry& entry, const WindowOptions& options,
                     const WebviewSetup& setup);
void detach_web_view(WindowEntry& entry);
void push_event(WindowEntry& entry, const EmittedEvent& event);

// Native drag and drop (gtk_drag.cpp): drags out of every view; drops from outside reported to
// the sink where `takes_drops`.
void attach_drags(WindowEntry& entry, bool takes_drops);
void detach_drags(WindowEntry& entry);
Result<void> start_drag_out(WindowEntry& entry, const DragOutRequest& request);
void run_script(WindowEntry& entry, std::string_view script);

}  // namespace diver::shell::gtk
