// The application context handed to the shell at start: configuration, embedded pages, default
// window icon, package information and permission tables. Built once, read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_config.h"
#include "context/app_icon.h"
#include "context/page_table.h"
#include "shell/acl.h"

namespace diver::context {

struct AppContext {
  AppConfig config;
  PageTable pages;
  std::optional<Icon> default_window_icon;
  // The same icon in every size of the resource, largest first: an X11 window offers them all
  // and the window manager picks. Empty exactly when the default window icon is none.
  std::vector<Icon> window_icons;
  PackageInfo package;
  shell::PermissionTables permissions;
  // Warnings met while building, as (target, message): the context is built before the log is
  // set up, so the start sequence writes them once it is.
  std::vector<std::pair<std::string_view, std::string>> warnings;
};

// Builds the whole context around `pages`. Meant for the large-stack start-up thread.
AppContext build_app_context(PageTable pages);
// The same with the icon taken from `icon_resource`.
AppContext build_app_context(PageTable pages, std::span<const IconResourceImage> icon_resource);

}  // namespace diver::context
