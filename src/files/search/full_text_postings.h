// The rows the full-text table `file_search` lists for a term, read from its segments' pages
// without a MATCH. A phrase that is rare overall often has a trigram or two that are rare as
// well: their lists alone point at the few rows worth a look, where SQLite's phrase query would
// walk the long lists of every trigram of the phrase.
//
// Callers read inside one transaction, so that the structure and the pages agree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/db/sqlite_connection.h"
#include "files/index/full_text_pages.h"
#include "files/index/full_text_segments.h"

namespace diver::files::search {

// One term's rows and the bytes their places are read from.
struct TermRows {
  std::vector<index::DoclistBytes> doclists;  // per segment
  index::RowList list;
  // Row i's places appended to `out`; false when they do not decode.
  [[nodiscard]] bool places(std::size_t i, std::vector<std::uint64_t>& out) const;
};

class PostingReader;

// One term's rows as a MATCH sees them, walked in ascending order straight from the pages of
// its segments, one page of each at a time, without gathering its lists: a row's entry in the
// newest segment that has one stands, one that marks the row deleted leaves it out. For the
// lists of common terms, which would take much memory gathered.
class TermCursor {
 public:
  TermCursor(TermCursor&&) noexcept;
  TermCursor& operator=(TermCursor&&) noexcept;
  ~TermCursor();

  // How a move went: the pages may not decode, or reading one may fail (`error()` says why).
  enum class Moved { Ok, Malformed, Failed };

  [[nodiscard]] bool at_end() const { return at_end_; }
  // The current row (not at the end).
  [[nodiscard]] std::int64_t row() const { return row_; }
  // To the next row.
  [[nodiscard]] Moved next();
  // To the first row not below `target`.
  [[nodiscard]] Moved seek(std::int64_t target);
  // The current row's places appended to `out`, (column << 32) | offset ascending; false when
  // they do not decode.
  [[nodiscard]] bool places(std::vector<std::uint64_t>& out) const;
  // The SQL layer's text of the read that failed.
  [[nodiscard]] const std::string& error() const { return error_; }

  // One segment's entries of the term, its pages read one at a time.
  struct Segment;

 private:
  friend class PostingReader;
  explicit TermCursor(db::Statement& read);
  Moved settle();
  Moved run_alone(Segment& stands, std::int64_t target);

  db::Statement* read_;
  std::string error_;
  std::vector<Segment> segments_;  // newest first
  bool at_end_ = false;
  std::int64_t row_ = 0;
  std::size_t standing_ = 0;  // the segment whose entry stands for the current row
  // While only `standing_` holds rows below this one, it alone moves on.
  std::int64_t bound_ = 0;
};

// True when the running SQLite is a version whose full-text pages this reader was checked
// against; else false, said in the log once.
[[nodiscard]] bool pages_readable_by_this_sqlite();

// Takes `version` as the running SQLite's from now on (0: the library's own), and says again
// once that it is not one checked against. For tests.
void take_sqlite_version_as(int version);

class PostingReader {
 public:
  // None when the table's structure is of a kind not read here (a merge under way, a later
  // layout of the record) or the running SQLite is not one it was checked against.
  [[nodiscard]] static db::SqlResult<std::optional<PostingReader>> open(db::Connection& connection);

  // The size the table's leaf pages are filled to.
  [[nodiscard]] std::int64_t page_bytes() const { return page_bytes_; }

  // About how many leaf pages the term's lists span, over all segments.
  [[nodiscard]] db::SqlResult<std::int64_t> pages(const std::string& token);

  // The term's rows as a MATCH sees them (with `only`, just those among these ascending rows);
  // none when a page is not of the layout read here.
  [[nodiscard]] db::SqlResult<std::optional<TermRows>> rows(
      const std::string& token, const std::vector<std::int64_t>* only = nullptr);

  // A cursor on the term's rows, at its first row; none when a page is not of the layout read
  // here.
  [[nodiscard]] db::SqlResult<std::optional<TermCursor>> cursor(const std::string& token);

 private:
  explicit PostingReader(db::Connection& connection) : connection_(&connection) {}
  // Per segment (newest first), the page where the term's list would start and the next page
  // that starts with a later term.
  struct Span {
    std::uint64_t page;
    std::uint64_t next;
  };
  db::SqlResult<const std::vector<Span>*> locate(const std::string& token);

  db::Connection* connection_;
  std::int64_t page_bytes_ = 4050;  // the table's default
  std::vector<index::FullTextSegment> newest_first_;
  std::map<std::string, std::vector<Span>> located_;
};

}  // namespace diver::files::search
