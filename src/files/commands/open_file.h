// Opening an item of the file index by its row id: the stored path is handed to the default
// handler when it still exists, without the checks of a path the page names.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "files/db/connection_pool.h"
#include "platform/opener.h"

namespace diver::files {

inline constexpr std::string_view kFileNotFound = "File not found";

[[nodiscard]] std::expected<void, std::string> open_file(platform::Opener& opener,
                                                         db::ConnectionPool& pool, std::int64_t id);

}  // namespace diver::files
