// What the lists' ways read of a `files` row's texts: their tokens and a phrase's places in
// them, for texts whose folding is known here. Inside the search only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/file_record.h"
#include "files/db/sqlite_connection.h"

namespace diver::files::search {

// The characters of a plain text: ASCII (not NUL), or with other characters that are letters of
// U+00A0 to U+02FF other than U+0130 and U+017F; none for any other text.
[[nodiscard]] std::optional<std::size_t> plain_characters(std::string_view text);

// The tokens the trigram tokenizer makes of so many characters.
[[nodiscard]] std::int64_t tokens_of(std::size_t characters);

// The tokens of a plain text; none for any other.
[[nodiscard]] std::optional<std::int64_t> plain_tokens(std::string_view text);

// The name and path of a `files` row whose id and time are numbers and texts are texts.
struct TypedTexts {
  std::string_view name, path;
};
[[nodiscard]] std::optional<TypedTexts> typed_texts(const db::Statement& row,
                                                    const FileRowColumns& columns);

// Such a row's texts with its tokens, both texts plain; none for any other row.
struct RankableTexts {
  std::string_view name, path;
  std::int64_t tokens = 0;
};
[[nodiscard]] std::optional<RankableTexts> rankable_texts(const db::Statement& row,
                                                          const FileRowColumns& columns);

// The tokens of rows' plain texts and each phrase's places in their name and path, folded as
// the tokenizer folds them. The rows come in table order, which is mostly walk order: a run of
// rows shares its folder, counted once while it repeats (a phrase without "/" cannot occur
// across one), and a path's last component is mostly the row's name, counted once for both.
class PlainTextCounts {
 public:
  explicit PlainTextCounts(const std::vector<std::string>& phrases);

  // False when a text is not plain; else the row's tokens, and phrase i's places in the name
  // and the path in `in_name[i]` and `in_path[i]`.
  bool count(std::string_view name, std::string_view path, std::int64_t& tokens,
             std::span<std::int64_t> in_name, std::span<std::int64_t> in_path);

 private:
  struct Part {
    std::size_t characters = 0;
    std::vector<std::int64_t> places;
  };
  bool measure(std::string_view text, Part& part);

  const std::vector<std::string>& phrases_;
  bool split_ = true;
  bool known_ = false;
  bool folder_plain_ = false;
  std::string folder_;
  Part folder_part_, name_part_, rest_part_;
  std::string scratch_;
};

// Where each character of a folded phrase begins, and its end; none unless each is ASCII (not
// NUL) or a folded letter of U+0080 to U+02FF other than U+0130 and U+017F, as `latin_phrases`
// gives them.
[[nodiscard]] std::optional<std::vector<std::size_t>> character_starts(std::string_view phrase);

// Characters of a phrase `character_starts` takes, at least three; else none.
[[nodiscard]] std::optional<std::size_t> phrase_characters(std::string_view phrase);

}  // namespace diver::files::search
