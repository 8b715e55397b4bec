/*
 * Remembers window frames by label and puts them back when a window with that label is created.
 * Three plugin hooks share one tracker: creation loads the file on first use and applies the saved
 * state, moves and resizes update the map in memory, and a close request or the exit writes the
 * map to disk. Reading and writing the JSON text are separate functions that touch no window or
 * file.
 */
#include "shell/window_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "logging/log.h"
#include "platform/atomic_file.h"
#include "shell/state_file.h"

namespace diver::shell {

namespace {

constexpr std::string_view kTarget = "window_state";

// `mutex` guards `states` and `loaded`. `load` expects the caller to hold it, while `save` and
// `capture` lock it themselves and so must be called without it, because std::mutex is not
// recursive.
struct Tracker {
  WindowStateOptions options;
  std::mutex mutex;
  std::map<std::string, SavedWindowState> states;  // what the file holds, updated as windows move
  bool loaded = false;

  void load() {
    if (loaded) return;
    // Set before reading, so a missing or refused file is neither read nor set aside a second
    // time; the map then simply starts empty.
    loaded = true;
    auto text = read_state_file(options.file);
    if (!text) {
      // Other kinds of error, such as a file that does not exist, leave the map empty without a
      // log line from here.
      if (text.error().kind == StateFileError::Kind::Unreadable)
        set_aside_unreadable_state_file(options.file, text.error().reason, kTarget);
      return;
    }
    auto read = read_window_states(*text);
    if (!read) {
      set_aside_unreadable_state_file(options.file, read.error(), kTarget);
      return;
    }
    states = std::move(*read);
  }

  void save() {
    std::string text;
    {
      // The lock covers only the rendering, so `capture` does not have to wait for the disk.
      std::lock_guard lock(mutex);
      text = write_window_states(states);
    }
    std::error_code ec;
    std::filesystem::create_directories(options.file.parent_path(), ec);
    if (auto written = platform::write_file_atomically(options.file, text); !written)
      log::warn(kTarget, "[desktop] could not save the window state: {}", written.error());
  }

  // Reads the window as it is; a maximized or full-screen window keeps its earlier normal frame.
  void capture(const Window& window) {
    auto maximized = window.is_maximized();
    auto fullscreen = window.is_fullscreen();
    auto minimized = window.is_minimized();
    // When either flag cannot be read the earlier record stays as it is. A failed minimized query
    // is tolerated and counts as not minimized.
    if (!maximized || !fullscreen) return;
    std::lock_guard lock(mutex);
    SavedWindowState& state = states[window.label()];
    state.maximized = *maximized;
    state.fullscreen = *fullscreen;
    // The flags are already updated at this point, but the frame is not. A window last seen at
    // 1200x800 and then maximized keeps 1200x800 with `maximized` true, not the size of the
    // screen.
    if (*maximized || *fullscreen || (minimized && *minimized)) return;
    if (auto size = window.inner_size()) state.size = *size;
    if (auto position = window.outer_position()) state.position = *position;
  }
};

bool on_some_monitor(const Window& window, PhysicalPosition point) {
  auto monitors = window.available_monitors();
  if (!monitors || monitors->empty()) return true;  // nothing to check against: trust the file
  for (const auto& m : *monitors) {
    // Right and bottom edges are exclusive: a monitor at x = 0 with width 1920 holds 0 to 1919,
    // and 1920 belongs to a neighbour if there is one.
    if (point.x >= m.position.x &&
        point.x < m.position.x + static_cast<std::int32_t>(m.size.width) &&
        point.y >= m.position.y &&
        point.y < m.position.y + static_cast<std::int32_t>(m.size.height))
      return true;
  }
  return false;
}

}  // namespace

// For callers that need no reason: a refused text and an empty object both give an empty map.
std::map<std::string, SavedWindowState> parse_window_states(std::string_view text) {
  return read_window_states(text).value_or(std::map<std::string, SavedWindowState>{});
}

std::expected<std::map<std::string, SavedWindowState>, std::string> read_window_states(
    std::string_view text) {
  // Checked on the raw text, before the parser builds a document from it.
  if (!json_nesting_within(text))
    return std::unexpected(fmt::format("it nests deeper than {} levels", kMaxStateFileDepth));
  // With exceptions switched off, a syntax error comes back as a discarded value.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected("it is not valid JSON");
  if (!doc.is_object()) return std::unexpected("it does not hold an object");
  std::map<std::string, SavedWindowState> out;
  for (const auto& [label, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    // Points into `doc`, so the result is usable only while `doc` lives. A missing key, 800.5 and
    // "800" all give null, which drops the entry.
    auto num = [&](const char* key) -> const nlohmann::json* {
      auto found = entry.find(key);
      return found != entry.end() && found->is_number_integer() ? &*found : nullptr;
    };
    // Unlike the numbers, a missing or non-boolean flag does not drop the entry; it reads as
    // false.
    auto flag = [&](const char* key) {
      auto found = entry.find(key);
      return found != entry.end() && found->is_boolean() && found->get<bool>();
    };
    const auto *w = num("width"), *h = num("height"), *x = num("x"), *y = num("y");
    if (!w || !h || !x || !y) continue;
    auto width = w->get<std::int64_t>(), height = h->get<std::int64_t>();
    // Tested in 64 bits before narrowing, since -1 cast to the unsigned size would become
    // 4294967295. A width of 100000 passes, 100001 skips the entry.
    if (width <= 0 || height <= 0 || width > 100000 || height > 100000) continue;
    SavedWindowState state;
    state.size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    // Positions are limited instead of refused: x = 250000 becomes 100000, which fits 32 bits.
    // Whether the point is still usable is decided at restore time by `on_some_monitor`.
    state.position = {static_cast<std::int32_t>(
                          std::clamp<std::int64_t>(x->get<std::int64_t>(), -100000, 100000)),
                      static_cast<std::int32_t>(
                          std::clamp<std::int64_t>(y->get<std::int64_t>(), -100000, 100000))};
    state.maximized = flag("maximized");
    state.fullscreen = flag("fullscreen");
    out.emplace(label, state);
  }
  return out;
}

// The ordered JSON type keeps insertion order and the map iterates by label, so equal states
// always give the same text.
std::string write_window_states(const std::map<std::string, SavedWindowState>& states) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {{"width", s.size.width},    {"height", s.size.height},
                  {"x", s.position.x},        {"y", s.position.y},
                  {"maximized", s.maximized}, {"fullscreen", s.fullscreen}};
  }
  return doc.dump(2);
}

Plugin window_state_plugin(WindowStateOptions options) {
  // Each hook captures the shared pointer, so the tracker lives as long as any of them does.
  auto tracker = std::make_shared<Tracker>();
  tracker->options = std::move(options);
  Plugin plugin;
  plugin.name = "window-state";
  plugin.on_window_created = [tracker](const Window& window) {
    if (!tracker->options.filter(window.label())) return;
    // The state is copied out so that the window calls below run without the lock. If one of them
    // raised a Resized event directly, `capture` would need the same mutex.
    std::optional<SavedWindowState> saved;
    {
      std::lock_guard lock(tracker->mutex);
      tracker->load();
      auto found = tracker->states.find(window.label());
      if (found != tracker->states.end()) saved = found->second;
    }
    if (!saved) return;
    (void)window.set_size(saved->size);
    // Only the top-left corner is tested. When it lies on no present monitor, say after a screen
    // was unplugged, the size is still restored and the position is left alone.
    if (on_some_monitor(window, saved->position)) (void)window.set_position(saved->position);
    // Comes after size and position, so the normal frame is in place before the window is
    // maximized or made full-screen.
    if (saved->maximized) (void)window.maximize();
    if (saved->fullscreen) (void)window.set_fullscreen(true);
  };
  plugin.on_window_event = [tracker](const Window& window, const WindowEvent& event) {
    if (!tracker->options.filter(window.label())) return;
    switch (event.kind) {
      case WindowEvent::Kind::Moved:
      case WindowEvent::Kind::Resized:
        tracker->capture(window);
        break;
      case WindowEvent::Kind::CloseRequested:
        // Captured first, because `save` writes only what the map holds.
        tracker->capture(window);
        tracker->save();
        break;
      default:
        break;
    }
  };
  plugin.on_exit = [tracker](App& app) {
    for (const auto& label : app.window_labels()) {
      if (!tracker->options.filter(label)) continue;
      // A label whose window is already gone is skipped and keeps its last recorded state.
      if (auto window = app.get_window(label)) tracker->capture(*window);
    }
    // Read in its own scope because `save` locks the mutex again. With an empty map nothing is
    // written.
    bool any;
    {
      std::lock_guard lock(tracker->mutex);
      any = !tracker->states.empty();
    }
    if (any) tracker->save();
  };
  return plugin;
}

}  // namespace diver::shell
