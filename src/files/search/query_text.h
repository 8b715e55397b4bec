// The texts a search is built from: LIKE patterns with their escapes and the FTS5 match text
// (every word of three or more characters quoted, joined with AND). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diver::files::search {

enum class LeadingPercent { No, Yes };

// "%" first when asked, then the text with "%", "_" and "\" escaped by "\", then "%".
[[nodiscard]] std::string like_pattern(std::string_view text, LeadingPercent leading);

// The words of three or more characters, quoted with inner quotation marks doubled, joined by
// " AND "; none when no word qualifies.
[[nodiscard]] std::optional<std::string> fts_match_query(std::string_view trimmed_query);

// Leading and trailing Unicode white space removed.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// The text split at runs of Unicode white space.
[[nodiscard]] std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Number of Unicode scalar values of UTF-8 text.
[[nodiscard]] std::size_t count_scalars(std::string_view text);

}  // namespace diver::files::search
