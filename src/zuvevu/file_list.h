// The portal file list of one organisation for the file manager's portal pane. An organisation
// may switch its file storage off; the list is asked for only while the file module is on.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zuvevu/api.h"
#include "zuvevu/error.h"
#include "zuvevu/mod.h"
#include "zuvevu/portal_file.h"

namespace diver::zuvevu {

struct PortalFileList {
  bool module_enabled = true;
  std::vector<PortalFile> files;
  bool operator==(const PortalFileList&) const = default;
};

// Whether the modules answer leaves the file module on: off only when an element of its
// `modules` array names "files" with `enabled` the boolean false; anything else counts as on.
bool files_module_enabled(const nlohmann::json& modules_answer);

// The modules, then (module on) the files of the organisation (its id in small letters).
[[nodiscard]] std::expected<PortalFileList, PortalError> fetch_portal_files(
    PortalClient& client, const std::string& token, const std::string& organization_id);

// {"moduleEnabled", "files"}.
nlohmann::ordered_json serialize_portal_file_list(const PortalFileList& list);

// zuvevu_list_files (organizationId).
std::expected<nlohmann::ordered_json, ZuvevuError> list_files_command(CommandCall& call);

}  // namespace diver::zuvevu
