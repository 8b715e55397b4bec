/*
 * Looks in /dev/dri for a name starting with "renderD"; a folder that cannot be opened counts as
 * none.
 */
#include <filesystem>
#include <system_error>

#include "platform/gpu.h"

namespace diver::platform {

bool has_gpu_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace diver::platform
