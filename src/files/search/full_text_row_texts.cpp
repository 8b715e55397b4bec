#include "files/search/full_text_row_texts.h"

#include <algorithm>
#include <cstring>

#include "files/search/full_text_fold.h"

namespace diver::files::search {

// The tokens the trigram tokenizer makes of `text`, and an ASCII phrase's places in it counted
// on its bytes, when both are plain: ASCII text, or text whose other characters are letters of
// the Latin ranges (U+00A0 to U+02FF, two bytes each in UTF-8) that the tokenizer folds onto no
// ASCII letter. Folded, such a letter is still no ASCII character, and its bytes are none, so
// the phrase occurs where the ASCII folding of the bytes finds it. Left out: U+0130 and U+017F,
// which case folding may take to 'i' and 's'. None for any other text.
std::optional<std::size_t> plain_characters(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at, ++characters) {
    // Eight ASCII bytes other than NUL at once: most texts are such runs.
    if (at + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, sizeof word);
      constexpr std::uint64_t highs = 0x8080'8080'8080'8080ull;
      constexpr std::uint64_t ones = 0x0101'0101'0101'0101ull;
      if ((word & highs) == 0 && ((word - ones) & ~word & highs) == 0) {
        at += 7;
        characters += 7;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == 0) return std::nullopt;
    if (byte < 0x80) continue;
    if (byte < 0xC2 || byte > 0xCB || at + 1 >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    if ((byte == 0xC4 && next == 0xB0) || (byte == 0xC5 && next == 0xBF)) return std::nullopt;
    ++at;
  }
  return characters;
}

std::int64_t tokens_of(std::size_t characters) {
  return characters >= 3 ? static_cast<std::int64_t>(characters - 2) : 0;
}

std::optional<std::int64_t> plain_tokens(std::string_view text) {
  const auto characters = plain_characters(text);
  if (!characters) return std::nullopt;
  return tokens_of(*characters);
}

// The name and path of a `files` row that the lists' way ranks itself: its id and time
// numbers, both texts text; none for any other row.
std::optional<TypedTexts> typed_texts(const db::Statement& row, const FileRowColumns& columns) {
  if (row.column_type(columns.id) != db::ColumnType::Integer ||
      row.column_type(columns.last_modified) != db::ColumnType::Integer ||
      row.column_type(columns.name) != db::ColumnType::Text ||
      row.column_type(columns.path) != db::ColumnType::Text)
    return std::nullopt;
  return TypedTexts{row.column_view(columns.name), row.column_view(columns.path)};
}

// Such a row's texts with its tokens, both texts plain (`plain_tokens`); none for any other row.
std::optional<RankableTexts> rankable_texts(const db::Statement& row,
                                            const FileRowColumns& columns) {
  const auto texts = typed_texts(row, columns);
  if (!texts) return std::nullopt;
  const auto in_name = plain_tokens(texts->name);
  const auto in_path = plain_tokens(texts->path);
  if (!in_name || !in_path) return std::nullopt;
  return RankableTexts{texts->name, texts->path, *in_name + *in_path};
}

PlainTextCounts::PlainTextCounts(const std::vector<std::string>& phrases)
    : phrases_(phrases),
      split_(std::none_of(phrases.begin(), phrases.end(),
                          [](const std::string& p) { return p.find('/') != std::string::npos; })) {}

bool PlainTextCounts::count(std::string_view name, std::string_view path, std::int64_t& tokens,
                            std::span<std::int64_t> in_name, std::span<std::int64_t> in_path) {
  const std::size_t slash = split_ ? path.rfind('/') : std::string_view::npos;
  std::string_view rest = path;
  std::size_t folder_characters = 0;
  if (slash != std::string_view::npos) {
    const std::string_view folder = path.substr(0, slash + 1);
    if (!known_ || folder != folder_) {
      folder_.assign(folder);
      known_ = true;
      folder_plain_ = measure(folder, folder_part_);
    }
    if (!folder_plain_) return false;
    folder_characters = folder_part_.characters;
    rest = path.substr(slash + 1);
  }
  if (!measure(name, name_part_)) return false;
  const Part* last = &name_part_;
  if (rest != name) {
    if (!measure(rest, rest_part_)) return false;
    last = &rest_part_;
  }
  tokens = tokens_of(name_part_.characters) + tokens_of(folder_characters + last->characters);
  for (std::size_t i = 0; i < phrases_.size(); ++i) {
    in_name[i] = name_part_.places[i];
    in_path[i] = last->places[i] + (slash != std::string_view::npos ? folder_part_.places[i] : 0);
  }
  return true;
}

bool PlainTextCounts::measure(std::string_view text, Part& part) {
  const auto characters = plain_characters(text);
  if (!characters) return false;
  part.characters = *characters;
  part.places.resize(phrases_.size());
  for (std::size_t i = 0; i < phrases_.size(); ++i)
    part.places[i] = folded_occurrences(text, phrases_[i], scratch_);
  return true;
}

// Where each character of a folded phrase begins, and its end; none unless each is ASCII (not
// NUL) or a folded letter of U+0080 to U+02FF other than U+0130 and U+017F, as `latin_phrases`
// gives them.
std::optional<std::vector<std::size_t>> character_starts(std::string_view phrase) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < phrase.size(); ++at) {
    starts.push_back(at);
    const auto byte = static_cast<unsigned char>(phrase[at]);
    if (byte == 0) return std::nullopt;
    if (byte < 0x80) continue;
    if (byte < 0xC2 || byte > 0xCB || at + 1 >= phrase.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(phrase[at + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    const char32_t c = (char32_t{byte} & 0x1F) << 6 | (char32_t{next} & 0x3F);
    if (c == 0x130 || c == 0x17F || latin_fold(c) != c) return std::nullopt;
    ++at;
  }
  starts.push_back(phrase.size());
  return starts;
}

// Characters of a phrase `character_starts` takes, at least three; else none.
std::optional<std::size_t> phrase_characters(std::string_view phrase) {
  const auto starts = character_starts(phrase);
  if (!starts || starts->size() < 4) return std::nullopt;
  return starts->size() - 1;
}

}  // namespace diver::files::search
