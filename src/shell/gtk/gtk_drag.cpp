// Native drag and drop of the GTK backend's web views.
//
// Drops from outside: WebKit makes each view a drag destination and connects its own handlers
// for the destination signals when the view is built; its "drag-motion" handler claims every
// drag, so handlers connected later never run. In a view that takes native drops, WebKit's
// destination handlers are therefore kept blocked, and the ones here report drags of local
// files to the sink. While a drag the page itself began (an HTML drag between its own views)
// runs, WebKit's handlers are unblocked, so that drag stays the page's own.
//
// Drags out: start_drag begins a GTK drag from the view offering "text/uri-list", with the
// press that began the gesture, and answers the destination's data request. The files are never
// touched here: a destination that moves them does so itself.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "logging/log.h"
#include "shell/gtk/gtk_state.h"

namespace diver::shell::gtk {

struct DragSite {
  WindowEntry* entry = nullptr;
  bool takes_drops = false;

  // WebKit's destination handlers and whether they are blocked now.
  std::vector<gulong> page_handlers;
  bool page_handlers_blocked = false;
  GdkDragContext* page_drag = nullptr;  // the drag WebKit began for the page
  guint reblock_source = 0;

  // A drag from outside over the view.
  GdkDragContext* outside = nullptr;
  bool data_arrived = false;
  bool refused = false;   // it carries no local files
  bool entered = false;   // "enter" was reported
  bool dropping = false;  // dropped before its data arrived
  std::vector<std::string> paths;
  PhysicalPosition position;
  PhysicalPosition reported;
  guint leave_source = 0;

  // The drag out of the view.
  GdkDragContext* out = nullptr;
  std::vector<std::string> out_uris;
  bool beginning_out = false;
  GdkEvent* last_press = nullptr;
};

namespace {

constexpr std::string_view kLogTarget = log::kShellTarget;
constexpr guint kUriListInfo = 1;
constexpr const char* kDestinationSignals[] = {"drag-motion", "drag-leave", "drag-drop",
                                               "drag-data-received"};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

void set_page_handlers_blocked(DragSite& site, bool blocked) {
  if (site.page_handlers_blocked == blocked) return;
  for (const gulong id : site.page_handlers) {
    if (blocked) {
      g_signal_handler_block(site.entry->view, id);
    } else {
      g_signal_handler_unblock(site.entry->view, id);
    }
  }
  site.page_handlers_blocked = blocked;
}

void report(DragSite& site, DragDropEvent::Kind kind) {
  BackendSink* sink = site.entry->state->sink;
  if (sink == nullptr) return;
  sink->on_drag_drop(site.entry->label, DragDropEvent{kind, site.paths, site.position});
  site.reported = site.position;
}

void forget_outside(DragSite& site) {
  if (site.leave_source != 0) g_source_remove(site.leave_source);
  site.leave_source = 0;
  if (site.outside != nullptr) g_object_unref(site.outside);
  site.outside = nullptr;
  site.data_arrived = site.refused = site.entered = site.dropping = false;
  site.paths.clear();
}

PhysicalPosition physical(const DragSite& site, gint x, gint y) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(site.entry->view));
  return {x * scale, y * scale};
}

bool offers_uri_list(GdkDragContext* context) {
  return g_list_find(gdk_drag_context_list_targets(context), uri_list_atom()) != nullptr;
}

// The page does the copying or moving itself, so the source is told "copy" where it allows it
// and never deletes anything on our account.
GdkDragAction accepted_action(GdkDragContext* context) {
  if ((gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) != 0) return GDK_ACTION_COPY;
  return gdk_drag_context_get_suggested_action(context);
}

void finish_drop(DragSite& site, guint time) {
  const bool accepted = !site.refused && !site.paths.empty();
  if (accepted) {
    report(site, DragDropEvent::Kind::Drop);
  } else {
    log::info(kLogTarget, "window '{}': a drop without local files was refused", site.entry->label);
    if (site.entered) report(site, DragDropEvent::Kind::Leave);
  }
  gtk_drag_finish(site.outside, accepted ? TRUE : FALSE, FALSE, time);
  forget_outside(site);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  return guarded([&]() -> gboolean {
    auto& site = *static_cast<DragSite*>(data);
    if (!site.page_handlers_blocked) return FALSE;
    if (context != site.outside) {
      forget_outside(site);
      if (!offers_uri_list(context)) {
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
      }
      site.outside = GDK_DRAG_CONTEXT(g_object_ref(context));
      gtk_drag_get_data(widget, context, uri_list_atom(), time);
    }
    if (site.leave_source != 0) {
      g_source_remove(site.leave_source);
      site.leave_source = 0;
    }
    site.position = physical(site, x, y);
    if (site.entered && site.position != site.reported) report(site, DragDropEvent::Kind::Over);
    const bool refused = site.refused || (site.data_arrived && site.paths.empty());
    gdk_drag_status(context, refused ? static_cast<GdkDragAction>(0) : accepted_action(context),
                    time);
    return TRUE;
  });
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  guarded([&] {
    auto& site = *static_cast<DragSite*>(data);
    if (context != site.outside || site.data_arrived) return;
    site.data_arrived = true;
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(selection, &length);
    if (bytes != nullptr && length > 0) {
      site.paths = paths_from_uri_list(
          std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    }
    site.refused = site.paths.empty();
    if (site.dropping) {
      finish_drop(site, time);
      return;
    }
    if (!site.refused) {
      site.entered = true;
      report(site, DragDropEvent::Kind::Enter);
    }
  });
}

gboolean report_leave(gpointer data) {
  return guarded([&]() -> gboolean {
    auto& site = *static_cast<DragSite*>(data);
    site.leave_source = 0;
    if (site.entered) report(site, DragDropEvent::Kind::Leave);
    forget_outside(site);
    return G_SOURCE_REMOVE;
  });
}

// GTK reports a leave right before every drop too, so the leave waits for the loop's next
// turn, where a drop has cancelled it.
void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  guarded([&] {
    auto& site = *static_cast<DragSite*>(data);
    if (context != site.outside || site.leave_source != 0) return;
    site.leave_source = g_idle_add(report_leave, &site);
  });
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  return guarded([&]() -> gboolean {
    auto& site = *static_cast<DragSite*>(data);
    if (!site.page_handlers_blocked) return FALSE;
    if (context != site.outside) {
      gtk_drag_finish(context, FALSE, FALSE, time);
      return TRUE;
    }
    if (site.leave_source != 0) {
      g_source_remove(site.leave_source);
      site.leave_source = 0;
    }
    site.position = physical(site, x, y);
    if (site.data_arrived) {
      finish_drop(site, time);
    } else {
      site.dropping = true;  // the data asked for at the first motion finishes it
    }
    return TRUE;
  });
}

// --- the page's own drags and drags out ------------------------------------------------------

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer data) {
  guarded([&] {
    auto& site = *static_cast<DragSite*>(data);
    if (site.beginning_out) return;
    if (site.page_drag != nullptr) g_object_unref(site.page_drag);
    site.page_drag = GDK_DRAG_CONTEXT(g_object_ref(context));
    if (site.reblock_source != 0) {
      g_source_remove(site.reblock_source);
      site.reblock_source = 0;
    }
    if (site.takes_drops) set_page_handlers_blocked(site, false);
  });
}

gboolean reblock_page_handlers(gpointer data) {
  return guarded([&]() -> gboolean {
    auto& site = *static_cast<DragSite*>(data);
    site.reblock_source = 0;
    if (site.page_drag == nullptr) set_page_handlers_blocked(site, true);
    return G_SOURCE_REMOVE;
  });
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer data) {
  guarded([&] {
    auto& site = *static_cast<DragSite*>(data);
    if (context == site.out) {
      g_object_unref(site.out);
      site.out = nullptr;
      site.out_uris.clear();
      return;
    }
    if (context != site.page_drag) return;
    g_object_unref(site.page_drag);
    site.page_drag = nullptr;
    if (!site.takes_drops || site.reblock_source != 0) return;
    // The destination side of the page's drag may still have events queued (its leave, say);
    // WebKit sees them before its handlers are blocked again.
    site.reblock_source = g_idle_add(reblock_page_handlers, &site);
  });
}

void on_drag_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* selection, guint,
                      guint, gpointer data) {
  guarded([&] {
    auto& site = *static_cast<DragSite*>(data);
    if (context != site.out) return;
    std::vector<gchar*> uris;
    for (auto& uri : site.out_uris) uris.push_back(uri.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(selection, uris.data());
  });
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult result, gpointer data) {
  return guarded([&]() -> gboolean {
    auto& site = *static_cast<DragSite*>(data);
    if (context == site.out)
      log::info(kLogTarget, "window '{}': the drag out ended without a drop ({})",
                site.entry->label, static_cast<int>(result));
    return FALSE;
  });
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  return guarded([&]() -> gboolean {
    auto& site = *static_cast<DragSite*>(data);
    if (site.last_press != nullptr) gdk_event_free(site.last_press);
    site.last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    return FALSE;
  });
}

}  // namespace

void DragSiteDeleter::operator()(DragSite* site) const { delete site; }

void attach_drags(WindowEntry& entry, bool takes_drops) {
  std::unique_ptr<DragSite, DragSiteDeleter> site(new DragSite);
  site->entry = &entry;
  site->takes_drops = takes_drops;
  GObject* view = G_OBJECT(entry.view);
  if (takes_drops) {
    // Every destination handler the view has now is WebKit's own.
    for (const char* name : kDestinationSignals) {
      const guint signal = g_signal_lookup(name, GTK_TYPE_WIDGET);
      for (;;) {
        const gulong id = g_signal_handler_find(
            view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
            signal, 0, nullptr, nullptr, nullptr);
        if (id == 0) break;
        g_signal_handler_block(view, id);
        site->page_handlers.push_back(id);
      }
    }
    site->page_handlers_blocked = true;
    if (site->page_handlers.empty())
      log::warn(kLogTarget, "window '{}': the web view has no drop handlers of its own",
                entry.label);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), site.get());
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), site.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), site.get());
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), site.get());
  }
  g_signal_connect(view, "drag-begin", G_CALLBACK(on_drag_begin), site.get());
  g_signal_connect(view, "drag-end", G_CALLBACK(on_drag_end), site.get());
  g_signal_connect(view, "drag-data-get", G_CALLBACK(on_drag_data_get), site.get());
  g_signal_connect(view, "drag-failed", G_CALLBACK(on_drag_failed), site.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), site.get());
  entry.drag = std::move(site);
}

void detach_drags(WindowEntry& entry) {
  if (!entry.drag) return;
  DragSite& site = *entry.drag;
  // A drag out that outlives its view would keep the pointer grabbed until GTK gives up on it.
  if (site.out != nullptr) gtk_drag_cancel(site.out);
  if (entry.view != nullptr) g_signal_handlers_disconnect_by_data(entry.view, &site);
  forget_outside(site);
  if (site.reblock_source != 0) g_source_remove(site.reblock_source);
  if (site.page_drag != nullptr) g_object_unref(site.page_drag);
  if (site.out != nullptr) g_object_unref(site.out);
  if (site.last_press != nullptr) gdk_event_free(site.last_press);
  entry.drag.reset();
}

Result<void> start_drag_out(WindowEntry& entry, const DragOutRequest& request) {
  if (!entry.drag || entry.view == nullptr)
    return std::unexpected(fmt::format("window '{}' has no web view", entry.label));
  DragSite& site = *entry.drag;
  if (site.out != nullptr) {
    gtk_drag_cancel(site.out);
    if (site.out != nullptr) g_object_unref(site.out);
    site.out = nullptr;
  }
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, kUriListInfo);
  const GdkDragAction action =
      request.action == DragAction::Move ? GDK_ACTION_MOVE : GDK_ACTION_COPY;
  GdkEvent* press = site.last_press;
  const gint button = press != nullptr ? static_cast<gint>(press->button.button)
                                       : static_cast<gint>(GDK_BUTTON_PRIMARY);
  site.beginning_out = true;
  GdkDragContext* context = gtk_drag_begin_with_coordinates(GTK_WIDGET(entry.view), targets, action,
                                                            button, press, -1, -1);
  site.beginning_out = false;
  gtk_target_list_unref(targets);
  if (context == nullptr) return std::unexpected(std::string("the drag could not start"));
  site.out = GDK_DRAG_CONTEXT(g_object_ref(context));
  site.out_uris = request.uris;

  GError* error = nullptr;
  GdkPixbuf* icon = request.icon_path.empty()
                        ? nullptr
                        : gdk_pixbuf_new_from_file(request.icon_path.c_str(), &error);
  if (icon != nullptr) {
    gtk_drag_set_icon_pixbuf(context, icon, 0, 0);
    g_object_unref(icon);
  } else {
    log::warn(kLogTarget, "window '{}': drag icon {} not loaded: {}", entry.label,
              request.icon_path, error != nullptr ? error->message : "no icon given");
    if (error != nullptr) g_error_free(error);
    gtk_drag_set_icon_default(context);
  }
  return {};
}

}  // namespace diver::shell::gtk
