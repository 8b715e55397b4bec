// Links from the file manager into the portal: a page-named target (a file's stamp page, the
// start of a stamp workflow, the workflow overview, one workflow) becomes a portal path and a
// page descriptor, and the main window is asked to show it. Only checked ids and fixed words go
// into the path, and the address must stay on the portal origin, so nothing a page or the portal
// sends can take the main window elsewhere.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command_args.h"
#include "zuvevu/error.h"
#include "zuvevu/mod.h"

namespace diver::zuvevu {

enum class PortalTargetKind { Stamp, Start, Processes, Process };

struct PortalTarget {
  PortalTargetKind kind = PortalTargetKind::Processes;
  std::string id;  // the file id (Stamp, Start) or the workflow id (Process); empty for Processes
  bool operator==(const PortalTarget&) const = default;
};

// An object tagged by "kind" ("stamp"/"start" with `fileId` or `file_id`, "process" with
// `processId` or `process_id`, "processes"), other keys ignored; or an array of the kind and
// the id. The error is the reason the argument reader gives.
[[nodiscard]] std::expected<PortalTarget, std::string> deserialize_portal_target(
    const nlohmann::json& value);

struct PortalRoute {
  std::string organization_id;  // small letters
  std::string route_name;       // "stampFile", "stampStart", "stampTab", "stampProcess"
  std::string parameter;        // the id in small letters, or "processes"
  bool operator==(const PortalRoute&) const = default;
};

// Checks the organisation id ("Firmen-ID") first, then the target's id ("Datei-ID",
// "Vorgangs-ID").
[[nodiscard]] std::expected<PortalRoute, ZuvevuError> resolve_portal_target(
    std::string_view organization_id, const PortalTarget& target);

// "/files?organization=<id>&<route name>=<parameter>".
std::string portal_route_path(const PortalRoute& route);
// {"files":{"organization":<id>,"<route name>":<parameter>}}.
nlohmann::ordered_json portal_route_descriptor(const PortalRoute& route);

// Reads `target` after the text arguments, so a malformed target is refused before the window.
[[nodiscard]] std::expected<void, std::string> read_portal_target_argument(
    const shell::CommandArgs& reader, const nlohmann::json& args, CommandCall& call);

// zuvevu_open_in_portal (organizationId, target): true when the main window took the page.
std::expected<nlohmann::ordered_json, ZuvevuError> open_in_portal_command(CommandCall& call);

}  // namespace diver::zuvevu
