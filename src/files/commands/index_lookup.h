// What the folder listing asks of the file index: the rows whose stored path equals one of the
// listed paths, and the tags and projects linked to those rows. One call is one batch of at
// most 500 values; the listing splits and joins.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "files/db/file_record.h"

namespace diver::files {

inline constexpr std::size_t kIndexBatch = 500;

struct IndexedRow {
  std::int64_t id = 0;
  std::string path;
};

class IndexLookup {
 public:
  virtual ~IndexLookup() = default;
  [[nodiscard]] virtual std::expected<std::vector<IndexedRow>, std::string> rows_by_path(
      std::span<const std::string> paths) = 0;
  [[nodiscard]] virtual std::expected<std::vector<std::pair<std::int64_t, Tag>>, std::string>
  tags_by_file(std::span<const std::int64_t> file_ids) = 0;
  [[nodiscard]] virtual std::expected<std::vector<std::pair<std::int64_t, Project>>, std::string>
  projects_by_file(std::span<const std::int64_t> file_ids) = 0;
};

// The statements of one batch of `count` values ("?,?,?" for three).
std::string placeholders(std::size_t count);
std::string rows_by_path_sql(std::size_t count);
std::string tags_by_file_sql(std::size_t count);
std::string projects_by_file_sql(std::size_t count);

}  // namespace diver::files
