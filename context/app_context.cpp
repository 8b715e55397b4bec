/*
 * Gathers configuration, pages, package details, permissions and window icons into one value. The
 * one-argument overload supplies the program's own icon resource and forwards to the other. An
 * icon failure only adds a warning, while a bad build version panics inside build_package_info().
 */
#include "context/app_context.h"

#include <utility>

#include "context/permissions.h"

namespace diver::context {
namespace {

constexpr std::string_view kLogTarget = "zuvevu_ravud_desktop_lib::context";

}  // namespace

AppContext build_app_context(PageTable pages) {
  return build_app_context(std::move(pages), program_icon_resource());
}

AppContext build_app_context(PageTable pages, std::span<const IconResourceImage> icon_resource) {
  AppContext context{
      .config = build_app_config(),
      .pages = std::move(pages),
      .default_window_icon = std::nullopt,
      .window_icons = {},
      .package = build_package_info(),
      .permissions = build_permission_tables(),
      .warnings = {},
  };
  auto icon = load_default_window_icon(icon_resource, kLargeIconMetric, kLargeIconMetric);
  // The set is tried only after the default icon loaded, so `set` carries whichever error came
  // first, and one unreadable image leaves both icon members unset.
  auto set = icon ? load_window_icon_set(icon_resource)
                  : std::expected<std::vector<Icon>, std::string>(std::unexpected(icon.error()));
  if (!set) {
    context.warnings.emplace_back(
        kLogTarget, "failed to load the default window icon from the application icon resource: " +
                        set.error());
    return context;
  }
  context.default_window_icon = std::move(*icon);
  context.window_icons = std::move(*set);
  return context;
}

}  // namespace diver::context
