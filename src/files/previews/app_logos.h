// Logos of installed applications: a desktop entry (".desktop" launcher) stands for its app and
// is shown with the entry's own icon, fitted into 48 × 48 pixels.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/previews/image.h"

namespace diver::files::previews {

inline constexpr std::uint32_t kIconSide = 48;

// True for a path whose icon is its app's logo: a file named *.desktop.
bool is_app_entry_path(std::string_view path);

// An 8-bit RGBA picture fitted into 48 × 48: scaled with its aspect kept by a triangle filter
// (enlarged when smaller), centred on a transparent canvas.
Image fit_logo_to_icon(const Image& rgba);

// Any decoded picture as 8-bit RGBA (grey spread, alpha added, 16 bits narrowed).
Image to_rgba8(const Image& image);

}  // namespace diver::files::previews
