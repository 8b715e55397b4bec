/*
 * Turns errno values into text; the overload without an error number copies errno first and passes
 * the copy on, so the formatting that follows cannot change which error is reported.
 */
#include "platform/errno_text.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace diver::platform {

std::string errno_text(int error) { return std::system_category().message(error); }

std::string errno_text(std::string_view what, const std::filesystem::path& path, int error) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

std::string errno_text(std::string_view what, const std::filesystem::path& path) {
  // Taken before anything else can set it.
  const int error = errno;
  return errno_text(what, path, error);
}

}  // namespace diver::platform
