#include "context/app_context.h"

#include <utility>

#include "context/permissions.h"

namespace diver::context {

AppContext build_app_context(PageTable pages) {
  return AppContext{
      .config = build_app_config(),
      .pages = std::move(pages),
      // The program carries no icon resource yet, so windows keep the shell's own icon.
      .default_window_icon = std::nullopt,
      .package = build_package_info(),
      .permissions = build_permission_tables(),
  };
}

}  // namespace diver::context
