// The application context handed to the shell at start: configuration, embedded pages, default
// window icon, package information and permission tables. Built once, read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "context/app_config.h"
#include "context/page_table.h"
#include "shell/acl.h"

namespace diver::context {

// RGBA, 4 bytes per pixel, rows top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  PageTable pages;
  std::optional<Icon> default_window_icon;
  PackageInfo package;
  shell::PermissionTables permissions;
};

// Builds the whole context around `pages`. Meant for the large-stack start-up thread.
AppContext build_app_context(PageTable pages);

}  // namespace diver::context
