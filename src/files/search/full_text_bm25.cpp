/*
 * Reproduces the bm25 ranking of SQLite's FTS5 in C++ for a trigram index, limited to query words
 * of plain ASCII. The table's totals come from decode_averages and the folded query words from
 * ascii_phrases; occurrences and trigram_tokens give the frequencies and the length of a text.
 * Bm25 turns these into a score, negated so that the best match is the lowest, and ranks_before
 * orders by it within the classes of name_rank_class.
 */
#include "files/search/full_text_bm25.h"

#include <cmath>

#include "files/db/varint.h"
#include "files/search/query_text.h"
#include "text/utf8.h"

namespace diver::files::search {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The record is a run of varints: the row count, then one token total per column. With two
// columns, 10, 120 and 480 give 10 rows and 600 tokens. A record that ends early gives nothing.
std::optional<FullTextTotals> decode_averages(std::span<const unsigned char> record, int columns) {
  std::size_t at = 0;
  auto rows = db::read_varint(record, at);
  if (!rows) return std::nullopt;
  FullTextTotals totals{static_cast<std::int64_t>(*rows), 0};
  for (int column = 0; column < columns; ++column) {
    auto size = db::read_varint(record, at);
    if (!size) return std::nullopt;
    totals.tokens += static_cast<std::int64_t>(*size);
  }
  return totals;
}

std::optional<std::vector<std::string>> ascii_phrases(std::string_view trimmed) {
  std::vector<std::string> phrases;
  for (std::string_view word : split_unicode_whitespace(trimmed)) {
    // Fewer than three characters form no trigram, so such a word cannot be looked up and is left
    // out; if no other word remains, there is no result.
    if (count_scalars(word) < 3) continue;
    if (!foldable(word)) return std::nullopt;
    std::string folded(word);
    for (char& c : folded) c = lower(c);
    phrases.push_back(std::move(folded));
  }
  if (phrases.empty()) return std::nullopt;
  return phrases;
}

bool foldable(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte >= 0x80) return false;
  }
  return true;
}

// One token starts at each byte but the last two: "abcde" has 3. Bytes equal characters only in
// ASCII text.
std::int64_t trigram_tokens(std::string_view text) {
  return text.size() >= 3 ? static_cast<std::int64_t>(text.size() - 2) : 0;
}

// Matches may overlap, as trigram positions do: "aaa" occurs twice in "aaaa". The phrase must
// already be in lower case, since only the text is folded here.
std::int64_t occurrences(std::string_view text, std::string_view phrase) {
  if (phrase.empty() || text.size() < phrase.size()) return 0;
  std::int64_t count = 0;
  const auto first = static_cast<unsigned char>(phrase.front());
  // For a letter, `| 0x20` folds exactly its two cases onto it; other bytes compare as they are.
  const unsigned char fold = first >= 'a' && first <= 'z' ? 0x20 : 0;
  for (std::size_t at = 0; at + phrase.size() <= text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) | fold) != first) continue;
    std::size_t k = 1;
    while (k < phrase.size() && lower(text[at + k]) == phrase[k]) ++k;
    if (k == phrase.size()) ++count;
  }
  return count;
}

Bm25::Bm25(FullTextTotals totals, const std::vector<std::int64_t>& hits) {
  // The operations and their order are SQLite's, so that the doubles come out the same.
  average_ = static_cast<double>(totals.tokens) / static_cast<double>(totals.rows);
  for (std::int64_t hit : hits) {
    // A phrase found in more than half the rows gets a negative logarithm: 60 of 100 gives
    // log(40.5 / 60.5), which the floor below replaces.
    double idf =
        std::log((static_cast<double>(totals.rows - hit) + 0.5) / (static_cast<double>(hit) + 0.5));
    // SQLite's floor; a count above the table's rows (never within one state of the table)
    // gives no NaN either.
    if (!(idf > 0.0)) idf = 1e-6;
    idf_.push_back(idf);
  }
}

double Bm25::saturation(double frequency, std::int64_t tokens) const {
  const double k1 = 1.2;
  const double b = 0.75;
  const double d = static_cast<double>(tokens);
  // For a text of average length the divisor is frequency + 1.2, so one hit gives 1 and two give
  // 1.375: repeats count less and less.
  return (frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * d / average_));
}

// The same sum as `score`, for saturations already computed; both expect the order of the
// constructor's `hits`.
double Bm25::combine(std::span<const double> saturations) const {
  double score = 0.0;
  for (std::size_t i = 0; i < idf_.size() && i < saturations.size(); ++i)
    score += idf_[i] * saturations[i];
  return -1.0 * score;
}

double Bm25::score(std::span<const double> frequencies, std::int64_t tokens) const {
  double score = 0.0;
  for (std::size_t i = 0; i < idf_.size() && i < frequencies.size(); ++i)
    score += idf_[i] * saturation(frequencies[i], tokens);
  return -1.0 * score;
}

bool ranks_before(const RankedMatch& a, const RankedMatch& b) {
  if (a.rank_class != b.rank_class) return a.rank_class < b.rank_class;
  if (a.score != b.score) return a.score < b.score;
  if (a.last_modified != b.last_modified) return a.last_modified > b.last_modified;
  // The id settles full ties, so the order of distinct rows does not depend on the sort.
  return a.id < b.id;
}

bool valid_without_nul(std::string_view text) {
  return text.find('\0') == std::string_view::npos && text::is_valid_utf8(text);
}

std::optional<std::int64_t> name_rank_class(std::string_view name, std::string_view trimmed) {
  // Valid UTF-8 without NUL on both sides: NOCASE and LIKE then compare whole characters, ASCII
  // letters folded, which is comparing bytes with ASCII letters folded.
  if (!foldable(name) && !valid_without_nul(name)) return std::nullopt;
  if (name.size() < trimmed.size()) return 2;
  for (std::size_t i = 0; i < trimmed.size(); ++i)
    if (lower(name[i]) != lower(trimmed[i])) return 2;
  // 0 is the whole name, 1 a name that starts with the query, 2 anything else: "Report" is 1 for
  // "rep".
  return name.size() == trimmed.size() ? 0 : 1;
}

}  // namespace diver::files::search
