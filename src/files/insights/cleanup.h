// The clean-up overview and the new-files list, both read from the index's `files` table:
// the user-file filter, the four clean-up categories, their counts in one aggregate statement
// and their largest files, and the files that arrived since a moment.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/insights/volume.h"

namespace diver::files::insights {

inline constexpr std::size_t kCategoryListLimit = 200;
inline constexpr std::int64_t kOldDownloadSeconds = 7776000;  // 90 days
inline constexpr std::uint32_t kDefaultNewFilesLimit = 300;
inline constexpr std::uint32_t kMaxNewFilesLimit = 2000;

struct CleanupFile {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::int64_t added_at = 0;
  std::int64_t modified_at = 0;
};

struct CleanupCategory {
  std::string id;
  std::uint64_t total_count = 0;
  std::uint64_t total_bytes = 0;
  std::vector<CleanupFile> files;
};

struct CleanupOverview {
  std::optional<Volume> volume;
  std::vector<CleanupCategory> categories;
  std::uint64_t potential_bytes = 0;
  std::uint64_t potential_count = 0;
  std::vector<std::string> roots;
  std::optional<std::string> downloads;
  std::optional<std::string> home;
};

struct NewFilesResult {
  std::int64_t since = 0;
  std::uint64_t total_count = 0;
  std::uint64_t total_bytes = 0;
  std::vector<CleanupFile> files;
  std::vector<std::string> roots;
};

nlohmann::ordered_json to_json(const CleanupFile& file);
nlohmann::ordered_json to_json(const CleanupOverview& overview);
nlohmann::ordered_json to_json(const NewFilesResult& result);

// The condition every counted or listed file meets (SQL over one `files` row).
std::string_view user_file_filter();

// The categories in their fixed order: id and condition.
struct CategoryRule {
  std::string_view id;
  std::string_view condition;
};
const std::vector<CategoryRule>& cleanup_categories();

// ?1: the Downloads folder with trailing separators removed and one '\' appended; null without
// a folder.
db::SqlValue downloads_prefix(const std::optional<std::string>& downloads);
// ?2: `now` (Unix seconds, 0 before 1970) minus 90 days.
std::int64_t old_download_cutoff(std::int64_t now);

// Every row of `sql` as a file, sizes below zero answered as 0; the database's text on failure
// (a null in a column fails too).
[[nodiscard]] db::SqlResult<std::vector<CleanupFile>> fetch_cleanup_rows(
    db::ConnectionPool& pool, std::string_view sql, const std::vector<db::SqlValue>& params);

// The enabled index roots in path order, the default roots when there is none.
[[nodiscard]] db::SqlResult<std::vector<std::string>> load_enabled_roots(db::ConnectionPool& pool);

// The database part of the overview: categories, potential totals and roots.
struct CleanupInput {
  std::optional<std::string> downloads;
  std::int64_t now = 0;
};
// Read in one pass over the table, evaluating the conditions in code; the same answer as the
// statements below.
[[nodiscard]] db::SqlResult<CleanupOverview> read_cleanup_overview(db::ConnectionPool& pool,
                                                                   const CleanupInput& input);
// The one pass alone: none when a row holds what it does not read (a value of another type than
// the schema's, a NUL inside a text) or a total could overflow; the statements answer then.
[[nodiscard]] db::SqlResult<std::optional<CleanupOverview>> read_cleanup_overview_in_one_pass(
    db::ConnectionPool& pool, const CleanupInput& input);
// The same from the aggregate statement and one list statement per category with files: the
// conditions as SQL, and the answer when a row holds what the pass does not read.
[[nodiscard]] db::SqlResult<CleanupOverview> read_cleanup_overview_by_statements(
    db::ConnectionPool& pool, const CleanupInput& input);

// 300 when absent, else at most 2000.
std::uint32_t effective_new_files_limit(std::optional<std::uint32_t> limit);
// The files that arrived at or after `since`: read in one pass with the filter in code, through
// the index on added_at or, when many match, from the table; the same answer as the statements
// below.
[[nodiscard]] db::SqlResult<NewFilesResult> read_new_files(db::ConnectionPool& pool,
                                                           std::int64_t since, std::uint32_t limit);
// How that reading goes about its work. Tests make the numbers small, so that a small index
// takes every way too.
struct NewFilesPass {
  // The matches are divided among threads only with at least this many a thread.
  std::size_t rows_per_thread = 16384;
  // More matches than the table's rows divided by this are read from the table, not the index.
  std::size_t table_share = 8;
};
// That reading alone: none where the statements must answer (as for the overview).
[[nodiscard]] db::SqlResult<std::optional<NewFilesResult>> read_new_files_in_one_pass(
    db::ConnectionPool& pool, std::int64_t since, std::uint32_t limit,
    const NewFilesPass& pass = {});
// The count statement and the list statement.
[[nodiscard]] db::SqlResult<NewFilesResult> read_new_files_by_statements(db::ConnectionPool& pool,
                                                                         std::int64_t since,
                                                                         std::uint32_t limit);

}  // namespace diver::files::insights
