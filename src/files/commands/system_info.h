// What the file manager's navigation panel shows of the machine: the drives (the mount points
// of local disks and removable media) and where the user's standard folders are.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "files/path_suggestions/known_folders.h"
#include "platform/mountinfo.h"

namespace diver::files {

struct SystemInfo {
  std::vector<std::string> drives;
  std::vector<KnownFolder> shortcuts;
};

// {"drives": [...], "shortcuts": {label: path, ...}}; the page reads the shortcuts by label.
std::string system_info_json(const SystemInfo& info);

SystemInfo get_system_info(const std::filesystem::path& mountinfo = platform::kMountInfoPath,
                           const platform::VolumeProbe& probe = platform::volume_answers);

}  // namespace diver::files
