// Plain values the shell and its backends exchange: geometry, monitors, window options, window
// events, native menus and emitted events.
//
// Backends speak physical pixels (the GTK backend converts from its logical pixels and integer
// scale); callers convert with the window's scale factor where they need logical ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace diver::shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// Where a web view's page comes from: an embedded page of the app origin ("index.html",
// "files.html?path=…"), or an absolute URL.
struct WebviewUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value;
  static WebviewUrl app(std::string path) { return {Kind::App, std::move(path)}; }
  static WebviewUrl external(std::string url) { return {Kind::External, std::move(url)}; }
};

// Everything a window is built from. Sizes are logical pixels (as window configurations are
// written); positions are physical.
struct WindowOptions {
  std::string label;
  WebviewUrl url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<PhysicalPosition> position;
  bool center = false;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool maximized = false;
  bool fullscreen = false;
  bool drag_drop_enabled = true;
  std::optional<Rgba> background_color;
  // Web views of one non-empty group share one web process (the app's own pages, which only
  // ever show the app origin); a view of no group gets a process of its own. Never put a view
  // that can show a remote page into a group with views that hold the bridge.
  std::string web_process_group;
};

struct WindowEvent {
  enum class Kind {
    CloseRequested,  // the user (or a close request) asks the window to close; handlers may prevent
                     // it
    Destroyed,
    Focused,
    Unfocused,
    Moved,
    Resized,
    ScaleFactorChanged,
    ThemeChanged,
  };
  std::string label;
  Kind kind = Kind::CloseRequested;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
  double scale_factor = 1.0;  // ScaleFactorChanged
  bool dark = false;          // ThemeChanged
};

struct MenuItem {
  enum class Kind { Normal, Check, Separator };
  std::string id;
  std::string text;
  Kind kind = Kind::Normal;
  bool checked = false;
  bool enabled = true;
};

struct Menu {
  std::vector<MenuItem> items;
};

// What a page asks of the system through its web view.
enum class PermissionKind { Microphone, Camera, Geolocation, Notifications, Clipboard, Other };
enum class PermissionAnswer { Grant, Deny, Default };

// The answer to a request for an address of the app origin ("app://localhost/…").
struct AssetResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

// One event the shell sent (or would have sent) to a window. `delivered` is false when the page
// had no listener for it, so it went nowhere.
struct EmittedEvent {
  std::string target;  // window label
  std::string event;
  std::string payload_json;
  bool delivered = false;
};

}  // namespace diver::shell
