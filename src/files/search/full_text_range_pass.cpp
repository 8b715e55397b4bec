#include "files/search/full_text_range_pass.h"

#include <algorithm>
#include <bit>
#include <span>

namespace diver::files::search {

namespace {

using db::SqlResult;

// Per full-text row of the range: its `files` row's id (null when it has none), last-modified,
// name and path; bm25() where SQLite must fold the texts (null where this pass does, which
// `ascii_texts` tells without a copy of either text). The rank class is computed here.
constexpr std::string_view kRangePass =
    "SELECT f.id, f.last_modified, f.name, f.path,\n"
    "CASE WHEN ascii_texts(f.name, f.path) THEN NULL ELSE bm25(file_search, 8.0, 1.0) END\n"
    "FROM file_search\n"
    "LEFT JOIN files f ON f.id = file_search.rowid\n"
    "WHERE file_search MATCH ? AND file_search.rowid BETWEEN ? AND ?";

// Rows come in table order, which is mostly walk order: neighbours share their folder. A phrase
// without "/" cannot occur across a "/", so a path's places are its folder's (counted once per
// run of rows in that folder) plus its last component's.
class PathPlaces {
 public:
  explicit PathPlaces(const std::vector<std::string>& phrases) : phrases_(phrases) {
    split_ = std::none_of(phrases.begin(), phrases.end(),
                          [](const std::string& p) { return p.find('/') != std::string::npos; });
    folder_places_.resize(phrases.size());
  }

  // False when the path is not foldable; else `places[i]` holds phrase i's places in it.
  bool count(std::string_view path, std::span<std::int64_t> places) {
    const std::size_t slash = split_ ? path.rfind('/') : std::string_view::npos;
    std::string_view rest = path;
    if (slash != std::string_view::npos) {
      const std::string_view folder = path.substr(0, slash + 1);
      if (!known_ || folder != folder_) {
        folder_.assign(folder);
        known_ = true;
        folder_foldable_ = foldable(folder);
        if (folder_foldable_)
          for (std::size_t i = 0; i < phrases_.size(); ++i)
            folder_places_[i] = occurrences(folder, phrases_[i]);
      }
      if (!folder_foldable_) return false;
      rest = path.substr(slash + 1);
    }
    if (!foldable(rest)) return false;
    for (std::size_t i = 0; i < phrases_.size(); ++i)
      places[i] = occurrences(rest, phrases_[i]) +
                  (slash != std::string_view::npos ? folder_places_[i] : 0);
    return true;
  }

 private:
  const std::vector<std::string>& phrases_;
  bool split_ = true;
  bool known_ = false;
  bool folder_foldable_ = false;
  std::string folder_;
  std::vector<std::int64_t> folder_places_;
};

// Reads one range on `c` into `out`; the full-text rows it met.
SqlResult<std::int64_t> read_range(const PassQuery& query, const Bm25* weights, Range range,
                                   db::Connection& c, RangePass& out) {
  auto prepared = c.prepare(kRangePass);
  if (!prepared) return std::unexpected(prepared.error());
  db::Statement& row = **prepared;
  if (auto bound = row.bind_all({query.match, range.first, range.last}); !bound)
    return std::unexpected(bound.error());
  const std::size_t n = query.phrases.size();
  std::vector<double> frequencies(n);
  std::vector<std::int64_t> places(n);
  PathPlaces path_places(query.phrases);
  std::uint64_t last_saturation = 0;
  std::int64_t last_class = -1;
  for (std::size_t read = 1;; ++read) {
    // A piece holds up to tens of thousands of rows: the stop is looked at inside too.
    if (read % kRowsBetweenStops == 0 && query.stop.stop_requested()) {
      row.reset();
      return search_stopped();
    }
    auto more = row.step();
    if (!more) {
      row.reset();
      return std::unexpected(more.error());
    }
    if (!*more) break;
    ++out.full_text_rows;
    if (!out.plain || row.column_type(0) == db::ColumnType::Null) continue;
    if (row.column_type(0) != db::ColumnType::Integer ||
        row.column_type(1) != db::ColumnType::Integer ||
        row.column_type(2) != db::ColumnType::Text || row.column_type(3) != db::ColumnType::Text) {
      out.plain = false;
      continue;
    }
    // The scope: the LIKE of its prefix pattern ignores ASCII case, the exact
    // prefix decides.
    const std::string_view path = row.column_view(3);
    if (!path.starts_with(query.scope_prefix)) continue;
    const std::string_view name = row.column_view(2);
    const auto rank_class = name_rank_class(name, query.trimmed);
    if (!rank_class) {
      out.plain = false;
      continue;
    }
    RankedMatch key{row.column_int(0), *rank_class, 0, row.column_int(1)};
    const db::ColumnType score = row.column_type(4);
    if (score == db::ColumnType::Float) {
      key.score = row.column_double(4);
      ++out.matches;
      if (weights)
        out.best.offer(key);
      else
        out.scored.push_back(key);
      continue;
    }
    if (score != db::ColumnType::Null) {
      out.plain = false;
      continue;
    }
    if (!foldable(name) || !path_places.count(path, places)) {
      out.plain = false;
      continue;
    }
    const std::int64_t tokens = trigram_tokens(name) + trigram_tokens(path);
    for (std::size_t i = 0; i < n; ++i)
      frequencies[i] = static_cast<double>(8 * occurrences(name, query.phrases[i]) + places[i]);
    ++out.matches;
    if (weights) {
      key.score = weights->score(frequencies, tokens);
    } else if (n > 1) {
      out.unscored.push_back(key);
      out.unscored_tokens.push_back(tokens);
      out.frequencies.insert(out.frequencies.end(), frequencies.begin(), frequencies.end());
      continue;
    } else {
      const double saturation = query.unweighted.saturation(frequencies[0], tokens);
      key.score = -saturation;
      const auto bits = std::bit_cast<std::uint64_t>(saturation);
      if (bits != last_saturation || key.rank_class != last_class)
        out.saturations[static_cast<std::size_t>(key.rank_class)].insert(bits);
      last_saturation = bits;
      last_class = key.rank_class;
    }
    out.best.offer(key);
  }
  row.reset();
  return out.full_text_rows;
}

}  // namespace

SqlResult<std::vector<RangePass>> range_pass(const PassQuery& query, const Bm25* weights) {
  std::vector<RangePass> passes(query.ranges.size(), RangePass(query.keep));
  auto done = over_ranges(query.pool, query.connection, query.ranges, query.split, query.state,
                          query.stop, [&](std::size_t r, Range range, db::Connection& c) {
                            return read_range(query, weights, range, c, passes[r]);
                          });
  if (!done) return std::unexpected(done.error());
  return passes;
}

}  // namespace diver::files::search
