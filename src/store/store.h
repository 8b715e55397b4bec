// The desktop settings that survive a restart, in `desktop-state.json` in the application data
// folder: the floating ball's settings, its shortcut, the main window's last mode and frame.
//
// Loaded once at start into the managed state `Store`; every change is written through at once,
// whole, and only when it changed the document. The reader is strict: any fault anywhere gives
// the whole default document, so a half-understood file never mixes with defaults.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mode/window_mode.h"
#include "shell/app.h"
#include "store/ball_types.h"
#include "windows/geometry.h"

namespace diver::store {

inline constexpr std::string_view kDesktopStateFileName = "desktop-state.json";

// The floating ball's persisted settings, in file order.
struct Persisted {
  std::optional<windows::Rect> frame;  // physical screen pixels
  std::optional<BallEdge> edge;
  bool enabled = true;
  bool always_on_top = true;
  bool peek = true;
  std::optional<std::vector<std::string>> actions;  // none: the default set
  BadgeMode badge = BadgeMode::Messages;
  bool operator==(const Persisted&) const = default;
};

// The whole document, in file order.
struct Stored {
  Persisted ball;
  std::optional<std::string> ball_shortcut;  // never changed by the program
  mode::WindowMode last_mode = mode::WindowMode::Auth;
  std::optional<windows::Frame> main_frame;
  bool operator==(const Stored&) const = default;
};

struct Store {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::store::Store";
  Store(std::optional<std::filesystem::path> file, Stored loaded)
      : path(std::move(file)), document(std::move(loaded)) {}
  const std::optional<std::filesystem::path> path;  // none: no data folder, nothing is written
  std::mutex mutex;
  Stored document;
  bool warned_without_folder = false;  // under `mutex`
};

// Strict reading: none for any fault (syntax, type, unknown enumeration text, duplicate key,
// byte-order mark, trailing text). Pure.
std::optional<Stored> parse_desktop_state(std::string_view text);
// The file's text: two-space pretty form, fixed key order, no final line break. Pure.
std::string render_desktop_state(const Stored& document);

struct LoadedDesktopState {
  std::optional<std::filesystem::path> path;
  Stored document;
};
// The file in `folder` (none: no folder), or defaults when it is missing or invalid. A missing
// file is no news; one that cannot be read or used is logged with the reason and kept beside as
// "desktop-state.json.corrupt" (see shell/state_file.h).
LoadedDesktopState read_desktop_state(const std::optional<std::filesystem::path>& folder);

// The registered `Store`; fatal when it is not registered.
std::shared_ptr<Store> store_state(const shell::App& app);

// A full copy of the document, taken under the lock.
Stored read_store(Store& store);

// Writes `document` atomically (folder created with its parents). Success without a path.
[[nodiscard]] std::expected<void, std::string> save_desktop_state(const Store& store,
                                                                  const Stored& document);

// Applies `change` under the lock and saves the copy when it changed anything; a failed save
// is logged, and the change stays in memory.
void update_store(const shell::App& app, const std::function<void(Stored&)>& change);

// Records `main`'s frame as "mainFrame" unless it is minimized, unreadable or below 899 × 599.
void remember_main_frame(const shell::App& app, const shell::Window& main);

}  // namespace diver::store
