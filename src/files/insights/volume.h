// The space of the volume that holds a path: the mounted volumes as the disk list gives them
// (mount point, name, total and free bytes, in the list's order), and the rule that picks the
// volume of a path from that list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace diver::files::insights {

struct Volume {
  std::string name;
  std::string mount_point;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// One entry of the disk list, the name as the system gives it (may be blank).
struct DiskEntry {
  std::string name;
  std::string mount_point;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// The volume whose mount point leads `path` with the most components (the later one of equals),
// else the first mounted at "/", else the first of the list; none for an empty list. Pure.
std::optional<Volume> pick_volume(const std::vector<DiskEntry>& disks,
                                  const std::optional<std::filesystem::path>& path);

// The local drives of this machine (mountinfo, statvfs), read afresh. Blocks.
std::vector<DiskEntry> list_disks();

// pick_volume over list_disks(). Blocks: blocking-pool work only.
std::optional<Volume> find_volume_for_path(const std::optional<std::filesystem::path>& path);

// The JSON value of a volume (keys in their fixed order), null for none.
nlohmann::ordered_json volume_value(const std::optional<Volume>& volume);

}  // namespace diver::files::insights
