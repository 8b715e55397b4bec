// The GTK backend: the event loop, windows and their events, geometry in physical pixels,
// monitors, the pointer, the theme and native menus. The web views live in gtk_webview.cpp.
#include "shell/gtk/gtk_backend.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "shell/gtk/gtk_state.h"
#include "shell/window_icon.h"

namespace diver::shell {

using gtk::guarded;
using gtk::WindowEntry;

namespace gtk {

namespace {
// Atomic because `on_gtk_thread` may be asked from other threads while the owner is being set.
// Until `set_gtk_thread` stores an id, the default value matches no running thread, so
// `on_gtk_thread` answers false everywhere.
std::atomic<std::thread::id> g_gtk_thread{};

// Removing the source after one run also triggers its destroy notify, `drop_queued`, which frees
// the function. The task must therefore not be deleted here.
gboolean run_queued(gpointer data) {
  guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

void drop_queued(gpointer data) {
  guarded([&] { delete static_cast<std::function<void()>*>(data); });
}
}  // namespace

bool on_gtk_thread() { return g_gtk_thread.load() == std::this_thread::get_id(); }
void set_gtk_thread(std::thread::id id) { g_gtk_thread.store(id); }

// Unlike `GtkBackend::post`, this defers the task even when called on the main thread. Such a task
// is not entered in `posted`, so `queued` does not count it and `drop_pending_tasks` does not drop
// it.
void queue_on_main(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  // An idle source normally runs at a lower priority than window events. Default priority puts the
  // task on a level with them, so a steady stream of events does not hold it back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_queued, new std::function<void()>(std::move(task)),
                        drop_queued);
  g_source_attach(source, nullptr);
  // The context holds its own reference once the source is attached. Giving up ours leaves the
  // context to free the source, and the task with it, after the run.
  g_source_unref(source);
}

}  // namespace gtk

namespace {

std::string missing(std::string_view label) {
  return fmt::format("window '{}' does not exist", label);
}

// The scale is kept at 1 or more because `to_logical` divides by it.
int window_scale(GtkWindow* window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

std::int32_t to_physical(int logical, int scale) { return logical * scale; }
// Takes 64 bits so that both signed positions and unsigned 32-bit sizes fit. Halves round away
// from zero: at scale 2, 101 becomes 51 and -3 becomes -2. An odd physical value therefore does
// not survive a round trip, since 51 goes back to 102.
int to_logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

// Null when there is no display or no seat, so callers have to check before they ask the device
// for anything.
GdkDevice* default_pointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// A point of the root window in physical pixels, scaled by the monitor it lies on.
PhysicalPosition screen_point_to_physical(int x, int y) {
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y);
  // A point that no monitor is found for keeps its value. On a monitor of scale 2, the point (960,
  // 100) becomes (1920, 200).
  int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return {to_physical(x, scale), to_physical(y, scale)};
}

PhysicalPosition outer_position_of(GtkWindow* window) {
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  int scale = window_scale(window);
  return {to_physical(x, scale), to_physical(y, scale)};
}

// GTK's window size leaves out the window manager's frame, so this is the inner size. `outer_size`
// asks for the frame extents instead.
PhysicalSize inner_size_of(GtkWindow* window) {
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  int scale = window_scale(window);
  // Negative values are cut to 0 before the cast, which would otherwise turn them into huge
  // unsigned sizes.
  return {static_cast<std::uint32_t>(std::max(0, w * scale)),
          static_cast<std::uint32_t>(std::max(0, h * scale))};
}

// GDK reports monitors in logical pixels, and everything here is multiplied by the monitor's own
// scale: a 1920 x 1080 geometry at scale 2 is reported as 3840 x 2160. The work area is the part
// of the monitor that panels and docks leave free.
Monitor monitor_info(GdkMonitor* monitor, int index) {
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  Monitor info;
  // A monitor without a model gets a name counted from one, so index 0 becomes "Monitor 1". That
  // fallback is the only use of `index`.
  info.name = model != nullptr && *model != '\0' ? std::string(model)
                                                 : fmt::format("Monitor {}", index + 1);
  info.position = {geometry.x * scale, geometry.y * scale};
  info.size = {static_cast<std::uint32_t>(geometry.width * scale),
               static_cast<std::uint32_t>(geometry.height * scale)};
  info.work_area_position = {work.x * scale, work.y * scale};
  info.work_area_size = {static_cast<std::uint32_t>(work.width * scale),
                         static_cast<std::uint32_t>(work.height * scale)};
  info.scale_factor = scale;
  return info;
}

// Finds the number that `monitor_info` needs for its fallback name. A monitor not in the display's
// list counts as the first one.
int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return 0;
}

// Dark is either the explicit GTK setting or a theme whose name ends in "-dark" in any letter
// case: "Adwaita-dark" counts, "Darkroom" does not. Without settings the answer is light.
bool settings_prefer_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  std::string name = theme ? theme : "";
  // `g_object_get` hands out a copy of the string, which belongs to the caller. It is freed only
  // after `name` has taken its contents.
  g_free(theme);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prefer_dark || name.ends_with("-dark");
}

// GTK replaces the whole set of hints on each call, so both limits are rebuilt from the entry even
// when only one changed. The entry keeps them in physical pixels and GTK wants logical ones: a
// minimum of 800 at scale 2 is passed as 400.
void apply_geometry_hints(WindowEntry& entry) {
  int scale = window_scale(entry.window);
  GdkGeometry hints{};
  int mask = 0;
  if (entry.min_size) {
    hints.min_width = to_logical(entry.min_size->width, scale);
    hints.min_height = to_logical(entry.min_size->height, scale);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (entry.max_size) {
    hints.max_width = to_logical(entry.max_size->width, scale);
    hints.max_height = to_logical(entry.max_size->height, scale);
    mask |= GDK_HINT_MAX_SIZE;
  }
  // With neither limit set, the null hints and the empty mask take away limits given earlier.
  gtk_window_set_geometry_hints(entry.window, nullptr, mask ? &hints : nullptr,
                                static_cast<GdkWindowHints>(mask));
}

void apply_background(WindowEntry& entry, Rgba color) {
  // The provider is made once per window and kept in the entry. A later colour reloads the same
  // provider, so rules do not pile up on the style context; `on_destroy` releases it.
  if (entry.css == nullptr) {
    entry.css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(entry.window)),
                                   GTK_STYLE_PROVIDER(entry.css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // CSS takes the colour channels as 0 to 255 but alpha as a fraction, so an alpha of 128 is
  // written as 0.502.
  std::string css = fmt::format("window {{ background-color: rgba({},{},{},{:.3f}); }}", color.r,
                                color.g, color.b, color.a / 255.0);
  gtk_css_provider_load_from_data(entry.css, css.c_str(), -1, nullptr);
}

// --- window signals ------------------------------------------------------------------------------

void emit_window_event(WindowEntry& entry, WindowEvent event) {
  // The sink is null once `release_windows` has started, so signals raised while windows are torn
  // down go nowhere.
  if (entry.state->sink != nullptr) entry.state->sink->on_window_event(event);
}

// Runs when the user or the window manager asks for the window to close. The sink may refuse;
// without a sink the window closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    BackendSink* sink = entry->state->sink;
    if (sink == nullptr || sink->on_close_requested(entry->label))
      gtk_widget_destroy(GTK_WIDGET(entry->window));
    // TRUE stops GTK's default handling, which would destroy the window even when the sink
    // refused. A window that was allowed to close has already been destroyed above, and its entry
    // is freed by then, so nothing here may touch `entry` any more.
    return TRUE;
  });
}

// The one place where an entry is taken apart, whichever way the window went: close button,
// `close`, `destroy` or `release_windows`. It runs inside `gtk_widget_destroy`, so callers must
// treat the entry as gone when that call returns.
void on_destroy(GtkWidget*, gpointer data) {
  guarded([&] {
    auto* entry = static_cast<WindowEntry*>(data);
    GtkBackend::State* state = entry->state;
    std::string label = entry->label;
    // Comes first so that the steps below cannot raise a signal whose handler would work on a
    // half-dismantled entry.
    g_signal_handlers_disconnect_by_data(entry->window, entry);
    gtk::stop_following_composition(*entry);
    // The pending idle check holds a bare pointer to the entry. Left in place, it would run
    // `report_focus_out` on freed memory.
    if (entry->focus_out_check != 0) g_source_remove(entry->focus_out_check);
    entry->focus_out_check = 0;
    gtk::detach_web_view(*entry);
    if (entry->css != nullptr) g_object_unref(entry->css);
    auto found = state->windows.find(label);
    // `owned` keeps the entry alive until this lambda ends, while the map already lacks it. A sink
    // that reacts to Destroyed therefore finds `has_window` false and the label free for a new
    // window.
    std::unique_ptr<WindowEntry> owned;
    if (found != state->windows.end() && found->second.get() == entry) {
      owned = std::move(found->second);
      state->windows.erase(found);
    }
    if (state->sink != nullptr)
      state->sink->on_window_event(
          WindowEvent{.label = label, .kind = WindowEvent::Kind::Destroyed});
  });
}

// Asking for the focus of a window that is not yet on screen leaves it to the window manager,
// which gives the focus on map. Without one nobody does, and the keys keep going to the window
// that had them, so the window takes the focus itself once it is mapped.
bool has_window_manager(GtkWidget* widget) {
  // A window manager that follows the EWMH standard lists the hints it supports on the root
  // window, and `_NET_ACTIVE_WINDOW` among them is taken as the sign that one is running. On a
  // screen that is not X11 the answer is true, so `on_map` leaves the focus alone there.
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (!GDK_IS_X11_SCREEN(screen)) return true;
  return gdk_x11_screen_supports_net_wm_hint(screen,
                                             gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    // Two ways to want the focus: `set_focus` was called before the window was on screen, or the
    // window is set to take it on map. The first is a one-time request and is cleared here, so a
    // later hide and show does not repeat it.
    const bool wanted = entry->focus_when_mapped || gtk_window_get_focus_on_map(entry->window);
    entry->focus_when_mapped = false;
    if (wanted && gtk_window_get_accept_focus(entry->window) && !has_window_manager(widget)) {
      if (GdkWindow* gdk = gtk_widget_get_window(widget))
        gdk_window_focus(gdk, gtk_get_current_event_time());
    }
    return FALSE;
  });
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    emit_window_event(*entry, {.label = entry->label, .kind = WindowEvent::Kind::Focused});
    return FALSE;
  });
}

// Reports the loss of the focus once the events queued behind it are handled, and only when the
// window is still inactive then. Without a window manager the X server hands the focus to the
// window under the pointer, so a window that takes the focus itself gets a focus-out followed
// at once by a focus-in; that pair is not a loss of the focus.
gboolean report_focus_out(gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    // The source ends with this run, so its id is forgotten at once. Otherwise `on_destroy` would
    // try to remove a source that no longer exists, and `on_focus_out` would never schedule
    // another check.
    entry->focus_out_check = 0;
    // A key grab takes the focus away for a moment. A window that had the focus before the grab is
    // treated as still having it, in line with what `is_focused` answers during the grab.
    const bool held_by_grab = entry->grabbed && entry->focused_before_grab;
    if (!gtk_window_is_active(entry->window) && !held_by_grab)
      emit_window_event(*entry, {.label = entry->label, .kind = WindowEvent::Kind::Unfocused});
    return G_SOURCE_REMOVE;
  });
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    // One check is enough for several focus-outs in a row. `g_idle_add` uses idle priority, below
    // that of window events, which is what lets a focus-in that is already waiting be handled
    // first.
    if (entry->focus_out_check == 0) entry->focus_out_check = g_idle_add(report_focus_out, entry);
    return FALSE;
  });
}

// GTK sends configure events for moves, resizes and changes of stacking alike. Comparing with the
// last reported values turns them into Moved, Resized, both or nothing.
gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    int scale = window_scale(entry->window);
    PhysicalPosition position = outer_position_of(entry->window);
    // The window's own size is updated after this handler; the event carries the new one.
    const GdkEventConfigure& configure = event->configure;
    // The event counts in logical pixels: a width of 800 at scale 2 is reported as 1600.
    PhysicalSize size{static_cast<std::uint32_t>(std::max(0, configure.width * scale)),
                      static_cast<std::uint32_t>(std::max(0, configure.height * scale))};
    if (!(position == entry->last_position)) {
      // The new value is stored before the sink is told, so a handler that causes another
      // configure event is compared with the current position and not the old one.
      entry->last_position = position;
      emit_window_event(
          *entry, {.label = entry->label, .kind = WindowEvent::Kind::Moved, .position = position});
    }
    if (!(size == entry->last_size)) {
      entry->last_size = size;
      emit_window_event(*entry,
                        {.label = entry->label, .kind = WindowEvent::Kind::Resized, .size = size});
    }
    // FALSE lets GTK's own handler run next, which is the one that updates the size the window
    // reports.
    return FALSE;
  });
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  guarded([&] {
    auto* entry = static_cast<WindowEntry*>(data);
    int scale = window_scale(entry->window);
    // The property can be notified without a new value, and only a real change is passed on.
    if (scale == entry->last_scale) return;
    entry->last_scale = scale;
    emit_window_event(*entry, {.label = entry->label,
                               .kind = WindowEvent::Kind::ScaleFactorChanged,
                               .scale_factor = static_cast<double>(scale)});
  });
}

void on_theme_changed(GObject*, GParamSpec*, gpointer data) {
  guarded([&] {
    auto* state = static_cast<GtkBackend::State*>(data);
    if (state->sink == nullptr) return;
    bool dark = settings_prefer_dark();
    // The labels are copied first because a handler may create or close windows, which would break
    // an iteration over the map itself.
    std::vector<std::string> labels;
    for (const auto& [label, entry] : state->windows) labels.push_back(label);
    for (const auto& label : labels)
      state->sink->on_window_event(
          {.label = label, .kind = WindowEvent::Kind::ThemeChanged, .dark = dark});
  });
}

// The item carries its id as object data, attached in `popup_menu`. Separators have neither the id
// nor this handler.
void on_menu_item_activate(GtkMenuItem* item, gpointer data) {
  guarded([&] {
    auto* state = static_cast<GtkBackend::State*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "diver-menu-id"));
    if (state->sink != nullptr && id != nullptr) state->sink->on_menu_event(id);
  });
}

// `data` points at a function on `run_loop`'s stack, so nothing is freed here and the source has
// no destroy notify.
gboolean on_loop_ready(gpointer data) {
  guarded([&] {
    auto* ready = static_cast<std::function<void()>*>(data);
    (*ready)();
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

bool init_display() {
  // X11 on purpose: absolute window placement and global key grabs need it.
  ::setenv("GDK_BACKEND", "x11", 1);
  // The process stays in the "C" locale: number parsing and formatting elsewhere must not follow
  // the user's decimal separator.
  gtk_disable_setlocale();
  // False when no display can be opened. The environment variable and the locale switch above only
  // work if they are set before this call.
  return gtk_init_check(nullptr, nullptr);
}

GtkBackend::GtkBackend() : state_(std::make_unique<State>()) {
  state_->owner = this;
  // The constructing thread counts as the main thread until `run_loop` names its own. This comes
  // before the setup calls so that anything they trigger already finds the right thread.
  gtk::set_gtk_thread(std::this_thread::get_id());
  gtk::setup_web_context(*state_);
  gtk::watch_focus_grabs(*state_);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    // The settings object is shared by the process and outlives this backend. The handler ids are
    // kept so that `release_windows` can disconnect them before the state they point to is gone.
    state_->theme_handlers[0] =
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                         G_CALLBACK(on_theme_changed), state_.get());
    state_->theme_handlers[1] = g_signal_connect(settings, "notify::gtk-theme-name",
                                                 G_CALLBACK(on_theme_changed), state_.get());
  }
}

GtkBackend::~GtkBackend() {
  release_windows();
  if (state_->loop != nullptr) g_main_loop_unref(state_->loop);
}

// Can run before the destructor, which calls it again; the `released` flag turns the second call
// into a no-op.
void GtkBackend::release_windows() {
  if (state_->released) return;
  state_->released = true;
  // The sink is going away with the application: nothing reports to it from here on.
  state_->sink = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (gulong handler : state_->theme_handlers) {
      if (handler != 0) g_signal_handler_disconnect(settings, handler);
    }
  }
  if (state_->menu != nullptr) {
    // The menu holds two claims: destroying it takes the widget apart and breaks GTK's hold, and
    // the unref gives back the reference taken in `popup_menu`.
    gtk_widget_destroy(state_->menu);
    g_object_unref(state_->menu);
    state_->menu = nullptr;
  }
  // Destroying a window makes `on_destroy` erase its entry from the map, so the loop needs a list
  // of its own.
  std::vector<GtkWindow*> windows;
  for (const auto& [label, entry] : state_->windows) windows.push_back(entry->window);
  for (GtkWindow* window : windows) gtk_widget_destroy(GTK_WIDGET(window));
  state_->windows.clear();
  // These two come after the windows are gone, because the entries and their web views are still
  // in use until then.
  gtk::unwatch_focus_grabs(*state_);
  gtk::teardown_web_context(*state_);
}

WebKitWebView* GtkBackend::web_view(std::string_view label) const {
  WindowEntry* entry = state_->find(label);
  return entry ? entry->view : nullptr;
}

// The most recent menu, still owned by the state, or null before the first popup. The pointer is
// valid until the next `popup_menu` or `release_windows`.
GtkWidget* GtkBackend::last_menu() const { return state_->menu; }

void GtkBackend::set_sink(BackendSink* sink) { state_->sink = sink; }

Clock& GtkBackend::clock() { return state_->clock; }

// --- event loop
// ------------------------------------------------------------------------------------

namespace {

// A task posted from another thread, dropped by its source's end if it never ran.
struct PostedTask {
  GtkBackend::State* state;
  // The id of the GLib source that carries the task. It is known only after the source is
  // attached, so `post` fills it in under the lock.
  guint id = 0;
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  {
    // `post` holds this lock from before the attach until the id is recorded. A task picked up by
    // the loop at once therefore waits here until its `id` is valid and present in the set, and
    // the erase always finds it.
    std::lock_guard lock(posted->state->posted_mutex);
    posted->state->posted.erase(posted->id);
  }
  // Runs outside the lock, because the task may itself lead to `post` or `queued`, which take it.
  gtk::guarded([&] { posted->task(); });
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) {
  gtk::guarded([&] { delete static_cast<PostedTask*>(data); });
}

}  // namespace

// On the main thread the task runs before `post` returns, ahead of tasks already waiting; from
// another thread it is queued. False means that the task was not accepted and will not run.
bool GtkBackend::post(std::function<void()> task) {
  if (state_->ended.load()) return false;
  if (is_main_thread()) {
    task();
    return true;
  }
  std::lock_guard lock(state_->posted_mutex);
  // Checked under the lock that the drop takes: a task queued after it would wait for good.
  if (state_->posts_closed) return false;
  auto* posted = new PostedTask{state_.get(), 0, std::move(task)};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, posted, drop_posted);
  posted->id = g_source_attach(source, nullptr);
  // The set of ids is what `drop_pending_tasks` goes through and what `queued` counts. An id
  // leaves it just before its task runs.
  state_->posted.insert(posted->id);
  g_source_unref(source);
  return true;
}

void GtkBackend::drop_pending_tasks() {
  std::set<guint> dropped;
  {
    std::lock_guard lock(state_->posted_mutex);
    // Closing and emptying happen under one lock: a `post` from another thread is either in the
    // set taken here or sees the flag and returns false.
    state_->posts_closed = true;
    dropped.swap(state_->posted);
  }
  // Outside the lock: releasing a task runs its captures' destructors.
  for (guint id : dropped) {
    // Destroying the source calls `drop_posted`, which frees the task without running it. An id
    // whose source is already gone is passed over.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
  }
}

// Counts tasks from other threads that have not begun. A task that is running has already left the
// set.
std::size_t GtkBackend::queued() const {
  std::lock_guard lock(state_->posted_mutex);
  return state_->posted.size();
}

void GtkBackend::hide_windows() {
  for (const auto& [label, entry] : state_->windows) gtk_widget_hide(GTK_WIDGET(entry->window));
  // Now, not when a loop next runs: the rest of the end may take a moment.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

bool GtkBackend::is_main_thread() const { return gtk::on_gtk_thread(); }

int GtkBackend::run_loop(std::function<void()> on_ready) {
  // The loop's thread becomes the main thread, even if another one constructed the backend. From
  // here `post` runs tasks directly on this thread.
  gtk::set_gtk_thread(std::this_thread::get_id());
  {
    std::lock_guard lock(state_->loop_mutex);
    // Created under the lock because `exit` may look at the pointer from another thread at the
    // same moment.
    state_->loop = g_main_loop_new(nullptr, FALSE);
  }
  state_->running.store(true);
  // `on_ready` runs inside the loop; an exit asked for before the loop ran is honoured there.
  std::function<void()> ready = [this, on_ready = std::move(on_ready)] {
    on_ready();
    // `exit` may have been called while there was no loop to quit, or before the loop started
    // running, where the quit has no effect. The flag catches both cases.
    if (state_->exit_requested.load()) g_main_loop_quit(state_->loop);
  };
  guint source = g_idle_add_full(G_PRIORITY_DEFAULT, on_loop_ready, &ready, nullptr);
  g_main_loop_run(state_->loop);
  // An exit from another thread can end the loop before `on_ready` ran; its source must not
  // outlive `ready`.
  if (GSource* pending = g_main_context_find_source_by_id(nullptr, source))
    g_source_destroy(pending);
  state_->running.store(false);
  // From now on `post` refuses tasks, since no loop is left to run them.
  state_->ended.store(true);
  return state_->exit_code.load();
}

void GtkBackend::exit(int code) {
  // The first exit decides the code: after `exit(3)`, a later `exit(0)` returns here and the loop
  // still ends with 3.
  if (state_->exit_requested.exchange(true)) return;
  state_->exit_code.store(code);
  std::lock_guard lock(state_->loop_mutex);
  // Without a loop yet, the request is only remembered, and `run_loop` acts on it once `on_ready`
  // has returned.
  if (state_->loop != nullptr) g_main_loop_quit(state_->loop);
}

// --- windows
// ---------------------------------------------------------------------------------------

Result<void> GtkBackend::create_window(const WindowOptions& options, const WebviewSetup& webview) {
  // A label names one window at a time. The check comes before anything is created, so a refusal
  // leaves nothing to undo.
  if (state_->find(options.label) != nullptr)
    return std::unexpected(fmt::format("a window with label '{}' already exists", options.label));
  auto owned = std::make_unique<WindowEntry>();
  // The reference stays good after `owned` moves into the map, because only the pointer moves and
  // not the entry. The signal handlers rely on the same fixed address.
  WindowEntry& entry = *owned;
  entry.state = state_.get();
  entry.label = options.label;
  entry.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = entry.window;
  int scale = window_scale(window);
  entry.last_scale = scale;

  gtk_window_set_title(window, options.title.c_str());
  // The options give sizes in logical pixels, which is what GTK expects, so there is no scaling
  // here. The limits below are stored in physical pixels and are multiplied.
  gtk_window_set_default_size(window, static_cast<int>(std::lround(options.width)),
                              static_cast<int>(std::lround(options.height)));
  // One given side is enough to set a limit, and the other gets a neutral value. With only a
  // minimum width of 400 at scale 2, the entry holds 800 x 0.
  if (options.min_width || options.min_height)
    entry.min_size = PhysicalSize{
        static_cast<std::uint32_t>(std::lround(options.min_width.value_or(0) * scale)),
        static_cast<std::uint32_t>(std::lround(options.min_height.value_or(0) * scale))};
  // An open side gets a quarter of the largest int, a practical "no limit" with room for the
  // scale: 536870911 at scale 2 is 1073741822, which still fits in 32 bits.
  if (options.max_width || options.max_height)
    entry.max_size = PhysicalSize{
        static_cast<std::uint32_t>(std::lround(options.max_width.value_or(G_MAXINT / 4) * scale)),
        static_cast<std::uint32_t>(std::lround(options.max_height.value_or(G_MAXINT / 4) * scale))};
  if (entry.min_size || entry.max_size) apply_geometry_hints(entry);
  // A given position wins over centering. It arrives in physical pixels, unlike the size.
  if (options.position) {
    gtk_window_move(window, to_logical(options.position->x, scale),
                    to_logical(options.position->y, scale));
  } else if (options.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_deletable(window, options.closable);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  gtk_window_set_accept_focus(window, options.focusable);
  // Decides whether the window takes the focus when it appears; `on_map` reads the same setting
  // when there is no window manager.
  gtk_window_set_focus_on_map(window, options.focusable && options.focused);
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    // Transparency needs a visual with an alpha channel, chosen before the window is realized.
    // Where the screen has none, the window keeps its ordinary visual. A transparent window
    // ignores `background_color`.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  } else if (options.background_color) {
    apply_background(entry, *options.background_color);
  }
  if (options.maximized) gtk_window_maximize(window);
  if (options.fullscreen) gtk_window_fullscreen(window);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &entry);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &entry);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), &entry);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), &entry);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), &entry);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &entry);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), &entry);

  // The entry is in the map before the web view is attached, so code that looks the window up by
  // label during that step finds it.
  state_->windows.emplace(options.label, std::move(owned));
  gtk::attach_web_view(*state_, entry, options, webview);
  if (options.transparent) gtk::follow_composition(entry);
  gtk_widget_show(GTK_WIDGET(entry.view));
  // Shown last, once the handlers and the web view are in place, so that the map event and the
  // first configure event are not missed.
  if (options.visible) gtk_widget_show(GTK_WIDGET(window));
  return {};
}

bool GtkBackend::has_window(std::string_view label) const { return state_->find(label) != nullptr; }

std::vector<std::string> GtkBackend::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, entry] : state_->windows) labels.push_back(label);
  return labels;
}

namespace {
// Looks the window up, runs `f` on its entry, and reports a missing window as an error. Success
// means that the request was made, not that the window manager has carried it out.
template <class F>
Result<void> with_window(GtkBackend::State& state, std::string_view label, F&& f) {
  WindowEntry* entry = state.find(label);
  if (entry == nullptr) return std::unexpected(missing(label));
  f(*entry);
  return {};
}

template <class T, class F>
Result<T> query_window(const GtkBackend::State& state, std::string_view label, F&& f) {
  WindowEntry* entry = state.find(label);
  if (entry == nullptr) return std::unexpected(missing(label));
  return f(*entry);
}

// Before the window is realized there is no GDK window to ask. The state is then empty, so
// `is_minimized` and `is_fullscreen` answer false.
GdkWindowState gdk_state(const WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}
}  // namespace

// Asks the sink first, as the close button does in `on_delete`; `destroy` skips the question. A
// refusal is not an error: the result is success and the window stays.
Result<void> GtkBackend::close(std::string_view label) {
  WindowEntry* entry = state_->find(label);
  if (entry == nullptr) return std::unexpected(missing(label));
  // The copy keeps the label usable after the sink's handler has run, even if that changes the
  // string the view points into.
  std::string owned(label);
  if (state_->sink == nullptr || state_->sink->on_close_requested(owned)) return destroy(owned);
  return {};
}

Result<void> GtkBackend::destroy(std::string_view label) {
  return with_window(*state_, label,
                     [](WindowEntry& entry) { gtk_widget_destroy(GTK_WIDGET(entry.window)); });
}

Result<void> GtkBackend::show(std::string_view label) {
  return with_window(*state_, label,
                     [](WindowEntry& entry) { gtk_widget_show(GTK_WIDGET(entry.window)); });
}

Result<void> GtkBackend::hide(std::string_view label) {
  return with_window(*state_, label,
                     [](WindowEntry& entry) { gtk_widget_hide(GTK_WIDGET(entry.window)); });
}

Result<void> GtkBackend::set_focus(std::string_view label) {
  return with_window(*state_, label, [](WindowEntry& entry) {
    // A window that is hidden or may not take the focus is left alone, and the call still
    // succeeds. Presenting it would also show a hidden window.
    if (!gtk_window_get_accept_focus(entry.window) ||
        !gtk_widget_get_visible(GTK_WIDGET(entry.window)))
      return;
    // The window is shown but not yet on screen, so the wish is noted for `on_map`.
    if (!gtk_widget_get_mapped(GTK_WIDGET(entry.window))) entry.focus_when_mapped = true;
    gtk_window_present(entry.window);
  });
}

Result<void> GtkBackend::minimize(std::string_view label) {
  return with_window(*state_, label, [](WindowEntry& entry) { gtk_window_iconify(entry.window); });
}

Result<void> GtkBackend::unminimize(std::string_view label) {
  return with_window(*state_, label,
                     [](WindowEntry& entry) { gtk_window_deiconify(entry.window); });
}

// A request to the window manager: `is_maximized` may go on answering false until the window
// manager has acted on it.
Result<void> GtkBackend::maximize(std::string_view label) {
  return with_window(*state_, label, [](WindowEntry& entry) { gtk_window_maximize(entry.window); });
}

Result<void> GtkBackend::unmaximize(std::string_view label) {
  return with_window(*state_, label,
                     [](WindowEntry& entry) { gtk_window_unmaximize(entry.window); });
}

Result<void> GtkBackend::set_fullscreen(std::string_view label, bool on) {
  return with_window(*state_, label, [on](WindowEntry& entry) {
    if (on) {
      gtk_window_fullscreen(entry.window);
    } else {
      gtk_window_unfullscreen(entry.window);
    }
  });
}

Result<void> GtkBackend::set_always_on_top(std::string_view label, bool on) {
  return with_window(*state_, label,
                     [on](WindowEntry& entry) { gtk_window_set_keep_above(entry.window, on); });
}

Result<void> GtkBackend::set_decorations(std::string_view label, bool on) {
  return with_window(*state_, label,
                     [on](WindowEntry& entry) { gtk_window_set_decorated(entry.window, on); });
}

Result<void> GtkBackend::set_skip_taskbar(std::string_view label, bool on) {
  return with_window(*state_, label, [on](WindowEntry& entry) {
    gtk_window_set_skip_taskbar_hint(entry.window, on);
    gtk_window_set_skip_pager_hint(entry.window, on);
  });
}

Result<void> GtkBackend::set_resizable(std::string_view label, bool on) {
  return with_window(*state_, label,
                     [on](WindowEntry& entry) { gtk_window_set_resizable(entry.window, on); });
}

Result<void> GtkBackend::set_focusable(std::string_view label, bool on) {
  return with_window(*state_, label, [on](WindowEntry& entry) {
    // Both settings move together. With only the first switched back on, a window created as not
    // focusable would still appear without taking the focus.
    gtk_window_set_accept_focus(entry.window, on);
    gtk_window_set_focus_on_map(entry.window, on);
  });
}

Result<void> GtkBackend::set_title(std::string_view label, std::string_view title) {
  // A string view need not end in a null byte, which GTK's C interface requires, so the text is
  // copied.
  std::string text(title);
  return with_window(*state_, label,
                     [&](WindowEntry& entry) { gtk_window_set_title(entry.window, text.c_str()); });
}

Result<void> GtkBackend::set_background_color(std::string_view label, Rgba color) {
  return with_window(*state_, label, [color](WindowEntry& entry) {
    GdkRGBA rgba{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
    // The web view paints its own background over the window's, so both get the colour.
    webkit_web_view_set_background_color(entry.view, &rgba);
    apply_background(entry, color);
  });
}

Result<void> GtkBackend::set_position(std::string_view label, PhysicalPosition position) {
  return with_window(*state_, label, [position](WindowEntry& entry) {
    int scale = window_scale(entry.window);
    gtk_window_move(entry.window, to_logical(position.x, scale), to_logical(position.y, scale));
  });
}

Result<void> GtkBackend::set_size(std::string_view label, PhysicalSize inner_size) {
  return with_window(*state_, label, [inner_size](WindowEntry& entry) {
    int scale = window_scale(entry.window);
    // GTK accepts only sizes above zero. At scale 3 a physical width of 1 rounds to 0 and is
    // raised to 1 here.
    int width = std::max(1, to_logical(inner_size.width, scale));
    int height = std::max(1, to_logical(inner_size.height, scale));
    // GTK holds a window that may not be resized at its default size and ignores resizes.
    if (!gtk_window_get_resizable(entry.window))
      gtk_window_set_default_size(entry.window, width, height);
    gtk_window_resize(entry.window, width, height);
  });
}

Result<void> GtkBackend::set_min_size(std::string_view label, std::optional<PhysicalSize> size) {
  return with_window(*state_, label, [size](WindowEntry& entry) {
    // None removes the minimum. The maximum from the window's creation stays, because the hints
    // are rebuilt from both.
    entry.min_size = size;
    apply_geometry_hints(entry);
  });
}

Result<void> GtkBackend::set_zoom(std::string_view label, double factor) {
  return with_window(*state_, label, [factor](WindowEntry& entry) {
    webkit_web_view_set_zoom_level(entry.view, factor);
  });
}

namespace {

// Expects exactly width x height x 4 bytes, which the callers check for images from outside.
// `g_bytes_new` copies the pixels, so `image` may go away afterwards. The caller owns the pixbuf
// returned.
GdkPixbuf* pixbuf_of(const IconImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// An icon of the window's own as straight RGBA (a pixbuf may lack alpha or pad its rows).
IconImage image_of(GdkPixbuf* pixbuf) {
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  IconImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // Rows are copied one at a time because the stride may be larger than width x 4; the padding at
  // the end of a row must not reach the image.
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    image.rgba.insert(image.rgba.end(), row, row + static_cast<std::ptrdiff_t>(width) * 4);
  }
  g_object_unref(rgba);
  return image;
}

void free_pixbuf_list(gpointer list) {
  g_list_free_full(static_cast<GList*>(list), g_object_unref);
}

}  // namespace

// The windows of this program set no icon of their own, so GTK hands this list to each of them
// (_NET_WM_ICON on X11).
void GtkBackend::set_default_window_icon(std::vector<IconImage> sizes) {
  GList* list = nullptr;
  for (const IconImage& image : sizes) {
    // Sizes that are empty, above 4096 on a side or of the wrong byte count are left out of GTK's
    // list. A 16 x 16 icon needs 1024 bytes.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4)
      continue;
    list = g_list_append(list, pixbuf_of(image));
  }
  gtk_window_set_default_icon_list(list);
  // GTK takes its own references to the icons, so the list and ours are released here.
  g_list_free_full(list, g_object_unref);
  state_->default_icons = std::move(sizes);
}

// X11 has no overlay slot on a taskbar button, so the mark is drawn into each size of the
// window's icon. The window's own icons (none: the default ones) are kept the first time it is
// marked, so that taking the mark away gives them back.
Result<void> GtkBackend::set_overlay_icon(std::string_view label,
                                          const std::optional<IconImage>& overlay) {
  static constexpr const char* kOwnIcons = "diver-own-icons";
  static constexpr const char* kOwnIconsKept = "diver-own-icons-kept";
  WindowEntry* entry = state_->find(label);
  if (entry == nullptr) return std::unexpected(missing(label));
  if (overlay) {
    const std::uint64_t expected_bytes =
        std::uint64_t{overlay->width} * std::uint64_t{overlay->height} * 4;
    if (overlay->width == 0 || overlay->height == 0 || overlay->width > 4096 ||
        overlay->height > 4096 || overlay->rgba.size() != expected_bytes)
      return std::unexpected(fmt::format("an overlay icon of {} x {} pixels needs {} bytes, not {}",
                                         overlay->width, overlay->height, expected_bytes,
                                         overlay->rgba.size()));
  }
  GObject* object = G_OBJECT(entry->window);
  // A flag apart from the list is needed, because a window without icons of its own stores no list
  // and would look as if it had never been examined. On a second call GTK would return the marked
  // icons, which must not be taken for the window's own.
  if (g_object_get_data(object, kOwnIconsKept) == nullptr) {
    if (GList* own = gtk_window_get_icon_list(entry->window); own != nullptr) {
      // `gtk_window_get_icon_list` gives the caller the list but no references to the pixbufs in
      // it. They are added here so that `free_pixbuf_list` can release them when the window's
      // object data is cleared.
      g_list_foreach(
          own, [](gpointer pixbuf, gpointer) { g_object_ref(pixbuf); }, nullptr);
      g_object_set_data_full(object, kOwnIcons, own, free_pixbuf_list);
    }
    g_object_set_data(object, kOwnIconsKept, GINT_TO_POINTER(1));
  }
  auto* own = static_cast<GList*>(g_object_get_data(object, kOwnIcons));
  if (!overlay) {
    gtk_window_set_icon_list(entry->window, own);  // none: back to the default icon
    return {};
  }
  // The mark is drawn on the kept originals and not on the icons now shown, so a new mark replaces
  // the previous one instead of lying on top of it.
  std::vector<IconImage> base;
  for (GList* item = own; item != nullptr; item = item->next)
    base.push_back(image_of(GDK_PIXBUF(item->data)));
  if (own == nullptr) base = state_->default_icons;
  GList* marked = nullptr;
  for (const IconImage& icon : base)
    marked = g_list_append(marked, pixbuf_of(mark_icon(icon, *overlay)));
  // With neither own nor default icons there is nothing to draw on, and the mark itself becomes
  // the icon.
  if (marked == nullptr) marked = g_list_append(marked, pixbuf_of(*overlay));
  gtk_window_set_icon_list(entry->window, marked);
  g_list_free_full(marked, g_object_unref);
  return {};
}

Result<bool> GtkBackend::is_visible(std::string_view label) const {
  return query_window<bool>(*state_, label, [](const WindowEntry& entry) -> bool {
    // Tells whether the window has been shown, not whether it can be seen: a minimized window
    // still counts as visible.
    return gtk_widget_get_visible(GTK_WIDGET(entry.window));
  });
}

Result<bool> GtkBackend::is_minimized(std::string_view label) const {
  return query_window<bool>(*state_, label, [](const WindowEntry& entry) -> bool {
    return (gdk_state(entry) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Result<bool> GtkBackend::is_maximized(std::string_view label) const {
  return query_window<bool>(*state_, label, [](const WindowEntry& entry) -> bool {
    return gtk_window_is_maximized(entry.window);
  });
}

Result<bool> GtkBackend::is_fullscreen(std::string_view label) const {
  return query_window<bool>(*state_, label, [](const WindowEntry& entry) -> bool {
    return (gdk_state(entry) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
}

Result<bool> GtkBackend::is_focused(std::string_view label) const {
  return query_window<bool>(*state_, label, [](const WindowEntry& entry) -> bool {
    // A shortcut's handler asks while its key grab holds the focus: it gets the state the user
    // saw when pressing the keys.
    if (entry.grabbed)
      return entry.focused_before_grab && gtk_widget_get_visible(GTK_WIDGET(entry.window));
    return gtk_window_is_active(entry.window);
  });
}

Result<bool> GtkBackend::is_decorated(std::string_view label) const {
  return query_window<bool>(*state_, label, [](const WindowEntry& entry) -> bool {
    return gtk_window_get_decorated(entry.window);
  });
}

Result<PhysicalPosition> GtkBackend::outer_position(std::string_view label) const {
  return query_window<PhysicalPosition>(
      *state_, label, [](const WindowEntry& entry) { return outer_position_of(entry.window); });
}

Result<PhysicalPosition> GtkBackend::inner_position(std::string_view label) const {
  return query_window<PhysicalPosition>(*state_, label, [](const WindowEntry& entry) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
    // An unrealized window has no client area to locate, so the outer position stands in for it.
    if (gdk == nullptr) return outer_position_of(entry.window);
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    int scale = window_scale(entry.window);
    return PhysicalPosition{to_physical(x, scale), to_physical(y, scale)};
  });
}

Result<PhysicalSize> GtkBackend::inner_size(std::string_view label) const {
  return query_window<PhysicalSize>(
      *state_, label, [](const WindowEntry& entry) { return inner_size_of(entry.window); });
}

Result<PhysicalSize> GtkBackend::outer_size(std::string_view label) const {
  return query_window<PhysicalSize>(*state_, label, [](const WindowEntry& entry) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
    // The frame is known only once the window is realized. Until then the inner size is returned,
    // without decorations.
    if (gdk == nullptr) return inner_size_of(entry.window);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    int scale = window_scale(entry.window);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, frame.width * scale)),
                        static_cast<std::uint32_t>(std::max(0, frame.height * scale))};
  });
}

Result<double> GtkBackend::scale_factor(std::string_view label) const {
  return query_window<double>(*state_, label, [](const WindowEntry& entry) {
    return static_cast<double>(window_scale(entry.window));
  });
}

Result<std::optional<Monitor>> GtkBackend::current_monitor(std::string_view label) const {
  return query_window<std::optional<Monitor>>(
      *state_, label, [](const WindowEntry& entry) -> std::optional<Monitor> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return std::nullopt;
        GdkMonitor* monitor = nullptr;
        // A realized window is asked for directly. Otherwise the monitor is found from the
        // position GTK holds for the window, in logical pixels as both calls use them.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window))) {
          monitor = gdk_display_get_monitor_at_window(display, gdk);
        } else {
          int x = 0, y = 0;
          gtk_window_get_position(entry.window, &x, &y);
          monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
        if (monitor == nullptr) return std::nullopt;
        return monitor_info(monitor, monitor_index(display, monitor));
      });
}

Result<std::vector<Monitor>> GtkBackend::monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(std::string("no display"));
  std::vector<Monitor> list;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    list.push_back(monitor_info(gdk_display_get_monitor(display, i), i));
  return list;
}

Result<std::optional<Monitor>> GtkBackend::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(std::string("no display"));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without a primary output flagged (Xvfb, some setups) still have a first one.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  // No monitor at all is an empty success, while a missing display is an error.
  if (monitor == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_info(monitor, monitor_index(display, monitor)));
}

Result<PhysicalPosition> GtkBackend::cursor_position() const {
  GdkDevice* pointer = default_pointer();
  if (pointer == nullptr) return std::unexpected(std::string("no pointer device"));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return screen_point_to_physical(x, y);
}

Result<PhysicalPosition> GtkBackend::held_press_position(std::string_view label) const {
  // Two levels of result: the outer one fails when the window does not exist, and the inner one is
  // empty when no press is recorded for it.
  auto press = query_window<std::optional<std::pair<int, int>>>(
      *state_, label, [](const WindowEntry& entry) { return entry.primary_press; });
  if (!press) return std::unexpected(press.error());
  GdkDevice* pointer = default_pointer();
  // Stays empty when there is no pointer device, so the button then counts as not held and the
  // call returns the error below.
  GdkModifierType held{};
  // A release the view never saw (a grab taken away) must not leave a press standing.
  if (pointer != nullptr)
    gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &held);
  if (!*press || (held & GDK_BUTTON1_MASK) == 0)
    return std::unexpected(std::string("the primary button is not held"));
  return screen_point_to_physical((*press)->first, (*press)->second);
}

Result<bool> GtkBackend::system_prefers_dark() const { return settings_prefer_dark(); }

std::string GtkBackend::webview_version() const {
  // These functions report the version of the library loaded at run time, which can differ from
  // the headers the program was built with.
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

// --- web views
// ---------------------------------------------------------------------------------------

Result<void> GtkBackend::navigate(std::string_view label, std::string_view url) {
  std::string text(url);
  return with_window(*state_, label, [&](WindowEntry& entry) {
    webkit_web_view_load_uri(entry.view, text.c_str());
  });
}

Result<std::string> GtkBackend::url(std::string_view label) const {
  // Answers from the address recorded in the entry and does not ask WebKit.
  return query_window<std::string>(*state_, label,
                                   [](const WindowEntry& entry) { return entry.committed_uri; });
}

Result<void> GtkBackend::eval(std::string_view label, std::string_view script) {
  return with_window(*state_, label,
                     [script](WindowEntry& entry) { gtk::run_script(entry, script); });
}

Result<void> GtkBackend::reload(std::string_view label) {
  return with_window(*state_, label,
                     [](WindowEntry& entry) { webkit_web_view_reload(entry.view); });
}

void GtkBackend::deliver_event(const EmittedEvent& event) {
  // An event not marked as delivered is not pushed to a page. One whose target window no longer
  // exists is dropped silently.
  if (!event.delivered) return;
  if (WindowEntry* entry = state_->find(event.target)) gtk::push_event(*entry, event);
}

Result<void> GtkBackend::start_drag(std::string_view label, const DragOutRequest& request) {
  WindowEntry* entry = state_->find(label);
  if (entry == nullptr) return std::unexpected(missing(label));
  return gtk::start_drag_out(*entry, request);
}

Result<void> GtkBackend::popup_menu(std::string_view label, const Menu& menu,
                                    std::optional<PhysicalPosition> position) {
  WindowEntry* entry = state_->find(label);
  if (entry == nullptr) return std::unexpected(missing(label));
  // The previous menu is kept until the next popup, not freed when it closes, since an item's
  // activation can still be under way at that point.
  if (state_->menu != nullptr) {
    gtk_widget_destroy(state_->menu);
    g_object_unref(state_->menu);
  }
  GtkWidget* widget = gtk_menu_new();
  // A new widget has a floating reference. Sinking it makes the state a real owner, which the
  // later destroy and unref pair depends on.
  state_->menu = GTK_WIDGET(g_object_ref_sink(widget));
  for (const auto& item : menu.items) {
    GtkWidget* child = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        child = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Check:
        child = gtk_check_menu_item_new_with_label(item.text.c_str());
        // Setting the check mark emits "activate" when the state changes. The handler is connected
        // further down, so building a checked item is not reported as a click.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(child), item.checked);
        break;
      case MenuItem::Kind::Normal:
        child = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(child, item.enabled);
    if (item.kind != MenuItem::Kind::Separator) {
      // The id is duplicated because the menu item outlives this call, while `menu` belongs to the
      // caller. GLib frees the copy together with the item.
      g_object_set_data_full(G_OBJECT(child), "diver-menu-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(child, "activate", G_CALLBACK(on_menu_item_activate), state_.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(state_->menu), child);
  }
  gtk_widget_show_all(state_->menu);

  // Screen coordinates in physical pixels. Without a given position the menu opens at the pointer,
  // and if that cannot be read it opens at (0, 0).
  PhysicalPosition at{};
  if (position) {
    at = *position;
  } else if (auto cursor = cursor_position()) {
    at = *cursor;
  }
  GdkWindow* anchor = gtk_widget_get_window(GTK_WIDGET(entry->window));
  int scale = window_scale(entry->window);
  // With scale 2 and a position of (300, 200), the rectangle starts at (150, 100). If the window's
  // origin is (100, 50), the subtraction below gives (50, 50) inside the window.
  GdkRectangle rect{to_logical(at.x, scale), to_logical(at.y, scale), 1, 1};
  if (anchor != nullptr && gtk_widget_get_mapped(GTK_WIDGET(entry->window))) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(anchor, &ox, &oy);
    rect.x -= ox;
    rect.y -= oy;
  } else {
    // A window that is not on screen cannot anchor a popup. The root window can, and the rectangle
    // then stays in screen coordinates.
    anchor = gdk_screen_get_root_window(gdk_screen_get_default());
  }
  gtk_menu_popup_at_rect(GTK_MENU(state_->menu), anchor, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

}  // namespace diver::shell

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: GTK, WebKit, fontconfig, D-Bus and keybinder keep process-lifetime
// allocations they never free (caches, type data, display connections). Leaks found inside them
// are theirs; our own leaks stay reported unless they were allocated from within these
// libraries.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  // A leak is left out of the report when a frame of its allocation stack matches one of these
  // library names.
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libdbus-1.so\n"
         "leak:libkeybinder-3.0.so\n";
}

// Those libraries have no frame pointers: the fast unwinder stops at g_malloc, and the
// suppressions above could not see whose allocation it was.
extern "C" __attribute__((used)) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
#endif
