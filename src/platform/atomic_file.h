// Replacing a settings file so that a crash never leaves it half written.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace diver::platform {

// Writes `content` to "<path>.tmp", flushes and fsyncs it, renames it over `path` and fsyncs the
// folder. After a power cut the file holds either the old or the new content; whether the
// rename itself survived depends on the file system honouring the folder's fsync. Fails with
// the system's error text; the old file is then untouched.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(
    const std::filesystem::path& path, std::string_view content);

}  // namespace diver::platform
