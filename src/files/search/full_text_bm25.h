// The score SQLite's `bm25(file_search, 8.0, 1.0)` gives a row, computed from what the row's
// texts and the table's averages record say, and the page order of the matches.
//
// Its inputs are simple for the trigram tokenizer: a row's size is its characters minus two per
// column, a phrase's frequency is the number of (overlapping) places its folded text occurs,
// weighted 8 in the name and 1 in the path, and the row count and the average size come from
// the table's averages record. So the score is computed in the same operations in the same
// order as SQLite's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace diver::files::search {

// What the averages record of a full-text table says: its rows and its tokens in all columns.
struct FullTextTotals {
  std::int64_t rows = 0;
  std::int64_t tokens = 0;
};

// Decodes the averages record (a varint row count, then a varint token total per column);
// none when it is cut short.
[[nodiscard]] std::optional<FullTextTotals> decode_averages(std::span<const unsigned char> record,
                                                            int columns);

// The query's words of three or more characters, ASCII letters lowered, as the trigram
// tokenizer folds them; none when a kept word is not ASCII (or there is none).
[[nodiscard]] std::optional<std::vector<std::string>> ascii_phrases(std::string_view trimmed);

// True when every byte is printable-or-control ASCII other than NUL: text folded here exactly
// as the tokenizer folds it.
[[nodiscard]] bool foldable(std::string_view text);

// Tokens the trigram tokenizer makes of foldable text.
[[nodiscard]] std::int64_t trigram_tokens(std::string_view text);

// Places where `phrase` (folded, at least three characters) occurs in foldable `text`,
// overlapping ones included, ASCII letter case ignored.
[[nodiscard]] std::int64_t occurrences(std::string_view text, std::string_view phrase);

// True when `text` is valid UTF-8 and holds no NUL.
[[nodiscard]] bool valid_without_nul(std::string_view text);

// The rank class the page statement gives a name for the trimmed query (which is valid UTF-8
// without NUL): 0 when equal to it ignoring ASCII letter case (`= ? COLLATE NOCASE`), 1 when it
// begins with it (the LIKE of its prefix pattern), else 2; none when the name is not valid UTF-8
// or holds a NUL, where SQLite's comparisons go their own way.
[[nodiscard]] std::optional<std::int64_t> name_rank_class(std::string_view name,
                                                          std::string_view trimmed);

// bm25 with SQLite's constants (k1 1.2, b 0.75), for one query over one table.
class Bm25 {
 public:
  // `hits[i]`: the rows that match phrase i alone, in the whole table.
  Bm25(FullTextTotals totals, const std::vector<std::int64_t>& hits);
  // `frequencies[i]`: the weighted occurrences of phrase i in the row; `tokens`: its size.
  [[nodiscard]] double score(std::span<const double> frequencies, std::int64_t tokens) const;
  // The factor of a phrase's term that does not depend on the phrase's weight; `score` is
  // `combine` of these, bit for bit.
  [[nodiscard]] double saturation(double frequency, std::int64_t tokens) const;
  [[nodiscard]] double combine(std::span<const double> saturations) const;

 private:
  double average_ = 0;
  std::vector<double> idf_;
};

struct RankedMatch {
  std::int64_t id = 0;
  std::int64_t rank_class = 0;  // 0 name equal to the query, 1 name begins with it, 2 else
  double score = 0;
  std::int64_t last_modified = 0;
};

// True when `a` comes before `b` in the page order.
[[nodiscard]] bool ranks_before(const RankedMatch& a, const RankedMatch& b);

// The first `keep` keys offered, kept in a heap whose top is the one that ranks last.
class Best {
 public:
  explicit Best(std::size_t keep) : keep_(keep) {}
  void offer(const RankedMatch& key) {
    if (keep_ == 0) return;
    if (heap_.size() < keep_) {
      heap_.push_back(key);
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    } else if (ranks_before(key, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
      heap_.back() = key;
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    }
  }
  std::vector<RankedMatch>& keys() { return heap_; }

 private:
  std::size_t keep_;
  std::vector<RankedMatch> heap_;
};

}  // namespace diver::files::search
