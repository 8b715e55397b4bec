/*
 * Builds the path by formatting alone, so repeating a number within one process repeats the name.
 */
#include "files/operations/staging_name.h"

#include <fmt/format.h>
#include <unistd.h>

namespace diver::files {

std::filesystem::path staging_name(const std::filesystem::path& folder, std::uint64_t number) {
  return folder / fmt::format(".filesSystem-part-{}-{}", ::getpid(), number);
}

}  // namespace diver::files
