// The lists' ways of the full-text ranking: a rare phrase's matches found from the lists of its
// rarest trigrams, and several phrases' from the lists of the trigrams that cover them, read
// from the full-text table's pages and checked against the rows' texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/search/full_text_rank.h"

namespace diver::files::search {

// The matches of one folded `phrase` (the query's only word of three or more characters) found
// from the lists of its rarest trigrams and checked against the rows' texts, or, when those lists
// are long, as `several_phrase_matches` finds them: the same answer as `best_full_text_matches`,
// or none when a row or page is not of the kind these ways read (or the lists are too long for
// both). Runs inside the caller's read transaction on `connection`; with `pool`, the rows of
// many matches are read side by side on more of its connections, as `split` allows.
[[nodiscard]] db::SqlResult<std::optional<TopMatches>> rare_phrase_matches(
    db::Connection& connection, const std::string& phrase, std::string_view trimmed,
    const std::string& scope_prefix, std::size_t keep, FullTextTotals totals,
    db::ConnectionPool* pool = nullptr, RangeSplit split = {});

// The matches of several folded `phrases` (the query's words of three or more characters, in
// its order): each phrase's rows in the whole table, and so its weight, from the lists of
// trigrams that cover it, walked side by side and lined up by their places; the rows of every
// phrase are the matches, checked against their texts. The same answer as
// `best_full_text_matches`, or none when the lists are long or a row or page is not of the kind
// this way reads. Runs inside the caller's read transaction on `connection`; with `pool`, the
// rows of many matches are read side by side on more of its connections, as `split` allows.
[[nodiscard]] db::SqlResult<std::optional<TopMatches>> several_phrase_matches(
    db::Connection& connection, const std::vector<std::string>& phrases, std::string_view trimmed,
    const std::string& scope_prefix, std::size_t keep, FullTextTotals totals,
    db::ConnectionPool* pool = nullptr, RangeSplit split = {});

}  // namespace diver::files::search
