/*
 * Converts a full-text structure record to levels of segments and back, and adds up the records of
 * several tables built apart. The structure path is decode_structure for each part,
 * merge_structures on the decoded parts, then encode_structure on the result. Since a segment's id
 * is part of its pages' row ids, the offsets that merge_structures reports must also be applied to
 * those rows, or the merged record points at the wrong pages. Averages are summed straight from
 * their bytes.
 */
#include "files/index/full_text_segments.h"

#include <algorithm>

#include "files/db/varint.h"

namespace diver::files::index {

std::optional<FullTextStructure> decode_structure(std::span<const unsigned char> record) {
  if (record.size() < 4) return std::nullopt;
  FullTextStructure out;
  out.cookie = (std::uint32_t{record[0]} << 24) | (std::uint32_t{record[1]} << 16) |
               (std::uint32_t{record[2]} << 8) | std::uint32_t{record[3]};
  std::size_t at = 4;
  // Each read moves `at` on, so the order of these reads is the order of the record's fields.
  auto levels = db::read_varint(record, at);
  auto segments = db::read_varint(record, at);
  auto counter = db::read_varint(record, at);
  // Later layouts mark themselves with a first byte that no level count this small has.
  if (!levels || !segments || !counter || *levels > 64) return std::nullopt;
  out.write_counter = *counter;
  std::uint64_t seen = 0;
  for (std::uint64_t level = 0; level < *levels; ++level) {
    auto merging = db::read_varint(record, at);
    auto count = db::read_varint(record, at);
    // `seen` never exceeds `*segments`, because every count is checked here before it is added, so
    // the subtraction cannot wrap. With 3 segments announced and 2 seen, a count of 2 is refused
    // since only 1 is left.
    if (!merging || !count || *merging != 0 || *count > *segments - seen) return std::nullopt;
    std::vector<FullTextSegment>& list = out.levels.emplace_back();
    for (std::uint64_t s = 0; s < *count; ++s) {
      auto id = db::read_varint(record, at);
      auto first = db::read_varint(record, at);
      auto last = db::read_varint(record, at);
      // Id 0 would put a segment's pages from row 0 on, among the rows below kFirstSegmentRow.
      if (!id || !first || !last || *id == 0) return std::nullopt;
      list.push_back({*id, *first, *last});
    }
    seen += *count;
  }
  // The levels must add up to the announced total and use up the record, so a short sum or
  // trailing bytes give none.
  if (seen != *segments || at != record.size()) return std::nullopt;
  return out;
}

std::vector<unsigned char> encode_structure(const FullTextStructure& structure) {
  std::vector<unsigned char> out;
  // The cookie goes out high byte first, as decode_structure reads it: 0x01020304 becomes 01 02 03
  // 04.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(structure.cookie >> shift));
  std::uint64_t segments = 0;
  for (const auto& level : structure.levels) segments += level.size();
  db::append_varint(out, structure.levels.size());
  db::append_varint(out, segments);
  db::append_varint(out, structure.write_counter);
  for (const auto& level : structure.levels) {
    // The number of segments being merged is always written as 0; the structure has no field for
    // it, and decode_structure refuses any other value.
    db::append_varint(out, 0);
    db::append_varint(out, level.size());
    for (const FullTextSegment& segment : level) {
      db::append_varint(out, segment.id);
      db::append_varint(out, segment.first_page);
      db::append_varint(out, segment.last_page);
    }
  }
  return out;
}

FullTextStructure merge_structures(const std::vector<FullTextStructure>& parts,
                                   std::vector<std::uint64_t>& offsets) {
  FullTextStructure out;
  offsets.assign(parts.size(), 0);
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const FullTextStructure& part = parts[k];
    if (k == 0) out.cookie = part.cookie;
    out.write_counter += part.write_counter;
    offsets[k] = offset;
    std::uint64_t largest = 0;
    if (out.levels.size() < part.levels.size()) out.levels.resize(part.levels.size());
    for (std::size_t level = 0; level < part.levels.size(); ++level) {
      // The segment is a copy, so the ids in `parts` stay as they were.
      for (FullTextSegment segment : part.levels[level]) {
        // Taken before the shift, so that `offset` grows by the part's own largest id. Parts with
        // ids {1, 3} and {1, 2} get offsets 0 and 3; the second's ids become 4 and 5, and a third
        // part would start from 5.
        largest = std::max(largest, segment.id);
        segment.id += offset;
        out.levels[level].push_back(segment);
      }
    }
    offset += largest;
  }
  return out;
}

std::optional<std::vector<unsigned char>> merge_averages(
    const std::vector<std::vector<unsigned char>>& parts) {
  std::vector<std::uint64_t> sums;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::vector<std::uint64_t> values;
    std::size_t at = 0;
    while (at < parts[k].size()) {
      auto value = db::read_varint(parts[k], at);
      if (!value) return std::nullopt;
      values.push_back(*value);
    }
    // The first part sets the number of columns for the rest. Records [2, 10] and [3, 7] give [5,
    // 17]; an empty record gives none, while an empty `parts` gives an empty record.
    if (values.empty() || (k > 0 && values.size() != sums.size())) return std::nullopt;
    if (k == 0) sums.assign(values.size(), 0);
    for (std::size_t i = 0; i < values.size(); ++i) sums[i] += values[i];
  }
  std::vector<unsigned char> out;
  for (std::uint64_t sum : sums) db::append_varint(out, sum);
  return out;
}

}  // namespace diver::files::index
