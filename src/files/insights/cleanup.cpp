#include "files/insights/cleanup.h"

#include <fmt/format.h>

#include "files/index/default_roots.h"

namespace diver::files::insights {
namespace {

constexpr std::string_view kUserFileFilter =
    "is_directory = 0"
    " AND added_at IS NOT NULL"
    " AND name NOT LIKE '.%'"
    " AND name NOT LIKE '~$%'"
    " AND lower(name) NOT IN ('desktop.ini', 'thumbs.db', 'icon' || char(13))"
    " AND path NOT LIKE '%/.%' AND path NOT LIKE '%\\.%'"
    " AND path NOT LIKE '%.app/%' AND path NOT LIKE '%.app\\%'"
    " AND path NOT LIKE '%.framework/%' AND path NOT LIKE '%.framework\\%'"
    " AND path NOT LIKE '%.bundle/%' AND path NOT LIKE '%.bundle\\%'"
    " AND path NOT LIKE '%.photoslibrary/%' AND path NOT LIKE '%.photoslibrary\\%'"
    " AND path NOT LIKE '%.download/%' AND path NOT LIKE '%.download\\%'"
    " AND name NOT LIKE '%.crdownload' AND name NOT LIKE '%.part'"
    " AND name NOT LIKE '%.partial' AND name NOT LIKE '%.download'"
    " AND name NOT LIKE '%.tmp'";

constexpr std::string_view kListColumns =
    "SELECT path, name, size, added_at, last_modified FROM files";

std::uint64_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

nlohmann::ordered_json files_json(const std::vector<CleanupFile>& files) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& file : files) out.push_back(to_json(file));
  return out;
}

// The single row of an aggregate statement, each column as a non-negative integer.
db::SqlResult<std::vector<std::uint64_t>> aggregate_row(db::ConnectionPool& pool,
                                                        std::string_view sql,
                                                        const std::vector<db::SqlValue>& params) {
  std::vector<std::uint64_t> values;
  auto done = pool.query(sql, params, [&](db::Statement& row) -> db::SqlResult<void> {
    values.clear();
    for (int column = 0; column < row.column_count(); ++column)
      values.push_back(non_negative(row.column_int(column)));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return values;
}

}  // namespace

nlohmann::ordered_json to_json(const CleanupFile& file) {
  return nlohmann::ordered_json{{"path", file.path},
                                {"name", file.name},
                                {"size", file.size},
                                {"added_at", file.added_at},
                                {"modified_at", file.modified_at}};
}

nlohmann::ordered_json to_json(const CleanupOverview& overview) {
  nlohmann::ordered_json categories = nlohmann::ordered_json::array();
  for (const auto& category : overview.categories)
    categories.push_back(nlohmann::ordered_json{{"id", category.id},
                                                {"total_count", category.total_count},
                                                {"total_bytes", category.total_bytes},
                                                {"files", files_json(category.files)}});
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  return nlohmann::ordered_json{{"volume", volume_value(overview.volume)},
                                {"categories", categories},
                                {"potential_bytes", overview.potential_bytes},
                                {"potential_count", overview.potential_count},
                                {"roots", overview.roots},
                                {"downloads", optional_text(overview.downloads)},
                                {"home", optional_text(overview.home)}};
}

nlohmann::ordered_json to_json(const NewFilesResult& result) {
  return nlohmann::ordered_json{{"since", result.since},
                                {"total_count", result.total_count},
                                {"total_bytes", result.total_bytes},
                                {"files", files_json(result.files)},
                                {"roots", result.roots}};
}

std::string_view user_file_filter() { return kUserFileFilter; }

const std::vector<CategoryRule>& cleanup_categories() {
  static const std::vector<CategoryRule> categories = {
      {"large", "size >= 104857600"},
      {"installers",
       "(name LIKE '%.dmg' OR name LIKE '%.pkg' OR name LIKE '%.mpkg' OR name LIKE '%.iso' OR "
       "name LIKE '%.img' OR name LIKE '%.exe' OR name LIKE '%.msi' OR name LIKE '%.msix' OR "
       "name LIKE '%.appx' OR name LIKE '%.appimage' OR name LIKE '%.deb' OR name LIKE '%.rpm' "
       "OR name LIKE '%.xip')"},
      {"old_downloads",
       "(substr(path, 1, length(?1)) = ?1 COLLATE NOCASE AND COALESCE(added_at, last_modified) "
       "< ?2)"},
      {"screenshots",
       "((name LIKE 'Screenshot %' OR name LIKE 'Screen Shot %' OR name LIKE 'Bildschirmfoto %' "
       "OR name LIKE 'Capture d%cran %' OR name LIKE 'Schermata %' OR name LIKE 'Captura de "
       "pantalla %' OR name LIKE 'Schermafbeelding %') AND (name LIKE '%.png' OR name LIKE "
       "'%.jpg' OR name LIKE '%.jpeg' OR name LIKE '%.heic' OR name LIKE '%.tiff' OR name LIKE "
       "'%.gif'))"},
  };
  return categories;
}

db::SqlValue downloads_prefix(const std::optional<std::string>& downloads) {
  if (!downloads) return nullptr;
  std::string prefix = *downloads;
  while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\')) prefix.pop_back();
  // The index stores this machine's paths, whose separator is '/': a prefix ending in it keeps a
  // sibling such as Downloads-old out.
  prefix.push_back('/');
  return prefix;
}

std::int64_t old_download_cutoff(std::int64_t now) {
  return (now < 0 ? 0 : now) - kOldDownloadSeconds;
}

db::SqlResult<std::vector<CleanupFile>> fetch_cleanup_rows(db::ConnectionPool& pool,
                                                           std::string_view sql,
                                                           const std::vector<db::SqlValue>& params) {
  std::vector<CleanupFile> files;
  auto done = pool.query(sql, params, [&](db::Statement& row) -> db::SqlResult<void> {
    for (int column = 0; column < 5; ++column) {
      if (row.column_type(column) == db::ColumnType::Null)
        return std::unexpected(fmt::format(
            "error occurred while decoding column {}: unexpected null; try decoding as an "
            "`Option`",
            column));
    }
    files.push_back(CleanupFile{row.column_text(0), row.column_text(1),
                                non_negative(row.column_int(2)), row.column_int(3),
                                row.column_int(4)});
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return files;
}

db::SqlResult<std::vector<std::string>> load_enabled_roots(db::ConnectionPool& pool) {
  std::vector<std::string> roots;
  auto done = pool.query("SELECT path FROM index_roots WHERE enabled = 1 ORDER BY path", {},
                         [&](db::Statement& row) -> db::SqlResult<void> {
                           roots.push_back(row.column_text(0));
                           return {};
                         });
  if (!done) return std::unexpected(done.error());
  if (roots.empty()) return index::default_index_roots();
  return roots;
}

db::SqlResult<CleanupOverview> read_cleanup_overview(db::ConnectionPool& pool,
                                                     const CleanupInput& input) {
  const std::vector<db::SqlValue> params = {downloads_prefix(input.downloads),
                                            old_download_cutoff(input.now)};
  const auto& rules = cleanup_categories();
  std::string counts = "SELECT COUNT(*), COALESCE(SUM(size), 0)";
  std::string any;
  for (const auto& rule : rules) {
    counts += fmt::format(
        ", COALESCE(SUM(CASE WHEN {0} THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN {0} THEN "
        "size ELSE 0 END), 0)",
        rule.condition);
    if (!any.empty()) any += " OR ";
    any += rule.condition;
  }
  counts += fmt::format(" FROM files WHERE {} AND ({})", kUserFileFilter, any);
  auto row = aggregate_row(pool, counts, params);
  if (!row) return std::unexpected(row.error());
  if (row->size() != 2 + 2 * rules.size())
    return std::unexpected(std::string("the counts statement answered no row"));

  CleanupOverview overview;
  overview.potential_count = (*row)[0];
  overview.potential_bytes = (*row)[1];
  overview.categories.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    CleanupCategory category{std::string(rules[i].id), (*row)[2 + 2 * i], (*row)[3 + 2 * i], {}};
    if (category.total_count > 0) {
      const std::string list =
          fmt::format("{} WHERE {} AND {} ORDER BY +size DESC, id DESC LIMIT {}", kListColumns,
                      kUserFileFilter, rules[i].condition, kCategoryListLimit);
      const bool bound = rules[i].id == "old_downloads";
      auto files = fetch_cleanup_rows(pool, list, bound ? params : std::vector<db::SqlValue>{});
      if (!files) return std::unexpected(files.error());
      category.files = std::move(*files);
    }
    overview.categories.push_back(std::move(category));
  }
  auto roots = load_enabled_roots(pool);
  if (!roots) return std::unexpected(roots.error());
  overview.roots = std::move(*roots);
  return overview;
}

std::uint32_t effective_new_files_limit(std::optional<std::uint32_t> limit) {
  if (!limit) return kDefaultNewFilesLimit;
  return std::min(*limit, kMaxNewFilesLimit);
}

db::SqlResult<NewFilesResult> read_new_files(db::ConnectionPool& pool, std::int64_t since,
                                             std::uint32_t limit) {
  NewFilesResult result;
  result.since = since;
  auto row = aggregate_row(
      pool,
      fmt::format("SELECT COUNT(*), COALESCE(SUM(size), 0) FROM files WHERE {} AND added_at >= ?",
                  kUserFileFilter),
      {since});
  if (!row) return std::unexpected(row.error());
  if (row->size() != 2) return std::unexpected(std::string("the counts statement answered no row"));
  result.total_count = (*row)[0];
  result.total_bytes = (*row)[1];
  if (limit > 0) {
    auto files = fetch_cleanup_rows(
        pool,
        fmt::format("{} WHERE {} AND added_at >= ? ORDER BY added_at DESC, id DESC LIMIT ?",
                    kListColumns, kUserFileFilter),
        {since, static_cast<std::int64_t>(limit)});
    if (!files) return std::unexpected(files.error());
    result.files = std::move(*files);
  }
  auto roots = load_enabled_roots(pool);
  if (!roots) return std::unexpected(roots.error());
  result.roots = std::move(*roots);
  return result;
}

}  // namespace diver::files::insights
