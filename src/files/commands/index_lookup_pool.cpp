/*
 * Answers the folder listing's index questions with one pooled query per call. The statement comes
 * from the builders in index_lookup, sized by the span, and the span's values are bound in the
 * same order, so the '?' marks and the parameters agree in number. A row callback turns a row into
 * a value and appends it to a local vector. When the query reports an error, that error is
 * returned and the rows gathered so far are dropped.
 */
#include "files/commands/index_lookup_pool.h"

#include <fmt/format.h>

namespace diver::files {
namespace {

using db::SqlResult;
using db::Statement;

// An empty span gives no parameters, which fits the empty list placeholders(0) writes.
std::vector<db::SqlValue> int_params(std::span<const std::int64_t> ids) {
  return {ids.begin(), ids.end()};
}

}  // namespace

std::expected<std::vector<IndexedRow>, std::string> PoolIndexLookup::rows_by_path(
    std::span<const std::string> paths) {
  std::vector<db::SqlValue> params(paths.begin(), paths.end());
  std::vector<IndexedRow> rows;
  auto done =
      pool_->query(rows_by_path_sql(paths.size()), params, [&](Statement& row) -> SqlResult<void> {
        // The whole row is read although only id and path are kept, so an error from read_file_row
        // ends the lookup.
        auto record = read_file_row(row);
        if (!record) return std::unexpected(record.error());
        rows.push_back({record->id, std::move(record->path)});
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return rows;
}

std::expected<std::vector<std::pair<std::int64_t, Tag>>, std::string> PoolIndexLookup::tags_by_file(
    std::span<const std::int64_t> file_ids) {
  std::vector<std::pair<std::int64_t, Tag>> out;
  auto done = pool_->query(tags_by_file_sql(file_ids.size()), int_params(file_ids),
                           [&](Statement& row) -> SqlResult<void> {
                             // file_id is the linked file, id the tag. The join repeats a tag for
                             // every file that carries it: one tag on two of the files gives two
                             // pairs.
                             auto file_id = read_int(row, "file_id");
                             auto id = read_int(row, "id");
                             auto name = read_optional_text(row, "name");
                             auto color = read_optional_text(row, "color");
                             if (!file_id) return std::unexpected(file_id.error());
                             if (!id) return std::unexpected(id.error());
                             if (!name) return std::unexpected(name.error());
                             if (!color) return std::unexpected(color.error());
                             // A NULL name becomes an empty text, while a NULL color stays absent.
                             out.push_back({*file_id, Tag{*id, name->value_or(""), *color}});
                             return {};
                           });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<std::vector<std::pair<std::int64_t, Project>>, std::string>
PoolIndexLookup::projects_by_file(std::span<const std::int64_t> file_ids) {
  std::vector<std::pair<std::int64_t, Project>> out;
  auto done = pool_->query(
      projects_by_file_sql(file_ids.size()), int_params(file_ids),
      [&](Statement& row) -> SqlResult<void> {
        // A file in no project yields no row here, so the caller must not expect a pair for each
        // id it passed.
        auto file_id = read_int(row, "file_id");
        auto id = read_int(row, "id");
        auto name = read_optional_text(row, "name");
        auto description = read_optional_text(row, "description");
        auto color = read_optional_text(row, "color");
        if (!file_id) return std::unexpected(file_id.error());
        if (!id) return std::unexpected(id.error());
        if (!name) return std::unexpected(name.error());
        if (!description) return std::unexpected(description.error());
        if (!color) return std::unexpected(color.error());
        out.push_back({*file_id, Project{*id, name->value_or(""), *description, *color}});
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return out;
}

}  // namespace diver::files
