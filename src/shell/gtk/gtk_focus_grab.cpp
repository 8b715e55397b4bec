// Keyboard grabs and the focus on X11. While a global shortcut's keys are held, the server's
// keyboard grab takes the focus from the focused window (a FocusOut whose mode is NotifyGrab) and
// gives it back when they are released (NotifyUngrab). GTK then reports the window inactive, so
// a shortcut that asks whether the window has the focus would always hear "no". The X event's
// mode is read here, before GDK handles the event, and the focus from before the grab is kept.
// GDK gives each toplevel a child window that takes the X focus, so an event names either the
// toplevel or that child. Xlib's macros stay in this file.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <optional>

#include "shell/gtk/gtk_state.h"

namespace diver::shell::gtk {

namespace {

// The parent of X window `target`, or 0. The window may be gone already (focus events of a
// window being destroyed), which the X server answers with an error that must not end the
// process.
Window parent_of(Display* display, Window target) {
  GdkDisplay* gdk = gdk_x11_lookup_xdisplay(display);
  if (gdk == nullptr) return 0;
  gdk_x11_display_error_trap_push(gdk);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  const Status found = XQueryTree(display, target, &root, &parent, &children, &count);
  if (children != nullptr) XFree(children);
  const bool failed = gdk_x11_display_error_trap_pop(gdk) != 0 || found == 0;
  return failed ? 0 : parent;
}

// The X window of the entry's toplevel, or 0.
Window toplevel_of(const WindowEntry& entry) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(entry.window));
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return 0;
  return GDK_WINDOW_XID(native);
}

enum class Change { Grab, WhileGrabbed, Released };

// The focus change an X event reports: core FocusIn/FocusOut, or (as GDK selects them) the
// XInput 2 ones. None for any other event.
struct FocusChange {
  Window window = 0;
  bool in = false;
  Change change = Change::Released;
};

std::optional<FocusChange> focus_change(const XEvent& event) {
  if (event.type == FocusIn || event.type == FocusOut) {
    FocusChange out{event.xfocus.window, event.type == FocusIn, Change::Released};
    if (event.xfocus.mode == NotifyGrab) out.change = Change::Grab;
    if (event.xfocus.mode == NotifyWhileGrabbed) out.change = Change::WhileGrabbed;
    return out;
  }
  const XGenericEventCookie& cookie = event.xcookie;
  if (event.type != GenericEvent || cookie.data == nullptr ||
      (cookie.evtype != XI_FocusIn && cookie.evtype != XI_FocusOut))
    return std::nullopt;
  const auto* xi = static_cast<const XIFocusInEvent*>(cookie.data);
  FocusChange out{xi->event, cookie.evtype == XI_FocusIn, Change::Released};
  if (xi->mode == XINotifyGrab || xi->mode == XINotifyPassiveGrab) out.change = Change::Grab;
  if (xi->mode == XINotifyWhileGrabbed) out.change = Change::WhileGrabbed;
  return out;
}

GdkFilterReturn on_x_focus_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  return guarded([&]() -> GdkFilterReturn {
    const auto& event = *static_cast<const XEvent*>(native);
    const auto change = focus_change(event);
    if (!change) return GDK_FILTER_CONTINUE;
    auto* state = static_cast<GtkBackend::State*>(data);
    std::optional<Window> parent;  // asked for once, when no toplevel is the window itself
    for (const auto& [label, owned] : state->windows) {
      WindowEntry& entry = *owned;
      const Window toplevel = entry.window != nullptr ? toplevel_of(entry) : 0;
      if (toplevel == 0) continue;
      if (change->window != toplevel) {
        if (!parent) parent = parent_of(event.xany.display, change->window);
        if (*parent != toplevel) continue;
      }
      switch (change->change) {
        case Change::Grab:
          if (!change->in && !entry.grabbed) {
            entry.grabbed = true;
            entry.focused_before_grab = gtk_window_is_active(entry.window);
          }
          break;
        case Change::WhileGrabbed:
          // The focus really moved while the grab lasted.
          if (entry.grabbed) entry.focused_before_grab = change->in;
          break;
        case Change::Released:  // no grab holds the focus any more
          entry.grabbed = false;
          break;
      }
    }
    return GDK_FILTER_CONTINUE;
  });
}

}  // namespace

void watch_focus_grabs(GtkBackend::State& state) {
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display))
    gdk_window_add_filter(nullptr, on_x_focus_event, &state);
}

void unwatch_focus_grabs(GtkBackend::State& state) {
  gdk_window_remove_filter(nullptr, on_x_focus_event, &state);
}

}  // namespace diver::shell::gtk
