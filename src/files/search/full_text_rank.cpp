#include "files/search/full_text_rank.h"

#include <sqlite3.h>

#include <cmath>

#include "files/search/query_text.h"

namespace diver::files::search {

namespace {

using db::SqlResult;
using db::SqlValue;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// SQLite's varint: big-endian groups of seven bits, the ninth byte whole. Advances `at`.
std::optional<std::uint64_t> varint(std::span<const unsigned char> bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    const unsigned char byte = bytes[at++];
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return value;
  }
  return value;
}

// A match text of one phrase, as `fts_match_query` quotes a word.
std::string quoted(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// The columns: the row's id (null when the full-text row has no `files` row), its rank class,
// last-modified, name and path; bm25() where SQLite must fold the texts (null where this pass
// does); the averages record; then, for a query of several phrases, the rows matching each
// phrase alone. A `length` that differs from the bytes' means a non-ASCII character (or NUL).
std::string ranking_statement(std::size_t phrases) {
  std::string sql =
      "SELECT f.id,\n"
      "CASE\n"
      "WHEN f.name = ? COLLATE NOCASE THEN 0\n"
      "WHEN f.name LIKE ? ESCAPE '\\' COLLATE NOCASE THEN 1\n"
      "ELSE 2\n"
      "END,\n"
      "f.last_modified, f.name, f.path,\n"
      "CASE WHEN length(f.name) = length(CAST(f.name AS BLOB))\n"
      "AND length(f.path) = length(CAST(f.path AS BLOB)) THEN NULL\n"
      "ELSE bm25(file_search, 8.0, 1.0) END,\n"
      "(SELECT block FROM file_search_data WHERE id = 1)";
  if (phrases > 1) {
    for (std::size_t i = 0; i < phrases; ++i)
      sql += ",\n(SELECT count(*) FROM file_search WHERE file_search MATCH ?)";
  }
  sql +=
      "\nFROM file_search\n"
      "LEFT JOIN files f ON f.id = file_search.rowid\n"
      "WHERE file_search MATCH ?";
  return sql;
}

}  // namespace

std::optional<FullTextTotals> decode_averages(std::span<const unsigned char> record, int columns) {
  std::size_t at = 0;
  auto rows = varint(record, at);
  if (!rows) return std::nullopt;
  FullTextTotals totals{static_cast<std::int64_t>(*rows), 0};
  for (int column = 0; column < columns; ++column) {
    auto size = varint(record, at);
    if (!size) return std::nullopt;
    totals.tokens += static_cast<std::int64_t>(*size);
  }
  return totals;
}

std::optional<std::vector<std::string>> ascii_phrases(std::string_view trimmed) {
  std::vector<std::string> phrases;
  for (std::string_view word : split_unicode_whitespace(trimmed)) {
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

std::int64_t trigram_tokens(std::string_view text) {
  return text.size() >= 3 ? static_cast<std::int64_t>(text.size() - 2) : 0;
}

std::int64_t occurrences(std::string_view text, std::string_view phrase) {
  if (phrase.empty() || text.size() < phrase.size()) return 0;
  std::int64_t count = 0;
  const char first = phrase.front();
  for (std::size_t at = 0; at + phrase.size() <= text.size(); ++at) {
    if (lower(text[at]) != first) continue;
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
    double idf =
        std::log((static_cast<double>(totals.rows - hit) + 0.5) / (static_cast<double>(hit) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    idf_.push_back(idf);
  }
}

double Bm25::score(std::span<const double> frequencies, std::int64_t tokens) const {
  const double k1 = 1.2;
  const double b = 0.75;
  const double d = static_cast<double>(tokens);
  double score = 0.0;
  for (std::size_t i = 0; i < idf_.size() && i < frequencies.size(); ++i) {
    score += idf_[i] *
             ((frequencies[i] * (k1 + 1.0)) / (frequencies[i] + k1 * (1 - b + b * d / average_)));
  }
  return -1.0 * score;
}

SqlResult<std::optional<std::vector<RankedMatch>>> rank_full_text_matches(
    db::ConnectionPool& pool, std::string_view trimmed, const std::string& match,
    const std::string& scope_prefix) {
  using Nothing = std::optional<std::vector<RankedMatch>>;
  auto phrases = ascii_phrases(trimmed);
  if (!phrases) return Nothing();
  const std::size_t n = phrases->size();

  std::vector<SqlValue> params{std::string(trimmed), like_pattern(trimmed, LeadingPercent::No)};
  if (n > 1) {
    for (std::string_view word : split_unicode_whitespace(trimmed))
      if (count_scalars(word) >= 3) params.emplace_back(quoted(word));
  }
  params.emplace_back(match);

  std::vector<RankedMatch> matches;
  // Per match still to be scored (its index in `matches`): its size in tokens and, n apiece,
  // its phrase frequencies.
  std::vector<std::size_t> unscored;
  std::vector<std::int64_t> sizes;
  std::vector<double> frequencies;
  std::int64_t full_text_rows = 0;
  std::optional<FullTextTotals> totals;
  std::vector<std::int64_t> hits;
  bool plain = true;
  auto done = pool.query(ranking_statement(n), params, [&](db::Statement& row) -> SqlResult<void> {
    if (full_text_rows++ == 0) {
      if (row.column_type(6) == db::ColumnType::Blob) {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row.handle(), 6));
        totals = decode_averages(
            {bytes, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), 6))}, 2);
      }
      for (std::size_t i = 0; i < n && n > 1; ++i)
        hits.push_back(row.column_int(7 + static_cast<int>(i)));
    }
    if (!plain || row.column_type(0) == db::ColumnType::Null) return {};
    if (row.column_type(0) != db::ColumnType::Integer ||
        row.column_type(1) != db::ColumnType::Integer ||
        row.column_type(2) != db::ColumnType::Integer ||
        row.column_type(3) != db::ColumnType::Text || row.column_type(4) != db::ColumnType::Text) {
      plain = false;
      return {};
    }
    // The scope: the LIKE of its prefix pattern ignores ASCII case, the exact prefix decides.
    const std::string_view path = row.column_view(4);
    if (!path.starts_with(scope_prefix)) return {};
    RankedMatch key{row.column_int(0), row.column_int(1), 0, row.column_int(2)};
    const db::ColumnType score = row.column_type(5);
    if (score == db::ColumnType::Float) {
      key.score = row.column_double(5);
    } else if (score == db::ColumnType::Null) {
      const std::string_view name = row.column_view(3);
      if (!foldable(name) || !foldable(path)) {
        plain = false;
        return {};
      }
      unscored.push_back(matches.size());
      sizes.push_back(trigram_tokens(name) + trigram_tokens(path));
      for (const std::string& phrase : *phrases)
        frequencies.push_back(
            static_cast<double>(8 * occurrences(name, phrase) + occurrences(path, phrase)));
    } else {
      plain = false;
      return {};
    }
    matches.push_back(key);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  if (!plain) return Nothing();
  if (!unscored.empty()) {
    if (!totals || totals->rows <= 0) return Nothing();
    // One phrase: the rows matching it alone are the rows the pass met.
    if (n == 1) hits = {full_text_rows};
    const Bm25 bm25(*totals, hits);
    for (std::size_t k = 0; k < unscored.size(); ++k)
      matches[unscored[k]].score =
          bm25.score(std::span<const double>(frequencies).subspan(k * n, n), sizes[k]);
  }
  return std::optional(std::move(matches));
}

}  // namespace diver::files::search
