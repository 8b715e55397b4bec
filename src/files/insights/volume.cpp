/*
 * Works out which mounted volume holds a path and how much space it has. list_disks reads the
 * mount table and asks each local drive for its figures, pick_volume chooses from that list by
 * comparing path components, and volume_value shapes the choice for the reply. Paths are compared
 * as spelled, without resolving links, so a caller that wants the target's volume must pass the
 * resolved path.
 */
#include "files/insights/volume.h"

#include <sys/statvfs.h>

#include <nlohmann/json.hpp>
#include <set>

#include "files/common/text.h"
#include "platform/mountinfo.h"

namespace diver::files::insights {
namespace {

namespace fs = std::filesystem;

// Path components, with repeated separators and "." collapsed.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_normal()) {
    // A trailing separator yields an empty last part, dropped here so that "/home/" and "/home"
    // both give "/" and "home".
    if (part.empty() || part == ".") continue;
    parts.push_back(part.native());
  }
  return parts;
}

// Compares whole components, so "/home" leads "/home/ann" but not "/homes", which a plain text
// prefix would accept.
bool leads(const std::vector<std::string>& lead, const std::vector<std::string>& path) {
  if (lead.size() > path.size()) return false;
  for (std::size_t i = 0; i < lead.size(); ++i)
    if (lead[i] != path[i]) return false;
  return true;
}

std::string trim(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

Volume make_volume(const DiskEntry& disk) {
  std::string name = to_display_text(trim(disk.name));
  std::string mount_point = to_display_text(disk.mount_point);
  // An all-blank name is empty after trimming and falls back to the mount point. This has to come
  // before the mount point is moved from below.
  if (name.empty()) name = mount_point;
  return Volume{std::move(name), std::move(mount_point), disk.total_bytes, disk.available_bytes};
}

}  // namespace

std::optional<Volume> pick_volume(const std::vector<DiskEntry>& disks,
                                  const std::optional<fs::path>& path) {
  if (disks.empty()) return std::nullopt;
  const DiskEntry* chosen = nullptr;
  if (path) {
    const auto wanted = components(*path);
    std::size_t depth = 0;
    for (const auto& disk : disks) {
      const auto lead = components(disk.mount_point);
      if (!leads(lead, wanted)) continue;
      // For "/home/ann/x", the mount "/" matches with 1 component and "/home" with 2, so "/home"
      // wins in whichever order they are listed.
      if (chosen == nullptr || lead.size() >= depth) {
        chosen = &disk;
        depth = lead.size();
      }
    }
  }
  // Reached without a path, or when no mount point leads it, as with a relative path.
  if (chosen == nullptr) {
    const auto root = components("/");
    for (const auto& disk : disks) {
      if (components(disk.mount_point) == root) {
        chosen = &disk;
        break;
      }
    }
  }
  if (chosen == nullptr) chosen = &disks.front();
  return make_volume(*chosen);
}

std::vector<DiskEntry> list_disks() {
  std::vector<DiskEntry> disks;
  std::set<std::string> seen;
  auto text = [] {
    std::string content;
    // Read in chunks until nothing more comes, as files under /proc do not tell their length
    // beforehand. If the file cannot be opened, the text stays empty.
    if (FILE* file = std::fopen(std::string(platform::kMountInfoPath).c_str(), "re")) {
      char buffer[8192];
      std::size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
      std::fclose(file);
    }
    return content;
  }();
  for (const auto& entry : platform::parse_mountinfo(text)) {
    // The drive test comes first, so an entry that is not a local drive does not use up its mount
    // point for a later one that is.
    if (!platform::is_local_drive(entry) || !seen.insert(entry.mount_point).second) continue;
    struct statvfs space {};
    // A drive that gives no figures is left out instead of being listed with zero bytes.
    if (::statvfs(entry.mount_point.c_str(), &space) != 0) continue;
    // Blocks are counted in f_frsize units, and widening first keeps the product in 64 bits:
    // 2,000,000 blocks of 4096 make 8,192,000,000 bytes. f_bavail leaves out the blocks reserved
    // for privileged users.
    disks.push_back(DiskEntry{
        entry.source,
        entry.mount_point,
        static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize,
        static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize,
    });
  }
  return disks;
}

std::optional<Volume> find_volume_for_path(const std::optional<fs::path>& path) {
  return pick_volume(list_disks(), path);
}

nlohmann::ordered_json volume_value(const std::optional<Volume>& volume) {
  if (!volume) return nullptr;
  return nlohmann::ordered_json{{"name", volume->name},
                                {"mount_point", volume->mount_point},
                                {"total_bytes", volume->total_bytes},
                                {"available_bytes", volume->available_bytes}};
}

}  // namespace diver::files::insights
