// The names of the staging items that file operations write before one rename gives them their
// final name: ".filesSystem-part-<pid>-<number>" in the folder that receives them, apart from
// other items only by the leading dot, and from each other by the process id and the number.
// The copy engine numbers its items from the process-wide staging counter; ZIP extraction and
// creation by the nanoseconds since 1970 at the call.
#pragma once

#include <cstdint>
#include <filesystem>

namespace diver::files {

// "<folder>/.filesSystem-part-<pid>-<number>"; not tested for existence.
std::filesystem::path staging_name(const std::filesystem::path& folder, std::uint64_t number);

}  // namespace diver::files
