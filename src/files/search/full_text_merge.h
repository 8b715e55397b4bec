// Putting the segments of the full-text table together after a large write.
//
// A scan leaves the table in many segments (its parts are built apart, each in several
// levels), and every term a search looks up is looked up in each of them: a rare word's few
// rows cost a seek per segment and per trigram. Merged into one, the same search reads a few
// pages. The merge goes in small steps, each its own write, so that the watcher's and the
// scans' writes wait for one step at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "files/db/connection_pool.h"

namespace diver::files::search {

// The table's segments, or none when its structure is of a kind not read here (a merge under
// way among them).
[[nodiscard]] db::SqlResult<std::optional<std::size_t>> full_text_segments(
    db::ConnectionPool& pool);

// From this many segments on, `merge_full_text_segments` merges.
inline constexpr std::size_t kSegmentsWorthMerging = 8;

// Merges the table's segments into one when there are `kSegmentsWorthMerging` or more (or a
// merge is under way), a step of about `pages_each` of its pages per write, until none is left
// or `stop` is asked. True when a step ran.
[[nodiscard]] db::SqlResult<bool> merge_full_text_segments(db::ConnectionPool& pool,
                                                           std::stop_token stop,
                                                           std::int64_t pages_each = 1000);

}  // namespace diver::files::search
