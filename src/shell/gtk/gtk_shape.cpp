// Transparent windows without a compositor. A plain X window manager (or none) shows a window's
// transparent pixels black, so the round ball and ring would sit in black rectangles. Where the
// screen is not composited, such a window takes the shape of what its page draws: its rendering
// is read back now and then, and the part that is more than half opaque becomes the window's
// shape and input region, so that clicks beside the round parts reach the windows beneath. When
// a compositor comes, the shape goes; when it goes, the shape comes back.
#include "shell/gtk/gtk_state.h"

namespace diver::shell::gtk {

namespace {

// While uncomposited and shown, how often the page's outline is read again (its animations
// change it).
constexpr guint kReshapeMs = 120;

bool composited(const WindowEntry& entry) {
  return gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(entry.window)));
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  guarded([&] {
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) {
      // A cancelled read belongs to a window that is gone: `data` must not be touched.
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (cancelled) return;
      static_cast<WindowEntry*>(data)->shape_pending = false;
      return;
    }
    auto* entry = static_cast<WindowEntry*>(data);
    entry->shape_pending = false;
    if (surface == nullptr) return;
    if (!composited(*entry)) {
      cairo_region_t* region = gdk_cairo_region_create_from_surface(surface);
      gtk_widget_shape_combine_region(GTK_WIDGET(entry->window), region);
      gtk_widget_input_shape_combine_region(GTK_WIDGET(entry->window), region);
      cairo_region_destroy(region);
      entry->shaped = true;
    }
    cairo_surface_destroy(surface);
  });
}

void read_outline(WindowEntry& entry) {
  if (entry.shape_pending || entry.view == nullptr) return;
  if (entry.shape_cancel == nullptr) entry.shape_cancel = g_cancellable_new();
  entry.shape_pending = true;
  webkit_web_view_get_snapshot(entry.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, entry.shape_cancel,
                               on_snapshot, &entry);
}

void drop_shape(WindowEntry& entry) {
  if (!entry.shaped) return;
  gtk_widget_shape_combine_region(GTK_WIDGET(entry.window), nullptr);
  gtk_widget_input_shape_combine_region(GTK_WIDGET(entry.window), nullptr);
  entry.shaped = false;
}

gboolean reshape_tick(gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    if (gtk_widget_get_mapped(GTK_WIDGET(entry->window))) read_outline(*entry);
    return G_SOURCE_CONTINUE;
  });
}

// The outline is read again only while there is no compositor; with one, nothing runs.
void start_reshaping(WindowEntry& entry) {
  if (entry.reshape_timer == 0)
    entry.reshape_timer = g_timeout_add(kReshapeMs, reshape_tick, &entry);
}

void stop_reshaping(WindowEntry& entry) {
  if (entry.reshape_timer != 0) {
    g_source_remove(entry.reshape_timer);
    entry.reshape_timer = 0;
  }
}

void on_composited_changed(GdkScreen*, gpointer data) {
  guarded([&] {
    auto* entry = static_cast<WindowEntry*>(data);
    if (composited(*entry)) {
      stop_reshaping(*entry);
      drop_shape(*entry);
    } else {
      start_reshaping(*entry);
      read_outline(*entry);
    }
  });
}

}  // namespace

void follow_composition(WindowEntry& entry) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(entry.window));
  entry.composited_handler =
      g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), &entry);
  if (!composited(entry)) start_reshaping(entry);
}

void stop_following_composition(WindowEntry& entry) {
  if (entry.composited_handler != 0) {
    g_signal_handler_disconnect(gtk_widget_get_screen(GTK_WIDGET(entry.window)),
                                entry.composited_handler);
    entry.composited_handler = 0;
  }
  stop_reshaping(entry);
  if (entry.shape_cancel != nullptr) {
    g_cancellable_cancel(entry.shape_cancel);
    g_object_unref(entry.shape_cancel);
    entry.shape_cancel = nullptr;
  }
}

}  // namespace diver::shell::gtk
