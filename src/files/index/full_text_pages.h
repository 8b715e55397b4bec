// How a full-text table's segment leaves hold its terms and their doclists, decoded without
// SQLite, so that a search can read the lists of a few rare terms itself.
//
// A leaf page starts with two big-endian 16-bit fields: the offset of its first rowid when that
// comes before its first term (else 0), and the offset of its footer, which lists the offsets of
// the terms on the page as varint deltas. The first term on a page is a varint size and its
// bytes; each later one the size of the prefix it shares with the one before, the size of the
// rest, and the rest. A term's doclist follows it and ends where the next term begins, or runs
// on through the following pages up to their first term. A doclist is a varint rowid (the first
// one, and the first on each page it runs into, whole; the others as deltas), then per row a
// varint of twice its position list's size plus a delete flag, and the list: per column (after
// the first, a 0x01 byte and the column's number) its offsets, each as its distance from the one
// before plus 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace diver::files::index {

// Where a term's doclist starts on the page that holds the term.
struct TermOnPage {
  enum class Kind { Found, Absent, Malformed } kind = Kind::Absent;
  std::size_t start = 0;  // its first byte
  std::size_t end = 0;    // one past its last byte on this page
  bool runs_on = false;   // it may go on into the following pages
};
[[nodiscard]] TermOnPage find_term(std::span<const unsigned char> page,
                                   std::span<const unsigned char> term);

// What a following page adds to a doclist that runs on into it.
struct PageContinuation {
  bool ok = false;
  std::size_t end = 0;          // the doclist's bytes on this page are [4, end)
  std::size_t first_rowid = 0;  // offset of a whole rowid among them, 0 for none
  bool ends_here = false;       // the page holds a term: the doclist ends on it
};
[[nodiscard]] PageContinuation continuation(std::span<const unsigned char> page);

// A doclist gathered from its pages: its bytes and the offsets among them where a rowid is
// stored whole rather than as a delta.
struct DoclistBytes {
  std::vector<unsigned char> bytes;
  std::vector<std::size_t> whole_rowids;
  void append(std::span<const unsigned char> part, bool starts_with_whole_rowid,
              std::size_t whole_rowid_at = 0);
};

// Where a row's position list lies: in which doclist, and its bytes there.
struct PlacesAt {
  std::uint32_t list = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;  // 0: the row is marked deleted and not written again
};

// A term's rows in ascending order, each with where its places lie.
struct RowList {
  std::vector<std::int64_t> rows;
  std::vector<PlacesAt> places;
};

// The rows of a doclist (number `list`), appended to `out`; false when the bytes are not a
// doclist of this layout. With `only` (ascending), just the rows among them are kept.
[[nodiscard]] bool decode_rows(const DoclistBytes& doclist, std::uint32_t list, RowList& out,
                               const std::vector<std::int64_t>* only = nullptr);

// The places of one position list, (column << 32) | offset in ascending order, appended to
// `out`; false when it is not one.
[[nodiscard]] bool decode_places(std::span<const unsigned char> list,
                                 std::vector<std::uint64_t>& out);

// One term's rows over all segments, `by_age[0]` the newest: a row's entry in the newest segment
// that has one stands, and a row whose standing entry is a deletion is not there.
[[nodiscard]] RowList merge_newest_first(const std::vector<RowList>& by_age);

// One term's rows from its doclists, `newest_first[0]` the newest segment's (doclist number k
// in `PlacesAt::list` is `newest_first[k]`): `merge_newest_first` of each one's `decode_rows`,
// with `only` as there; false when one does not decode.
[[nodiscard]] bool decode_term(const std::vector<DoclistBytes>& newest_first, RowList& out,
                               const std::vector<std::int64_t>* only = nullptr);

}  // namespace diver::files::index
