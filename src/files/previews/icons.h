// File icons for the file-manager's lists: the desktop's icon for each path's content type (a
// folder's, a file's by its name), or an app's own logo for a desktop entry, as PNG data URLs
// of 48 × 48 pixels.
//
// One cache serves the process: all folders share one entry, files one per extension, and
// launchers and icon files one per path (their icons differ file by file). A failure is
// remembered under its own path only, so one unreadable file never blanks a whole kind.
// Icons come from one private icon theme (platform/icon_theme.h), made on first use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/icon_theme.h"

namespace diver::files::previews {

inline constexpr std::size_t kIconsPerCall = 400;
inline constexpr std::size_t kIconCacheKeys = 4096;

struct FileIcon {
  std::string path;
  std::optional<std::string> data_url;
};

// The reply's JSON: [{"path":…,"data_url":…|null},…] with the keys in this order.
std::string file_icons_json(const std::vector<FileIcon>& icons);

// "type:directory", "path:<path>" for launchers and icon files, else "extension:<ext>".
std::string icon_cache_key(const std::string& path);

// The icons of the distinct paths in request order, at most 400.
std::vector<FileIcon> get_file_icons_blocking(const std::vector<std::string>& paths);

// One path's icon through the cache.
std::optional<std::string> load_file_icon(const std::string& path);

// Where icons are looked up (the desktop's theme unless set). Empties the cache.
using IconThemeSettings = platform::IconThemeSettings;
void configure_icon_theme(IconThemeSettings settings);

// Forgets every cached icon.
void clear_icon_cache();
std::size_t icon_cache_size();

}  // namespace diver::files::previews
