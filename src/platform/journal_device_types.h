// The plain values the change-journal device and the record parser share.
#pragma once

#include <compare>
#include <cstdint>

namespace diver::platform {

// A file reference: 64 bits in version 2 records (high is 0), 128 bits in version 3 records.
struct FileId {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  auto operator<=>(const FileId&) const = default;
};

}  // namespace diver::platform
