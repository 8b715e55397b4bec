// Filling the index on request. `start_smart_scan` indexes the default roots (the user's
// Documents, Desktop and Downloads folders) in the background and answers null at once; the
// page learns of the end through "scan-finished". `scan_directory` makes one folder an index
// root (scanned, watched, registered) and answers when its scan is done.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "files/commands/files_call.h"
#include "files/db/connection_pool.h"
#include "shell/app.h"

namespace diver::files {

// The summary text for the page, or the refusal: the path text rules, "Path does not exist:
// <path>" when nothing can be read there, "DB Error: <error>" when the scan fails, or the
// registration's error. A watcher that cannot start is logged and not reported.
[[nodiscard]] std::expected<std::string, std::string> scan_directory(const shell::App& app,
                                                                     db::ConnectionPool& pool,
                                                                     std::string_view path);

// The commands: arguments, the index's pool, the window guard, then the work.
shell::Reply start_smart_scan_command(FilesCall& call);
shell::Reply scan_directory_command(FilesCall& call);

}  // namespace diver::files
