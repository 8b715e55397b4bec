#include "files/previews/icons.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "files/common/text.h"
#include "files/path_safety.h"
#include "files/previews/app_logos.h"
#include "files/previews/file_source.h"
#include "files/previews/image.h"
#include "files/previews/image_decode.h"
#include "platform/icon_theme.h"

namespace diver::files::previews {
namespace {

// Logo and icon files are small; anything larger is no icon.
constexpr std::uint64_t kLogoFileLimit = 4 * 1024 * 1024;
constexpr std::uint64_t kEntryFileLimit = 256 * 1024;

struct IconCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::optional<std::string>> entries;
};

IconCache& icon_cache() {
  static IconCache cache;
  return cache;
}

struct ThemeSlot {
  std::mutex mutex;
  std::shared_ptr<platform::IconTheme> theme;
  IconThemeSettings settings;
};

ThemeSlot& theme_slot() {
  static ThemeSlot slot;
  return slot;
}

// Made on first use, so that configuring costs nothing until an icon is asked for.
std::shared_ptr<platform::IconTheme> icon_theme() {
  ThemeSlot& slot = theme_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.theme) slot.theme = platform::make_system_icon_theme(slot.settings);
  return slot.theme;
}

std::optional<std::string> extension_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == ".." || name == ".") return std::nullopt;
  auto extension = name_extension(name);
  if (!extension) return std::nullopt;
  for (char& c : *extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

std::string trimmed(const std::string& path) {
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool is_folder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A small regular file whole (never a FIFO or a device, never past `limit`).
std::optional<std::vector<std::uint8_t>> read_small_file(const std::string& path,
                                                         std::uint64_t limit) {
  auto opened = open_regular_file(path);
  if (!opened) return std::nullopt;
  auto bytes = read_capped(opened->fd, limit, opened->size, "too large");
  ::close(opened->fd);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<Image> decode_logo_file(const std::string& path) {
  auto bytes = read_small_file(path, kLogoFileLimit);
  if (!bytes) return std::nullopt;
  auto decoded = decode_image_bytes(*bytes, DecodeRequest{});
  if (!decoded) return std::nullopt;
  return to_rgba8(decoded->image);
}

Image to_image(platform::IconPixels pixels) {
  Image image = make_image(pixels.width, pixels.height, 4, SampleType::U8);
  image.data = std::move(pixels.rgba);
  return image;
}

std::optional<Image> content_type_icon(const std::string& path, bool folder) {
  std::optional<platform::IconPixels> pixels;
  if (folder) {
    pixels = icon_theme()->folder_icon(static_cast<int>(kIconSide));
  } else {
    // By name only: every file of one extension shares the cached icon, so none may decide
    // it by its own content.
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    pixels = icon_theme()->file_type_icon(name, static_cast<int>(kIconSide));
  }
  if (!pixels) return std::nullopt;
  std::optional<Image> image = to_image(std::move(*pixels));
  if (image->width != kIconSide || image->height != kIconSide) image = fit_logo_to_icon(*image);
  return image;
}

// The rules that refuse reading key material, built once per call and only when a launcher
// names its logo by a file: building them reads the environment and lists the root folder.
class ReadRules {
 public:
  const ProtectedLocations& get() {
    if (!rules_) rules_ = protected_location_rules();
    return *rules_;
  }

 private:
  std::optional<ProtectedLocations> rules_;
};

std::optional<Image> app_entry_logo(const std::string& path, ReadRules& read_rules) {
  auto entry = read_small_file(path, kEntryFileLimit);
  if (!entry) return std::nullopt;
  auto icon = icon_theme()->desktop_entry_icon(*entry, static_cast<int>(kIconSide));
  if (!icon) return std::nullopt;
  std::optional<Image> image;
  if (auto* file = std::get_if<platform::IconFile>(&*icon)) {
    // An icon named by its file: decoded with the previews' own decoder and its limits.
    if (check_readable_location(read_rules.get(), file->path).has_value())
      image = decode_logo_file(file->path);
  } else {
    image = to_image(std::get<platform::IconPixels>(std::move(*icon)));
  }
  if (image) image = fit_logo_to_icon(*image);
  return image;
}

std::optional<std::string> make_icon(const std::string& path, ReadRules& read_rules) {
  std::optional<Image> image;
  if (is_app_entry_path(path) && !is_folder(path)) {
    image = app_entry_logo(path, read_rules);
  } else if (auto extension = extension_of(path); extension == "ico" && !is_folder(path)) {
    // An icon file shows itself.
    image = decode_logo_file(path);
    if (image) image = fit_logo_to_icon(*image);
  } else {
    image = content_type_icon(path, is_folder(path));
  }
  if (!image) return std::nullopt;
  auto png = encode_png(*image, PngSpeed::Default);
  if (!png) return std::nullopt;
  return data_url("image/png", *png);
}

std::optional<std::optional<std::string>> cached(const std::string& key) {
  IconCache& cache = icon_cache();
  std::lock_guard lock(cache.mutex);
  auto found = cache.entries.find(key);
  if (found == cache.entries.end()) return std::nullopt;
  return found->second;
}

void remember(const std::string& key, const std::optional<std::string>& outcome) {
  IconCache& cache = icon_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.entries.size() >= kIconCacheKeys) cache.entries.clear();
  cache.entries.insert_or_assign(key, outcome);
}

}  // namespace

std::string icon_cache_key(const std::string& path) {
  if (is_folder(path)) return "type:directory";
  const auto extension = extension_of(trimmed(path));
  if (extension == "exe" || extension == "lnk" || extension == "url" || extension == "ico" ||
      extension == "desktop")
    return "path:" + path;
  return "extension:" + extension.value_or("");
}

namespace {

// Every path gets its icon wherever it lies: a kind's icon comes from the name alone, and an
// icon file or launcher is only read for the picture it shows.
std::optional<std::string> load_icon(const std::string& path, ReadRules& read_rules) {
  const std::string key = icon_cache_key(path);
  const std::string own_key = "path:" + path;
  // A failure of this very path first: the kind's icon may well be cached meanwhile.
  if (own_key != key) {
    if (auto failed = cached(own_key)) return *failed;
  }
  if (auto hit = cached(key)) return *hit;
  auto outcome = make_icon(path, read_rules);
  // A failure stays with its own path: a shared key would blank every file of the kind.
  remember(outcome ? key : own_key, outcome);
  return outcome;
}

}  // namespace

std::optional<std::string> load_file_icon(const std::string& path) {
  ReadRules read_rules;
  return load_icon(path, read_rules);
}

std::vector<FileIcon> get_file_icons_blocking(const std::vector<std::string>& paths) {
  std::vector<FileIcon> icons;
  std::unordered_set<std::string> seen;
  ReadRules read_rules;
  for (const std::string& path : paths) {
    if (icons.size() >= kIconsPerCall) break;
    if (!seen.insert(path).second) continue;
    icons.push_back(FileIcon{path, load_icon(path, read_rules)});
  }
  return icons;
}

std::string file_icons_json(const std::vector<FileIcon>& icons) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::array();
  for (const FileIcon& icon : icons) {
    nlohmann::ordered_json item;
    item["path"] = to_display_text(icon.path);
    item["data_url"] = icon.data_url ? nlohmann::ordered_json(*icon.data_url) : nullptr;
    reply.push_back(std::move(item));
  }
  return reply.dump();
}

void configure_icon_theme(IconThemeSettings settings) {
  {
    ThemeSlot& slot = theme_slot();
    std::lock_guard lock(slot.mutex);
    slot.theme.reset();
    slot.settings = std::move(settings);
  }
  clear_icon_cache();
}

void clear_icon_cache() {
  IconCache& cache = icon_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

std::size_t icon_cache_size() {
  IconCache& cache = icon_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

}  // namespace diver::files::previews
