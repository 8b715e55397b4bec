// The permission tables compiled into the program: the manifests of the own plugins, the shell's
// command groups and the published plugins; the four capabilities of the app's own pages; the
// runtime capability of the portal page; and the grant table resolved from them.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "shell/acl.h"

namespace diver::context {

// Commands of the own plugins, in manifest order.
std::span<const std::string_view> bridge_commands();
std::span<const std::string_view> desktop_commands();
std::span<const std::string_view> files_commands();
std::span<const std::string_view> zuvevu_commands();
std::span<const std::string_view> updates_commands();

std::vector<shell::Manifest> build_manifests();

// The capabilities of the embedded pages, all local.
std::vector<shell::Capability> compiled_capabilities();

// Added once the event loop runs: the remote portal page in window `main`.
shell::Capability portal_main_capability(const shell::Origin& portal);

// Manifests, the compiled-in capabilities and the grants resolved from them.
shell::PermissionTables build_permission_tables();

}  // namespace diver::context
