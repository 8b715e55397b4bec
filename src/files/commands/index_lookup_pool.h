// The folder listing's index lookup on the file index's connection pool.
#pragma once

#include <memory>

#include "files/commands/index_lookup.h"
#include "files/db/connection_pool.h"

namespace diver::files {

// Implements the batch lookups as queries on a connection pool whose ownership it shares, so the
// pool lives at least as long as the lookup. It may be built on a null pool, but then none of its
// lookup methods may be called, since they dereference it.
class PoolIndexLookup final : public IndexLookup {
 public:
  explicit PoolIndexLookup(std::shared_ptr<db::ConnectionPool> pool) : pool_(std::move(pool)) {}

  std::expected<std::vector<IndexedRow>, std::string> rows_by_path(
      std::span<const std::string> paths) override;
  std::expected<std::vector<std::pair<std::int64_t, Tag>>, std::string> tags_by_file(
      std::span<const std::int64_t> file_ids) override;
  std::expected<std::vector<std::pair<std::int64_t, Project>>, std::string> projects_by_file(
      std::span<const std::int64_t> file_ids) override;

 private:
  std::shared_ptr<db::ConnectionPool> pool_;
};

}  // namespace diver::files
