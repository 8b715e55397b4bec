#include "files/search/full_text_postings.h"

#include <algorithm>
#include <limits>
#include <utility>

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

SqlResult<std::optional<PostingReader>> PostingReader::open(db::Connection& connection) {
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

}  // namespace diver::files::search
