// The insight commands as the page calls them, on the fake app with a fixture index and the
// fake trash.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "files/db/connection_pool.h"
#include "platform/trash.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace diver::files::insights {

// "resolved <json>" or the error text.
std::string call(testing::FakeApp& fake, const std::string& label, const std::string& command,
                 nlohmann::json args = nlohmann::json::object());

// A fresh index in a temporary folder.
std::shared_ptr<db::ConnectionPool> open_fixture_index(const testing::TempDir& dir);

// Adds one row to `files`; its id.
std::int64_t add_file_row(db::ConnectionPool& pool, const std::string& path,
                          const std::string& name, std::int64_t size,
                          std::optional<std::int64_t> added_at, std::int64_t modified_at = 0,
                          bool is_directory = false);

}  // namespace diver::files::insights
