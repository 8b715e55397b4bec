// The background pass over a list of roots: synchronise, watch and register each root in
// order, then tell the file-manager window with "scan-finished" (payload null).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files/db/connection_pool.h"
#include "shell/app.h"

namespace diver::files::index {

inline constexpr std::string_view kScanFinishedEvent = "scan-finished";

void run_smart_scan(const shell::App& app, std::shared_ptr<db::ConnectionPool> pool,
                    const std::vector<std::string>& roots);

void emit_scan_finished(const shell::App& app);

}  // namespace diver::files::index
