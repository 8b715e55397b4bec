// The system's texts for errno values, in the two forms the program's messages use: the bare
// message ("No such file or directory"), and "<what> <path>: <message>" for a failed step on one
// file ("cannot open /tmp/a: Permission denied").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace diver::platform {

// The system's message for the errno value `error`.
[[nodiscard]] std::string errno_text(int error);

// "<what> <path>: <message>" for the errno value `error`.
[[nodiscard]] std::string errno_text(std::string_view what, const std::filesystem::path& path,
                                     int error);

// The same for the current errno; call it straight after the failed call.
[[nodiscard]] std::string errno_text(std::string_view what, const std::filesystem::path& path);

}  // namespace diver::platform
