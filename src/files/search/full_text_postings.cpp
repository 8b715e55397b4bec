#include "files/search/full_text_postings.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <span>
#include <utility>

#include "files/db/varint.h"
#include "logging/log.h"

namespace diver::files::search {

namespace {

using db::SqlResult;

constexpr std::string_view kStructure = "SELECT block FROM file_search_data WHERE id = 10";
constexpr std::string_view kPage = "SELECT block FROM file_search_data WHERE id = ?";
constexpr std::string_view kPageSize = "SELECT v FROM file_search_config WHERE k = 'pgsz'";
// The segment's b-tree keys are the first terms of its pages (shortened, with the page number
// shifted left one bit): the page holding a term is the one of the last key not above it, and
// the next key's page is where the following terms begin.
constexpr std::string_view kLocate =
    "SELECT pgno FROM file_search_idx WHERE segid = ? AND term <= ? ORDER BY term DESC LIMIT 1";
constexpr std::string_view kFollowing =
    "SELECT pgno FROM file_search_idx WHERE segid = ? AND term > ? ORDER BY term LIMIT 1";

// The versions of SQLite whose full-text pages this reader was checked against: the layout is
// SQLite's own, which a later version may change without a word.
constexpr std::array<int, 1> kVerifiedSqlite = {3040001};

// The version taken as running in place of the library's own (0: the library's).
std::atomic<int> forced_version{0};
std::atomic<bool> told_unverified{false};

// The main index's terms begin with this byte; prefix indexes would use others.
constexpr char kMainIndex = '0';
// Room is made for at most this many pages of a list at once.
constexpr std::uint64_t kMostPagesReserved = 256;

std::span<const unsigned char> as_bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The page number of the b-tree key that `s` (kLocate or kFollowing) finds for `term` in the
// segment (its lowest bit tells of a doclist index), or none.
SqlResult<std::optional<std::uint64_t>> key_page(db::Statement& s, std::uint64_t segment,
                                                 const std::string& term) {
  if (auto bound = s.bind_int(1, static_cast<std::int64_t>(segment)); !bound)
    return std::unexpected(bound.error());
  if (auto bound = s.bind_blob(2, as_bytes(term)); !bound) return std::unexpected(bound.error());
  auto row = s.step();
  if (!row) {
    s.reset();
    return std::unexpected(row.error());
  }
  std::optional<std::uint64_t> page;
  if (*row && s.column_type(0) == db::ColumnType::Integer && s.column_int(0) >= 0)
    page = static_cast<std::uint64_t>(s.column_int(0)) >> 1;
  s.reset();
  return page;
}

}  // namespace

bool pages_readable_by_this_sqlite() {
  const int forced = forced_version.load();
  const int running = forced != 0 ? forced : sqlite3_libversion_number();
  if (std::find(kVerifiedSqlite.begin(), kVerifiedSqlite.end(), running) != kVerifiedSqlite.end())
    return true;
  if (!told_unverified.exchange(true))
    log::warn(log::kSqlTarget,
              "SQLite {} is not a version the search's page reader was checked against: the "
              "search takes the MATCH way for every query",
              running);
  return false;
}

void take_sqlite_version_as(int version) {
  forced_version.store(version);
  told_unverified.store(false);
}

SqlResult<std::optional<PostingReader>> PostingReader::open(db::Connection& connection) {
  if (!pages_readable_by_this_sqlite()) return std::optional<PostingReader>();
  auto read = connection.prepare(kStructure);
  if (!read) return std::unexpected(read.error());
  db::Statement& s = **read;
  auto row = s.step();
  if (!row) {
    s.reset();
    return std::unexpected(row.error());
  }
  std::optional<index::FullTextStructure> structure;
  if (*row && s.column_type(0) == db::ColumnType::Blob)
    structure = index::decode_structure(s.column_blob(0));
  s.reset();
  if (!structure) return std::optional<PostingReader>();
  PostingReader reader(connection);
  auto size = connection.prepare(kPageSize);
  if (!size) return std::unexpected(size.error());
  row = (*size)->step();
  if (!row) {
    (*size)->reset();
    return std::unexpected(row.error());
  }
  if (*row && (*size)->column_type(0) == db::ColumnType::Integer && (*size)->column_int(0) > 0)
    reader.page_bytes_ = (*size)->column_int(0);
  (*size)->reset();
  // Level 0 holds the newest segments; within a level the last is the newest.
  for (const auto& level : structure->levels)
    for (auto segment = level.rbegin(); segment != level.rend(); ++segment)
      reader.newest_first_.push_back(*segment);
  return std::optional(std::move(reader));
}

SqlResult<const std::vector<PostingReader::Span>*> PostingReader::locate(const std::string& token) {
  if (auto known = located_.find(token); known != located_.end()) return &known->second;
  auto locate = connection_->prepare(kLocate);
  if (!locate) return std::unexpected(locate.error());
  auto following = connection_->prepare(kFollowing);
  if (!following) return std::unexpected(following.error());
  const std::string term = kMainIndex + token;
  std::vector<Span> spans;
  for (const index::FullTextSegment& segment : newest_first_) {
    auto page = key_page(**locate, segment.id, term);
    if (!page) return std::unexpected(page.error());
    auto next = key_page(**following, segment.id, term);
    if (!next) return std::unexpected(next.error());
    const std::uint64_t first = std::max(page->value_or(segment.first_page), segment.first_page);
    spans.push_back({first, std::max(next->value_or(segment.last_page + 1), first + 1)});
  }
  return &located_.emplace(token, std::move(spans)).first->second;
}

SqlResult<std::int64_t> PostingReader::pages(const std::string& token) {
  auto spans = locate(token);
  if (!spans) return std::unexpected(spans.error());
  // A structure record that lies can name any page: the sum saturates rather than wrapping
  // into a short-looking list.
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t pages = 0;
  for (const Span& span : **spans) pages += std::min(span.next - span.page, most - pages);
  return static_cast<std::int64_t>(pages);
}

bool TermRows::places(std::size_t i, std::vector<std::uint64_t>& out) const {
  const index::PlacesAt at = list.places[i];
  return index::decode_places(std::span(doclists[at.list].bytes).subspan(at.offset, at.length),
                              out);
}

SqlResult<std::optional<TermRows>> PostingReader::rows(const std::string& token,
                                                       const std::vector<std::int64_t>* only) {
  using Nothing = std::optional<TermRows>;
  auto spans = locate(token);
  if (!spans) return std::unexpected(spans.error());
  auto read = connection_->prepare(kPage);
  if (!read) return std::unexpected(read.error());
  db::Statement& s = **read;
  const std::string term = kMainIndex + token;
  TermRows out;
  out.doclists.resize(newest_first_.size());
  for (std::size_t k = 0; k < newest_first_.size(); ++k) {
    const index::FullTextSegment& segment = newest_first_[k];
    index::DoclistBytes& doclist = out.doclists[k];
    bool more = true;
    bool first = true;
    for (std::uint64_t page = (**spans)[k].page; more; ++page) {
      if (page > segment.last_page) {
        // A list that began on an earlier page ends with the segment.
        if (first) return Nothing();
        break;
      }
      if (auto bound = s.bind_int(1, static_cast<std::int64_t>((segment.id << 37) + page)); !bound)
        return std::unexpected(bound.error());
      auto row = s.step();
      if (!row) {
        s.reset();
        return std::unexpected(row.error());
      }
      if (!*row || s.column_type(0) != db::ColumnType::Blob) {
        s.reset();
        return Nothing();
      }
      const std::span<const unsigned char> bytes = s.column_blob(0);
      if (first) {
        // Pages are about the same size: room for the span's pages at once, not regrown (within
        // reason: a damaged structure may name a span of any length).
        const std::uint64_t span_pages = (**spans)[k].next - (**spans)[k].page;
        if (span_pages <= kMostPagesReserved) doclist.bytes.reserve(bytes.size() * span_pages);
        const index::TermOnPage found = index::find_term(bytes, as_bytes(term));
        if (found.kind == index::TermOnPage::Kind::Malformed) {
          s.reset();
          return Nothing();
        }
        if (found.kind == index::TermOnPage::Kind::Absent) {
          more = false;
        } else {
          doclist.append(bytes.subspan(found.start, found.end - found.start), true);
          more = found.runs_on;
        }
        first = false;
      } else {
        const index::PageContinuation next = index::continuation(bytes);
        if (!next.ok) {
          s.reset();
          return Nothing();
        }
        doclist.append(bytes.subspan(4, next.end - 4), next.first_rowid != 0,
                       next.first_rowid - (next.first_rowid != 0 ? 4 : 0));
        more = !next.ends_here;
      }
      s.reset();
    }
  }
  if (!index::decode_term(out.doclists, out.list, only)) return Nothing();
  return std::optional(std::move(out));
}

// --- reading a term's rows page by page ---

struct TermCursor::Segment {
  std::uint64_t id = 0;
  std::uint64_t page = 0;  // the page in `bytes`
  std::uint64_t last_page = 0;
  std::vector<unsigned char> bytes;
  std::size_t at = 0;        // the doclist's next byte on this page
  std::size_t end = 0;       // one past its last byte on this page
  bool runs_on = false;      // it may go on into the following pages
  std::size_t whole_at = 0;  // where a whole rowid begins on this page; 0 for none (left)
  bool any = false;
  bool done = false;
  std::uint64_t row = 0;
  // The current entry's position list: on this page from `list_at`, or gathered in `gathered`
  // when it runs on into the next ones. Length 0 marks the row deleted.
  std::uint64_t length = 0;
  std::size_t list_at = 0;
  bool in_gathered = false;
  std::vector<unsigned char> gathered;
};

TermCursor::TermCursor(db::Statement& read) : read_(&read) {}
TermCursor::TermCursor(TermCursor&&) noexcept = default;
TermCursor& TermCursor::operator=(TermCursor&&) noexcept = default;
TermCursor::~TermCursor() = default;

namespace {

using Segment = TermCursor::Segment;
using Moved = TermCursor::Moved;

// What reads a segment's pages, and where a failure's text goes.
struct PageSource {
  db::Statement& read;
  std::string& error;
};

Moved load_page(PageSource source, Segment& segment) {
  db::Statement& read = source.read;
  if (auto bound = read.bind_int(1, static_cast<std::int64_t>((segment.id << 37) + segment.page));
      !bound) {
    source.error = bound.error();
    return Moved::Failed;
  }
  auto row = read.step();
  if (!row) {
    read.reset();
    source.error = row.error();
    return Moved::Failed;
  }
  const bool ok = *row && read.column_type(0) == db::ColumnType::Blob;
  if (ok) {
    const std::span<const unsigned char> blob = read.column_blob(0);
    segment.bytes.assign(blob.begin(), blob.end());
  }
  read.reset();
  return ok ? Moved::Ok : Moved::Malformed;
}

// The doclist's bytes on the next page, once those on this one are used up. `ended` is set
// instead when there are none.
Moved next_page(PageSource source, Segment& segment, bool& ended) {
  // A whole rowid not met where it begins lay inside an entry.
  if (segment.whole_at != 0) return Moved::Malformed;
  // A list that began on an earlier page ends with the segment.
  if (!segment.runs_on || segment.page >= segment.last_page) {
    ended = true;
    return Moved::Ok;
  }
  ++segment.page;
  if (Moved loaded = load_page(source, segment); loaded != Moved::Ok) return loaded;
  const index::PageContinuation next = index::continuation(segment.bytes);
  if (!next.ok) return Moved::Malformed;
  segment.at = 4;
  segment.end = next.end;
  segment.whole_at = next.first_rowid;
  segment.runs_on = !next.ends_here;
  return Moved::Ok;
}

// A varint near the page's end, byte by byte, on into the next page.
Moved varint_across(PageSource source, Segment& segment, std::uint64_t& value) {
  unsigned char bytes[9];
  std::size_t n = 0;
  while (true) {
    while (segment.at == segment.end) {
      bool ended = false;
      if (Moved more = next_page(source, segment, ended); more != Moved::Ok) return more;
      if (ended) return Moved::Malformed;
    }
    const unsigned char byte = segment.bytes[segment.at++];
    bytes[n++] = byte;
    if (n == 9 || (byte & 0x80) == 0) break;
  }
  std::size_t at = 0;
  auto got = db::read_varint(std::span<const unsigned char>(bytes, n), at);
  value = got.value_or(0);
  return got ? Moved::Ok : Moved::Malformed;
}

// A varint of the doclist. Most are one byte, far from the page's end.
inline Moved read_varint(PageSource source, Segment& segment, std::uint64_t& value) {
  if (segment.at < segment.end && segment.bytes[segment.at] < 0x80) {
    value = segment.bytes[segment.at++];
    return Moved::Ok;
  }
  if (segment.end - segment.at >= 9) {
    auto got = db::read_varint(std::span<const unsigned char>(segment.bytes.data(), segment.end),
                               segment.at);
    value = got.value_or(0);
    return got ? Moved::Ok : Moved::Malformed;
  }
  return varint_across(source, segment, value);
}

// A position list that runs on into the following pages, gathered.
Moved gather_list(PageSource source, Segment& segment) {
  segment.gathered.assign(segment.bytes.begin() + static_cast<std::ptrdiff_t>(segment.at),
                          segment.bytes.begin() + static_cast<std::ptrdiff_t>(segment.end));
  segment.at = segment.end;
  while (segment.gathered.size() < segment.length) {
    bool ended = false;
    if (Moved more = next_page(source, segment, ended); more != Moved::Ok) return more;
    if (ended) return Moved::Malformed;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(
        segment.end - segment.at, segment.length - segment.gathered.size()));
    segment.gathered.insert(segment.gathered.end(),
                            segment.bytes.begin() + static_cast<std::ptrdiff_t>(segment.at),
                            segment.bytes.begin() + static_cast<std::ptrdiff_t>(segment.at + take));
    segment.at += take;
  }
  segment.in_gathered = true;
  return Moved::Ok;
}

// A varint at `p`, which moves past it; the caller knows nine bytes are there.
inline std::uint64_t varint_at(const unsigned char*& p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const unsigned char byte = *p++;
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return value;
  }
  return (value << 8) | *p++;
}

Moved advance_slowly(PageSource source, Segment& segment);

// The segment's next entry, or its end (`done`).
inline Moved advance(PageSource source, Segment& segment) {
  constexpr auto kLargestRow = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Most entries: a rowid delta, a size and a short list, far from the page's end.
  if (segment.end - segment.at >= 18 && segment.any &&
      (segment.whole_at == 0 || segment.whole_at > segment.at)) {
    const unsigned char* const base = segment.bytes.data();
    const unsigned char* p = base + segment.at;
    const std::uint64_t delta = varint_at(p);
    const std::uint64_t length = varint_at(p) >> 1;
    const auto at = static_cast<std::size_t>(p - base);
    if (delta != 0 && delta <= kLargestRow - segment.row && length <= segment.end - at &&
        (segment.whole_at == 0 || segment.whole_at >= at + length)) {
      segment.row += delta;
      segment.length = length;
      segment.list_at = at;
      segment.at = at + static_cast<std::size_t>(length);
      segment.in_gathered = false;
      return Moved::Ok;
    }
  }
  return advance_slowly(source, segment);
}

Moved advance_slowly(PageSource source, Segment& segment) {
  constexpr auto kLargestRow = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  while (segment.at == segment.end) {
    bool ended = false;
    if (Moved more = next_page(source, segment, ended); more != Moved::Ok) return more;
    if (ended) {
      segment.done = true;
      return Moved::Ok;
    }
  }
  // The list's first rowid, and the first on each page it runs into, are whole.
  const bool whole = !segment.any || (segment.whole_at != 0 && segment.at == segment.whole_at);
  if (whole && segment.any) segment.whole_at = 0;
  std::uint64_t value = 0;
  if (Moved got = read_varint(source, segment, value); got != Moved::Ok) return got;
  if (whole) {
    if ((segment.any && value <= segment.row) || value > kLargestRow) return Moved::Malformed;
    segment.row = value;
  } else {
    if (value == 0 || value > kLargestRow - segment.row) return Moved::Malformed;
    segment.row += value;
  }
  segment.any = true;
  std::uint64_t size = 0;
  if (Moved got = read_varint(source, segment, size); got != Moved::Ok) return got;
  segment.length = size >> 1;
  if (segment.length <= segment.end - segment.at) {
    segment.list_at = segment.at;
    segment.at += static_cast<std::size_t>(segment.length);
    segment.in_gathered = false;
  } else if (Moved gathered = gather_list(source, segment); gathered != Moved::Ok) {
    return gathered;
  }
  // A whole rowid begins an entry, never lies inside one.
  if (segment.whole_at != 0 && segment.whole_at < segment.at) return Moved::Malformed;
  return Moved::Ok;
}

}  // namespace

SqlResult<std::optional<TermCursor>> PostingReader::cursor(const std::string& token) {
  using Nothing = std::optional<TermCursor>;
  auto spans = locate(token);
  if (!spans) return std::unexpected(spans.error());
  auto read = connection_->prepare(kPage);
  if (!read) return std::unexpected(read.error());
  const std::string term = kMainIndex + token;
  TermCursor cursor(**read);
  const PageSource source{**read, cursor.error_};
  cursor.segments_.resize(newest_first_.size());
  auto outcome = [&](Moved moved) -> SqlResult<bool> {
    if (moved == Moved::Failed) return std::unexpected(cursor.error_);
    return moved == Moved::Ok;
  };
  for (std::size_t k = 0; k < newest_first_.size(); ++k) {
    Segment& segment = cursor.segments_[k];
    segment.id = newest_first_[k].id;
    segment.page = (**spans)[k].page;
    segment.last_page = newest_first_[k].last_page;
    if (segment.page > segment.last_page) return Nothing();
    auto loaded = outcome(load_page(source, segment));
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return Nothing();
    const index::TermOnPage found = index::find_term(segment.bytes, as_bytes(term));
    if (found.kind == index::TermOnPage::Kind::Malformed) return Nothing();
    if (found.kind == index::TermOnPage::Kind::Absent) {
      segment.done = true;
      continue;
    }
    segment.at = found.start;
    segment.end = found.end;
    segment.runs_on = found.runs_on;
    auto first = outcome(advance(source, segment));
    if (!first) return std::unexpected(first.error());
    if (!*first) return Nothing();
  }
  auto settled = outcome(cursor.settle());
  if (!settled) return std::unexpected(settled.error());
  if (!*settled) return Nothing();
  return std::optional(std::move(cursor));
}

Moved TermCursor::settle() {
  constexpr auto kBeyond = std::numeric_limits<std::uint64_t>::max();
  const PageSource source{*read_, error_};
  while (true) {
    std::uint64_t lowest = kBeyond;
    std::size_t newest = segments_.size();
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      if (!segments_[k].done && segments_[k].row < lowest) {
        lowest = segments_[k].row;
        newest = k;
      }
    }
    if (newest == segments_.size()) {
      at_end_ = true;
      return Moved::Ok;
    }
    // Older entries of the row are overruled by the newest one.
    std::uint64_t others = kBeyond;
    for (std::size_t k = newest + 1; k < segments_.size(); ++k) {
      Segment& older = segments_[k];
      if (!older.done && older.row == lowest)
        if (Moved moved = advance(source, older); moved != Moved::Ok) return moved;
      if (!older.done) others = std::min(others, older.row);
    }
    for (std::size_t k = 0; k < newest; ++k)
      if (!segments_[k].done) others = std::min(others, segments_[k].row);
    Segment& stands = segments_[newest];
    if (stands.length == 0) {
      // Deleted there: not a row of the term.
      if (Moved moved = advance(source, stands); moved != Moved::Ok) return moved;
      continue;
    }
    standing_ = newest;
    row_ = static_cast<std::int64_t>(lowest);
    // Rows are at most the largest signed value, so "none" reads as one past it.
    bound_ = others == kBeyond ? std::numeric_limits<std::int64_t>::max()
                               : static_cast<std::int64_t>(others);
    return Moved::Ok;
  }
}

// `stands` moved on to rows not below `target`; rows below every other segment's are its alone.
Moved TermCursor::run_alone(Segment& stands, std::int64_t target) {
  const PageSource source{*read_, error_};
  while (!stands.done && static_cast<std::int64_t>(stands.row) < bound_) {
    if (stands.length != 0 && static_cast<std::int64_t>(stands.row) >= target) {
      row_ = static_cast<std::int64_t>(stands.row);
      return Moved::Ok;
    }
    if (Moved moved = advance(source, stands); moved != Moved::Ok) return moved;
  }
  if (bound_ == std::numeric_limits<std::int64_t>::max() && stands.done) {
    at_end_ = true;
    return Moved::Ok;
  }
  return settle();
}

Moved TermCursor::next() {
  if (at_end_) return Moved::Ok;
  Segment& stands = segments_[standing_];
  if (Moved moved = advance({*read_, error_}, stands); moved != Moved::Ok) return moved;
  return run_alone(stands, row_);
}

Moved TermCursor::seek(std::int64_t target) {
  if (at_end_ || row_ >= target) return Moved::Ok;
  if (target <= bound_) return run_alone(segments_[standing_], target);
  const PageSource source{*read_, error_};
  for (Segment& segment : segments_) {
    while (!segment.done && static_cast<std::int64_t>(segment.row) < target)
      if (Moved moved = advance(source, segment); moved != Moved::Ok) return moved;
  }
  return settle();
}

bool TermCursor::places(std::vector<std::uint64_t>& out) const {
  const Segment& stands = segments_[standing_];
  const unsigned char* list =
      stands.in_gathered ? stands.gathered.data() : stands.bytes.data() + stands.list_at;
  return index::decode_places(std::span(list, static_cast<std::size_t>(stands.length)), out);
}

}  // namespace diver::files::search
