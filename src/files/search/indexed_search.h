// The paged search of the file-manager window over the index: FTS5 (trigram, bm25) when the
// query has a word of three or more characters, else LIKE patterns over `files`; confined to a
// folder when a scope is given; records come back with their tags and projects.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/db/file_record.h"
#include "files/search/full_text_rank.h"

namespace diver::files::search {

inline constexpr std::string_view kScopeNotAFolder = "Search location is not an accessible folder";

struct SearchRequest {
  std::string query;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::string> scope_path;
  // How the full-text pass is split over connections; the default suits the index.
  RangeSplit split;
};

struct SearchPage {
  std::vector<FileRecord> files;
  std::int64_t total = 0;
  std::int64_t offset = 0;
  std::int64_t next_offset = 0;
  bool has_more = false;
  double elapsed_ms = 0;
  bool used_index = true;
};

std::int64_t effective_limit(std::optional<std::int64_t> limit);
std::int64_t effective_offset(std::optional<std::int64_t> offset);

[[nodiscard]] std::expected<SearchPage, std::string> search_index(db::ConnectionPool& pool,
                                                                  const SearchRequest& request);

nlohmann::ordered_json to_json(const SearchPage& page);
std::string serialize_search_page(const SearchPage& page);

}  // namespace diver::files::search
