// Start-up timing lines for benchmarks: with DIVER_STARTUP_TIMING set in the environment, each
// window's first command message and the first time its web view is drawn after its first page
// finished loading are written to stderr as
//   diver-timing <label> first-command <CLOCK_MONOTONIC ns>
//   diver-timing <label> first-paint <CLOCK_MONOTONIC ns>
// so that a parent that noted the clock when it started the process can tell how long each took.
// Without the variable nothing is connected and nothing is written.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "shell/gtk/gtk_state.h"

namespace diver::shell::gtk {

namespace {

bool timing_enabled() {
  static const bool enabled = std::getenv("DIVER_STARTUP_TIMING") != nullptr;
  return enabled;
}

void write_timing(const WindowEntry& entry, const char* what) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
  std::fprintf(stderr, "diver-timing %s %s %lld\n", entry.label.c_str(), what, ns);
  std::fflush(stderr);
}

// Drawn at last: a window that was hidden when its page loaded is drawn once it is shown.
gboolean on_drawn(GtkWidget* view, cairo_t*, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* entry = static_cast<WindowEntry*>(data);
    g_signal_handler_disconnect(view, entry->timing.paint_handler);
    entry->timing.paint_handler = 0;
    write_timing(*entry, "first-paint");
    return FALSE;
  });
}

}  // namespace

void note_command_message(WindowEntry& entry) {
  if (!timing_enabled() || entry.timing.command_seen) return;
  entry.timing.command_seen = true;
  write_timing(entry, "first-command");
}

void note_load_finished(WindowEntry& entry) {
  if (!timing_enabled() || entry.timing.paint_watched) return;
  entry.timing.paint_watched = true;
  // Connected with the entry as its data, so detach_web_view disconnects it with the others.
  entry.timing.paint_handler =
      g_signal_connect_after(entry.view, "draw", G_CALLBACK(on_drawn), &entry);
  // A page that finished loading on a still screen asks for no drawing by itself.
  gtk_widget_queue_draw(GTK_WIDGET(entry.view));
}

}  // namespace diver::shell::gtk
