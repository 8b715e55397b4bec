// The desktop's icon theme: the picture of a content type (a folder's, a file's by its name) and
// the icon a desktop entry names for its app, as RGBA pixels.
//
// Each theme is a private one (never the toolkit's default object, which belongs to the main
// thread), so it serves the blocking pool; its calls are serialised inside, the toolkit's theme
// not being thread-safe. The Linux backend is GTK's icon theme with GIO's content types.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace diver::platform {

// Four bytes a pixel (red, green, blue, alpha), rows top to bottom without gaps.
struct IconPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A desktop entry's icon named by its picture file: the caller decides whether and how to read it.
struct IconFile {
  std::string path;
};

// What a desktop entry shows: its picture file, or the theme's picture at the theme's own size.
using EntryIcon = std::variant<IconFile, IconPixels>;

// Where icons are looked up. The program uses the desktop's theme and its search path; tests
// point the theme at a folder of their own.
struct IconThemeSettings {
  std::vector<std::string> search_path;   // empty: the desktop's own
  std::optional<std::string> theme_name;  // none: the desktop's
};

class IconTheme {
 public:
  virtual ~IconTheme() = default;
  // A folder's icon, forced to `side` × `side` where the theme can scale it.
  virtual std::optional<IconPixels> folder_icon(int side) = 0;
  // The icon of the content type guessed from the file name `name` alone, forced to `side` ×
  // `side` where the theme can scale it.
  virtual std::optional<IconPixels> file_type_icon(std::string_view name, int side) = 0;
  // The icon of the app the desktop entry `entry` (the file's bytes) describes, looked up near
  // `side`; none when the bytes are no entry, it names no icon, or the theme has no picture.
  virtual std::optional<EntryIcon> desktop_entry_icon(std::span<const std::uint8_t> entry,
                                                      int side) = 0;
};

// A private theme of the toolkit, set up by `settings`.
std::shared_ptr<IconTheme> make_system_icon_theme(IconThemeSettings settings);

}  // namespace diver::platform
