/*
 * Reads the enabled index roots into a status, turns that status into JSON, and rebuilds the
 * search table. Each row passes through helpers that check the stored column type first, so an
 * unexpected type ends the query with an error. The two root counts are derived from the rows, not
 * stored: one is counted as rows arrive, the other is what remains.
 */
#include "files/index/indexer_status.h"

#include <fmt/format.h>

#include "files/search/file_search_schema.h"

namespace diver::files::index {

namespace {

using db::ColumnType;

// SQLite would convert a value of another type on reading, so the stored type is checked first.
// NULL gives an empty optional, which callers must tell apart from the error.
db::SqlResult<std::optional<std::string>> text_or_null(const db::Statement& row, int column) {
  ColumnType type = row.column_type(column);
  if (type == ColumnType::Null) return std::optional<std::string>();
  if (type != ColumnType::Text)
    return std::unexpected(
        fmt::format("error occurred while decoding column {}: expected TEXT", column));
  return std::optional<std::string>(row.column_text(column));
}

// As for text: a REAL is refused rather than cut to an integer.
db::SqlResult<std::optional<std::int64_t>> int_or_null(const db::Statement& row, int column) {
  ColumnType type = row.column_type(column);
  if (type == ColumnType::Null) return std::optional<std::int64_t>();
  if (type != ColumnType::Integer)
    return std::unexpected(
        fmt::format("error occurred while decoding column {}: expected INTEGER", column));
  return std::optional<std::int64_t>(row.column_int(column));
}

// An empty value becomes an explicit null, so the key is still present in the output.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

db::SqlResult<IndexerStatus> get_indexer_status(db::ConnectionPool& pool) {
  IndexerStatus status;
  // The left join keeps roots that have no journal cursor; their cursor column is NULL. The reads
  // below go by column position, so a change to the select list must be matched there.
  auto done = pool.query(
      "SELECT\nr.path,\nr.preferred_backend,\nr.active_backend,\nc.cursor,\nr.last_scan_at,\n"
      "r.last_event_at,\nr.last_error\nFROM index_roots r\nLEFT JOIN journal_cursors c ON "
      "c.source_key = r.source_key\nWHERE r.enabled = 1\nORDER BY r.path",
      {}, [&](db::Statement& row) -> db::SqlResult<void> {
        IndexRootStatus root;
        // Columns 0 to 2 in select order. A NULL in one of them becomes an empty string, whereas
        // the columns after them keep it as an empty optional.
        std::string* texts[] = {&root.path, &root.preferred_backend, &root.active_backend};
        for (int i = 0; i < 3; ++i) {
          auto text = text_or_null(row, i);
          if (!text) return std::unexpected(text.error());
          *texts[i] = text->value_or(std::string());
        }
        auto cursor = text_or_null(row, 3);
        auto scan = int_or_null(row, 4);
        auto event = int_or_null(row, 5);
        auto error = text_or_null(row, 6);
        // Checked in column order, so with several bad columns the leftmost is the one reported.
        if (!cursor) return std::unexpected(cursor.error());
        if (!scan) return std::unexpected(scan.error());
        if (!event) return std::unexpected(event.error());
        if (!error) return std::unexpected(error.error());
        root.cursor = *cursor;
        root.last_scan_at = *scan;
        root.last_event_at = *event;
        root.last_error = *error;
        // A root counts as durable when its active backend contains this text anywhere: "x +
        // notify" does, plain "notify" does not.
        if (root.active_backend.find(" + notify") != std::string::npos)
          ++status.durable_journal_roots;
        status.roots.push_back(std::move(root));
        return {};
      });
  if (!done) return std::unexpected(done.error());
  // Cannot wrap, since the counter rises at most once for each root added. Three roots with one
  // durable leave 2.
  status.fallback_roots = status.roots.size() - status.durable_journal_roots;
  return status;
}

// The count is taken only after the rebuild succeeded, by a separate statement, and it counts rows
// of `files`, not entries of the rebuilt table.
db::SqlResult<std::int64_t> rebuild_search_index(db::ConnectionPool& pool) {
  if (auto rebuilt = pool.execute(search::kRebuildFileSearch); !rebuilt)
    return std::unexpected(rebuilt.error());
  std::int64_t count = 0;
  auto counted =
      pool.query("SELECT COUNT(*) FROM files", {}, [&](db::Statement& row) -> db::SqlResult<void> {
        count = row.column_int(0);
        return {};
      });
  if (!counted) return std::unexpected(counted.error());
  return count;
}

// The ordered JSON type keeps keys in the order they are assigned, so moving a line here changes
// the output text.
nlohmann::ordered_json to_json(const IndexerStatus& status) {
  nlohmann::ordered_json out;
  auto roots = nlohmann::ordered_json::array();
  for (const auto& root : status.roots) {
    nlohmann::ordered_json item;
    item["path"] = root.path;
    item["preferred_backend"] = root.preferred_backend;
    item["active_backend"] = root.active_backend;
    item["cursor"] = optional_json(root.cursor);
    item["last_scan_at"] = optional_json(root.last_scan_at);
    item["last_event_at"] = optional_json(root.last_event_at);
    item["last_error"] = optional_json(root.last_error);
    roots.push_back(std::move(item));
  }
  out["roots"] = std::move(roots);
  out["durable_journal_roots"] = status.durable_journal_roots;
  out["fallback_roots"] = status.fallback_roots;
  return out;
}

}  // namespace diver::files::index
