/*
 * Decodes full-text pages and row lists from their raw bytes, checking offsets and lengths before
 * using them. find_term locates a term's bytes on one page, continuation tells how much of a page
 * belongs to a term begun earlier, and DoclistBytes::append strings such pieces together.
 * decode_term then turns one term's bytes, one DoclistBytes per segment with the newest first,
 * into a single ascending row list, using decode_rows and, where segments overlap,
 * merge_newest_first. The rows carry only a list number, offset and length, so the bytes must stay
 * unchanged for as long as those places are used, for example by decode_places.
 */
#include "files/index/full_text_pages.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "files/db/varint.h"

namespace diver::files::index {

namespace {

// Big-endian: bytes 01 02 give 258. The caller makes sure that at + 1 is on the page.
std::size_t read_u16(std::span<const unsigned char> page, std::size_t at) {
  return (std::size_t{page[at]} << 8) | std::size_t{page[at + 1]};
}

// The page's two header fields, when they fit it.
struct Header {
  std::size_t first_rowid;
  std::size_t footer;
};
std::optional<Header> header(std::span<const unsigned char> page) {
  if (page.size() < 4) return std::nullopt;
  Header h{read_u16(page, 0), read_u16(page, 2)};
  // A footer offset equal to the page size is valid and means a page on which no term starts.
  if (h.footer < 4 || h.footer > page.size()) return std::nullopt;
  // Zero stands for no rowid; any other value must point between the four header bytes and the
  // footer.
  if (h.first_rowid != 0 && (h.first_rowid < 4 || h.first_rowid >= h.footer)) return std::nullopt;
  return h;
}

// The offsets of the terms on the page, from its footer; none when it does not decode.
std::optional<std::vector<std::size_t>> term_offsets(std::span<const unsigned char> page,
                                                     std::size_t footer) {
  // The footer holds distances, the first counted from the page start: 4, 10 gives the offsets 4
  // and 14.
  std::vector<std::size_t> offsets;
  std::size_t at = footer;
  std::size_t offset = 0;
  while (at < page.size()) {
    auto delta = db::read_varint(page, at);
    // A zero distance would repeat a term, and one larger than the footer offset is refused before
    // the addition, which therefore cannot wrap.
    if (!delta || *delta == 0 || *delta > footer) return std::nullopt;
    offset += static_cast<std::size_t>(*delta);
    if (offset < 4 || offset >= footer) return std::nullopt;
    offsets.push_back(offset);
  }
  return offsets;
}

}  // namespace

// Rebuilds the terms one after another, since each is stored as a shared prefix with its
// predecessor plus its own rest, and stops at the first that is not below the wanted one.
TermOnPage find_term(std::span<const unsigned char> page, std::span<const unsigned char> term) {
  using Kind = TermOnPage::Kind;
  const auto h = header(page);
  if (!h) return {Kind::Malformed};
  const auto offsets = term_offsets(page, h->footer);
  if (!offsets || offsets->empty()) return {Kind::Malformed};
  std::vector<unsigned char> current;
  for (std::size_t i = 0; i < offsets->size(); ++i) {
    std::size_t at = (*offsets)[i];
    std::uint64_t shared = 0;
    // The page's first term is stored whole, without a prefix length, so a page can be read
    // without the one before it.
    if (i > 0) {
      auto prefix = db::read_varint(page, at);
      if (!prefix || *prefix > current.size()) return {Kind::Malformed};
      shared = *prefix;
    }
    auto rest = db::read_varint(page, at);
    const std::size_t end = i + 1 < offsets->size() ? (*offsets)[i + 1] : h->footer;
    // Testing the length alone first keeps the sum after it from overflowing; the term must end
    // before the next one or the footer.
    if (!rest || *rest > end || at + *rest > end) return {Kind::Malformed};
    // Cutting to the shared length keeps the prefix: after "apple", a shared 3 and the rest "ly"
    // give "apply".
    current.resize(static_cast<std::size_t>(shared));
    current.insert(current.end(), page.begin() + static_cast<std::ptrdiff_t>(at),
                   page.begin() + static_cast<std::ptrdiff_t>(at + *rest));
    at += static_cast<std::size_t>(*rest);
    const auto order = std::lexicographical_compare_three_way(current.begin(), current.end(),
                                                              term.begin(), term.end());
    // The range runs from behind the term to the next term or the footer. The last flag marks a
    // term whose list may go on on the following page.
    if (order == 0) return {Kind::Found, at, end, i + 1 == offsets->size()};
    // Terms ascend, so a larger one proves that the wanted term is not further on.
    if (order > 0) return {Kind::Absent};
  }
  return {Kind::Absent};
}

PageContinuation continuation(std::span<const unsigned char> page) {
  const auto h = header(page);
  if (!h) return {};
  const auto offsets = term_offsets(page, h->footer);
  if (!offsets) return {};
  PageContinuation out;
  out.ok = true;
  out.ends_here = !offsets->empty();
  // Everything before the first term continues the earlier one; without a term that is the whole
  // page up to the footer.
  out.end = out.ends_here ? offsets->front() : h->footer;
  // The header names a rowid only when it comes before the page's first term.
  if (h->first_rowid != 0 && h->first_rowid >= out.end) return {};
  out.first_rowid = h->first_rowid;
  return out;
}

void DoclistBytes::append(std::span<const unsigned char> part, bool starts_with_whole_rowid,
                          std::size_t whole_rowid_at) {
  // The position is given within the part and stored within the joined bytes, so it must be worked
  // out before the insert: 100 bytes held and position 6 give 106.
  if (starts_with_whole_rowid) whole_rowids.push_back(bytes.size() + whole_rowid_at);
  bytes.insert(bytes.end(), part.begin(), part.end());
}

namespace {

// A varint at `p`, which moves past it; false when the bytes end first. Most are one byte.
inline bool next_varint(const unsigned char*& p, const unsigned char* end, std::uint64_t& value) {
  if (p < end && *p < 0x80) {
    value = *p++;
    return true;
  }
  const auto* begin = p;
  std::size_t at = 0;
  auto read = db::read_varint(std::span(begin, static_cast<std::size_t>(end - begin)), at);
  if (!read) return false;
  value = *read;
  p += at;
  return true;
}

// The first index from `from` on whose value is not below `value`: galloping, so that a long
// run of rows below it costs its logarithm.
std::size_t first_not_below(const std::vector<std::int64_t>& sorted, std::size_t from,
                            std::int64_t value) {
  // The probes move 1, 2, 4 and so on ahead, from 0 to 1, 3, 7 and 15, and each miss raises the
  // lower bound. The binary search then covers just the last gap; if all values in it are below,
  // its end is the answer.
  std::size_t step = 1;
  std::size_t low = from;
  while (low < sorted.size() && sorted[low] < value) {
    from = low + 1;
    low += step;
    step *= 2;
  }
  const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(std::min(low, sorted.size()));
  return static_cast<std::size_t>(
      std::lower_bound(sorted.begin() + static_cast<std::ptrdiff_t>(from), end, value) -
      sorted.begin());
}

}  // namespace

// Appends each place as the column in the upper 32 bits and the offset in the lower, so places
// compare by column first. The bytes 3, 4 give offsets 1 and 3 in column 0; 1, 1, 2 gives offset 0
// in column 1. On false, places already appended stay in `out`.
bool decode_places(std::span<const unsigned char> list, std::vector<std::uint64_t>& out) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
  const unsigned char* p = list.data();
  const unsigned char* const end = p + list.size();
  std::uint64_t column = 0;
  std::uint64_t offset = 0;
  const std::size_t before = out.size();
  while (p < end) {
    std::uint64_t step = 0;
    if (!next_varint(p, end, step) || step == 0) return false;
    if (step == 1) {
      // A later column; its offsets start again from 0.
      std::uint64_t next_column = 0;
      // Columns must ascend, but before the first place is read column 0 may also be named
      // outright.
      if (!next_varint(p, end, next_column) || next_column > kLargest ||
          (next_column <= column && out.size() > before))
        return false;
      column = next_column;
      offset = 0;
      if (!next_varint(p, end, step) || step < 2) return false;
    }
    // Steps are stored raised by 2, which leaves 0 and 1 free as marks. The test comes before the
    // addition so that the offset stays within its 32 bits.
    if (step - 2 > kLargest - offset) return false;
    offset += step - 2;
    out.push_back((column << 32) | offset);
  }
  return true;
}

// Appends to `out`, which may already hold rows of other lists; `list` is the number written into
// each place. `only`, when given, must be ascending, as it is searched by galloping.
bool decode_rows(const DoclistBytes& doclist, std::uint32_t list, RowList& out,
                 const std::vector<std::int64_t>* only) {
  const unsigned char* const begin = doclist.bytes.data();
  const unsigned char* const end = begin + doclist.bytes.size();
  // Places store offsets and lengths in 32 bits, so longer bytes are refused.
  if (doclist.bytes.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  const std::vector<std::size_t>& whole = doclist.whole_rowids;
  std::size_t next_whole = 0;
  std::size_t next_wanted = 0;
  bool any = false;
  std::uint64_t rowid = 0;
  if (only && only->empty()) return true;
  if (!only) {
    // An entry takes three bytes at least: room for all without growing.
    out.rows.reserve(out.rows.size() + doclist.bytes.size() / 3);
    out.places.reserve(out.places.size() + doclist.bytes.size() / 3);
  }
  for (const unsigned char* p = begin; p < end;) {
    const auto entry = static_cast<std::size_t>(p - begin);
    std::uint64_t value = 0;
    if (!next_varint(p, end, value)) return false;
    constexpr auto kLargestRow =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A rowid is normally a distance from the previous one, but at the recorded positions it is
    // whole. Taking one for the other would shift every row after it.
    if (next_whole < whole.size() && whole[next_whole] == entry) {
      if ((any && value <= rowid) || value > kLargestRow) return false;
      rowid = value;
      ++next_whole;
    } else {
      // The first entry has nothing to add to, so it must be whole. A zero distance would repeat a
      // row.
      if (!any || value == 0 || value > kLargestRow - rowid) return false;
      rowid += value;
    }
    any = true;
    std::uint64_t size = 0;
    if (!next_varint(p, end, size)) return false;
    // The lowest bit is not part of the length: a size of 9 means 4 bytes.
    const std::uint64_t length = size >> 1;
    if (length > static_cast<std::uint64_t>(end - p)) return false;
    const auto offset = static_cast<std::uint32_t>(p - begin);
    p += length;
    // A whole rowid begins an entry, never lies inside one.
    if (next_whole < whole.size() && whole[next_whole] < static_cast<std::size_t>(p - begin))
      return false;
    const auto row = static_cast<std::int64_t>(rowid);
    if (only) {
      if ((*only)[next_wanted] < row) next_wanted = first_not_below(*only, next_wanted, row);
      // With no wanted row left the rest is skipped, and so goes unchecked.
      if (next_wanted == only->size()) return true;
      if ((*only)[next_wanted] != row) continue;
    }
    out.rows.push_back(row);
    out.places.push_back({list, offset, static_cast<std::uint32_t>(length)});
  }
  // A recorded position that no entry began at means the bytes and positions do not belong
  // together.
  return next_whole == whole.size();
}

// Merges ascending lists, the newest first, so that a row's newest entry replaces the older ones.
RowList merge_newest_first(const std::vector<RowList>& by_age) {
  RowList out;
  std::size_t most = 0;
  for (const RowList& list : by_age) most += list.rows.size();
  out.rows.reserve(most);
  out.places.reserve(most);
  std::vector<std::size_t> heads(by_age.size(), 0);
  while (true) {
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    std::size_t newest = by_age.size();
    for (std::size_t s = 0; s < by_age.size(); ++s) {
      // The strict comparison lets the earlier, newer list win when several stand at the same row.
      if (heads[s] < by_age[s].rows.size() && by_age[s].rows[heads[s]] < lowest) {
        lowest = by_age[s].rows[heads[s]];
        newest = s;
      }
    }
    if (newest == by_age.size()) break;
    const RowList& from = by_age[newest];
    // An empty newest entry drops the row altogether: 5 marked deleted over an older 5, 7 leaves
    // 7.
    if (from.places[heads[newest]].length != 0) {
      out.rows.push_back(from.rows[heads[newest]]);
      out.places.push_back(from.places[heads[newest]]);
    }
    // Every list at this row moves on, or an older entry would come up again in the next round.
    for (std::size_t s = 0; s < by_age.size(); ++s)
      if (heads[s] < by_age[s].rows.size() && by_age[s].rows[heads[s]] == lowest) ++heads[s];
  }
  return out;
}

bool decode_term(const std::vector<DoclistBytes>& newest_first, RowList& out,
                 const std::vector<std::int64_t>* only) {
  // Segments written in one go hold rows of ranges apart from each other. Decoded in the order
  // of their first rows into one list, such rows come out ascending, each once, which is then
  // the merged list; else each segment's rows are merged, newest first.
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  std::size_t bytes = 0;
  for (std::size_t k = 0; k < newest_first.size(); ++k) {
    const std::vector<unsigned char>& doclist = newest_first[k].bytes;
    if (doclist.empty()) continue;
    bytes += doclist.size();
    std::size_t at = 0;
    auto first_row = db::read_varint(doclist, at);
    if (!first_row) return false;
    order.emplace_back(*first_row, k);
  }
  std::sort(order.begin(), order.end());
  RowList all;
  // An entry takes three bytes at least.
  const std::size_t most = only ? std::min(bytes / 3, only->size()) : bytes / 3;
  all.rows.reserve(most);
  all.places.reserve(most);
  // Indexed by segment, not by decoding order; segments without bytes keep the empty slice 0, 0.
  std::vector<std::pair<std::size_t, std::size_t>> slices(newest_first.size());
  bool ascending = true;
  for (const auto& [first_row, k] : order) {
    const std::size_t start = all.rows.size();
    if (!decode_rows(newest_first[k], static_cast<std::uint32_t>(k), all, only)) return false;
    slices[k] = {start, all.rows.size()};
    // Rows ascend within each list, so comparing the seam is enough. Lists of 1, 4 and 6, 9 pass;
    // 1, 6 and 4, 9 need the merge.
    if (start > 0 && start < all.rows.size() && all.rows[start] <= all.rows[start - 1])
      ascending = false;
  }
  if (ascending) {
    // A row's one entry stands; one that marks it deleted leaves it out.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < all.rows.size(); ++i) {
      if (all.places[i].length == 0) continue;
      all.rows[kept] = all.rows[i];
      all.places[kept] = all.places[i];
      ++kept;
    }
    all.rows.resize(kept);
    all.places.resize(kept);
    // Replaces what `out` held, unlike decode_rows, which appends. A failed decode leaves it
    // untouched.
    out = std::move(all);
    return true;
  }
  // Sorts the slices back into age order, which the merge relies on. The places keep their list
  // numbers, so they still point into the right segment's bytes.
  std::vector<RowList> by_age(newest_first.size());
  for (std::size_t k = 0; k < slices.size(); ++k) {
    const auto from = static_cast<std::ptrdiff_t>(slices[k].first);
    const auto to = static_cast<std::ptrdiff_t>(slices[k].second);
    by_age[k].rows.assign(all.rows.begin() + from, all.rows.begin() + to);
    by_age[k].places.assign(all.places.begin() + from, all.places.begin() + to);
  }
  out = merge_newest_first(by_age);
  return true;
}

}  // namespace diver::files::index
