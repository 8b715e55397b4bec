// The case folding of the full-text table's trigram tokenizer for the Latin letters of
// U+0080 to U+02FF (two bytes each in UTF-8), so that a query holding such letters, and the
// texts it is matched against, are folded here as SQLite folds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diver::files::search {

// What the tokenizer folds `c` (ASCII or U+0080 to U+02FF) onto; other characters stay.
[[nodiscard]] char32_t latin_fold(char32_t c);

// The query's words of three or more characters folded as the tokenizer folds them, when each
// character of them is ASCII (not NUL) or a letter of U+0080 to U+02FF folded onto another of
// those; U+0130 and U+017F, which case folding may take to ASCII letters, are left out. None for
// any other word (or when there is none).
[[nodiscard]] std::optional<std::vector<std::string>> latin_phrases(std::string_view trimmed);

// Places where folded `phrase` occurs in `text`, overlapping ones included, `text` folded as the
// tokenizer folds it. `text` holds only ASCII and characters of U+0080 to U+02FF (as the lists'
// ways check); `scratch` keeps its folded form.
[[nodiscard]] std::int64_t folded_occurrences(std::string_view text, std::string_view phrase,
                                              std::string& scratch);

}  // namespace diver::files::search
