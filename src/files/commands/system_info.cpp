/*
 * Collects the drives and the known folders into one value and writes it as JSON text for the
 * page.
 */
#include "files/commands/system_info.h"

#include <nlohmann/json.hpp>

#include "files/common/text.h"

namespace diver::files {

std::string system_info_json(const SystemInfo& info) {
  nlohmann::ordered_json reply;
  // Set before the loop so that a machine without drives yields [] and not null; the same goes for
  // the shortcuts' {}.
  reply["drives"] = nlohmann::ordered_json::array();
  for (const auto& drive : info.drives) reply["drives"].push_back(to_display_text(drive));
  reply["shortcuts"] = nlohmann::ordered_json::object();
  for (const auto& folder : info.shortcuts)
    reply["shortcuts"][std::string(folder.label)] = to_display_text(folder.path);
  return reply.dump();
}

SystemInfo get_system_info(const std::filesystem::path& mountinfo,
                           const platform::VolumeProbe& probe) {
  return {platform::list_drives(mountinfo, probe), known_folders()};
}

}  // namespace diver::files
