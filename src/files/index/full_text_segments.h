// The records a full-text table keeps about its segments, read and written so that the entries
// of several tables built apart (over disjoint rows) can be put together into one.
//
// The structure record (data row 10): a four-byte cookie, then varints: the number of levels,
// of segments, the write counter, and per level the segments being merged and its segments,
// each as id, first and last page. Leaf and index pages of segment s are data rows from
// s << 37 on. The averages record (data row 1): varints, the row count, then the token total
// per column.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace diver::files::index {

// Data rows from this id on belong to segments; below it only the records above.
inline constexpr std::int64_t kFirstSegmentRow = std::int64_t{1} << 37;
inline constexpr std::int64_t kAveragesRow = 1;
inline constexpr std::int64_t kStructureRow = 10;

struct FullTextSegment {
  std::uint64_t id;
  std::uint64_t first_page;
  std::uint64_t last_page;
};

struct FullTextStructure {
  std::uint32_t cookie = 0;
  std::uint64_t write_counter = 0;
  std::vector<std::vector<FullTextSegment>> levels;
};

// None for any record this layout does not describe whole, or with a merge under way.
std::optional<FullTextStructure> decode_structure(std::span<const unsigned char> record);
std::vector<unsigned char> encode_structure(const FullTextStructure& structure);

// Part k's segment ids go up by offsets[k] (the largest id of the parts before it), its levels
// beside the same levels of the others; the cookie is the first part's.
FullTextStructure merge_structures(const std::vector<FullTextStructure>& parts,
                                   std::vector<std::uint64_t>& offsets);

// The sums of the parts' averages records; none when one does not decode or they differ in
// their number of columns.
std::optional<std::vector<unsigned char>> merge_averages(
    const std::vector<std::vector<unsigned char>>& parts);

}  // namespace diver::files::index
