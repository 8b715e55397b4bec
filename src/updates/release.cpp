/*
 * Turns the endpoint's JSON into a `Release`, derives the `ReleaseInfo` to display, orders
 * versions, and decides whether a found release becomes the pending one. Parsing stops at the
 * first part with a wrong shape; a missing platform entry has a failure kind of its own. The
 * version is taken as plain text there, and `compare_versions` gives none when it cannot be
 * ordered. Just `store_pending_update` changes shared state, and it relies on its caller holding
 * the `Updates` lock.
 */
#include "updates/release.h"

#include <charconv>
#include <cstdint>

#include "context/app_config.h"
#include "files/search/query_text.h"
#include "updates/updates.h"

namespace diver::updates {

namespace {

constexpr std::size_t kNotesLimit = 4000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  // Without this an empty identifier would count as a number, since the loop finds nothing to
  // object to.
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// Pre-release identifiers: numeric ones by value and below alphanumeric ones, those by ASCII;
// a shorter list that is a prefix of a longer one orders first.
int compare_pre_release(std::string_view left, std::string_view right) {
  if (left.empty() || right.empty()) {
    if (left.empty() && right.empty()) return 0;
    return left.empty() ? 1 : -1;  // a release orders above its pre-releases
  }
  while (true) {
    const auto left_dot = left.find('.');
    const auto right_dot = right.find('.');
    const std::string_view a = left.substr(0, left_dot);
    const std::string_view b = right.substr(0, right_dot);
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    int order = 0;
    // "alpha.2" against "alpha.10": the first identifiers are equal, then the sizes 1 and 2 give
    // -1. Comparing text would put "10" before "2"; comparing lengths also avoids overflow for
    // long numbers.
    if (a_num && b_num) {
      // Numeric identifiers carry no leading zeros, so length decides before the digits do.
      if (a.size() != b.size()) {
        order = a.size() < b.size() ? -1 : 1;
      } else {
        order = a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
      }
    } else if (a_num != b_num) {
      // "alpha.1" orders below "alpha.beta".
      order = a_num ? -1 : 1;
    } else {
      order = a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
    }
    if (order != 0) return order;
    const bool left_more = left_dot != std::string_view::npos;
    const bool right_more = right_dot != std::string_view::npos;
    // All identifiers so far were equal, so the list that goes on is the higher one: "alpha"
    // against "alpha.1" gives -1.
    if (!left_more || !right_more) {
      if (left_more == right_more) return 0;
      return left_more ? 1 : -1;
    }
    left.remove_prefix(left_dot + 1);
    right.remove_prefix(right_dot + 1);
  }
}

// Numeric pre-release identifiers carry no leading zero ("01" is no version of any order).
bool numbers_without_leading_zeros(std::string_view pre_release) {
  while (!pre_release.empty()) {
    const auto dot = pre_release.find('.');
    const std::string_view identifier = pre_release.substr(0, dot);
    // "0" itself passes, and so does "0a", which is not numeric.
    if (identifier.size() > 1 && identifier.front() == '0' && all_digits(identifier)) return false;
    if (dot == std::string_view::npos) break;
    pre_release.remove_prefix(dot + 1);
  }
  return true;
}

bool two_digits(std::string_view text, std::size_t at) {
  return at + 2 <= text.size() && is_digit(text[at]) && is_digit(text[at + 1]);
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"
bool is_rfc3339(std::string_view text) {
  // 19 characters of date and time plus at least a "Z". This also makes the fixed positions below,
  // up to index 19, readable.
  if (text.size() < 20) return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (!is_digit(text[i])) return false;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':')
    return false;
  // Needs digits at both places; the loop above or `two_digits` has to confirm them first.
  auto number = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const int month = number(5);
  const int day = number(8);
  // Second 60 is accepted because RFC 3339 allows leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > 31 || number(11) > 23 || number(14) > 59 ||
      number(17) > 60)
    return false;
  std::size_t at = 19;
  if (text[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    // A dot needs at least one digit after it, so "12:00:00.Z" is refused.
    if (at == start) return false;
  }
  if (at >= text.size()) return false;
  if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  // The offset is exactly six characters, as in "+02:00": hours at `at + 1`, the colon at `at +
  // 3`, minutes at `at + 4`. The length comes first so that the reads after it stay inside the
  // text.
  return at + 6 == text.size() && two_digits(text, at + 1) && text[at + 3] == ':' &&
         two_digits(text, at + 4) && number(at + 1) <= 23 && number(at + 4) <= 59;
}

// An absent member and one of another type both give none; an empty string is returned as it is.
std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

UpdateFailure invalid_document(std::string why) {
  return {FailureKind::InvalidReleaseDocument, "invalid release document: " + std::move(why)};
}

}  // namespace

std::string update_failure_text(const UpdateFailure& failure, std::string_view generic) {
  switch (failure.kind) {
    case FailureKind::Http:
    case FailureKind::InvalidReleaseDocument:
    case FailureKind::NoValidReleaseDocument:
    case FailureKind::Network:
      return std::string(kServerText);
    case FailureKind::SignatureVerification:
    case FailureKind::SignatureBase64:
    case FailureKind::SignatureDecoding:
    case FailureKind::SignatureVersionMismatch:
    case FailureKind::SignatureVersionMissing:
      return std::string(kSignatureText);
    // Local causes such as `FileSystem` end here, as would a new kind without a case above.
    // `failure.text` is for the log and is never part of the result.
    default:
      return std::string(generic);
  }
}

std::optional<int> compare_versions(std::string_view left, std::string_view right) {
  const auto a = context::parse_semantic_version(left);
  const auto b = context::parse_semantic_version(right);
  if (!a || !b) return std::nullopt;
  // `compare_pre_release` ranks numbers by length first, which holds only without leading zeros;
  // "1.0.0-01" therefore gives none.
  if (!numbers_without_leading_zeros(a->pre_release) ||
      !numbers_without_leading_zeros(b->pre_release))
    return std::nullopt;
  // The first difference decides: for 1.10.0 against 1.9.5 the majors are equal and 10 > 9 gives
  // 1, with the patch never compared.
  for (auto [x, y] : {std::pair{a->major, b->major}, std::pair{a->minor, b->minor},
                      std::pair{a->patch, b->patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  return compare_pre_release(a->pre_release, b->pre_release);
}

std::expected<Release, UpdateFailure> parse_release_document(
    std::string_view body, const std::vector<std::string>& platform_keys) {
  // With exceptions off, malformed JSON comes back as a discarded value, tested next.
  auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::unexpected(invalid_document("the body is no JSON"));
  if (!document.is_object()) return std::unexpected(invalid_document("the body is no object"));
  Release release;
  auto version = text_member(document, "version");
  if (!version) return std::unexpected(invalid_document("no version text"));
  release.version = std::move(*version);
  // Null counts as absent, while any other non-text value rejects the whole document. The same
  // goes for `pub_date`.
  if (auto notes = document.find("notes"); notes != document.end() && !notes->is_null()) {
    if (!notes->is_string()) return std::unexpected(invalid_document("notes is no text"));
    release.notes = notes->get<std::string>();
  }
  if (auto date = document.find("pub_date"); date != document.end() && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339(date->get<std::string>()))
      return std::unexpected(invalid_document("pub_date is no RFC 3339 date-time"));
    release.pub_date = date->get<std::string>();
  }
  const nlohmann::json* source = &document;
  if (auto platforms = document.find("platforms"); platforms != document.end()) {
    if (!platforms->is_object()) return std::unexpected(invalid_document("platforms is no object"));
    // Once `platforms` exists, a `url` at the top level no longer counts, even when no key
    // matches.
    source = nullptr;
    // The order of `platform_keys` is the order of preference: the first key found wins, and a
    // malformed entry under it is an error, not a reason to try the next.
    for (const auto& key : platform_keys) {
      if (auto entry = platforms->find(key); entry != platforms->end()) {
        if (!entry->is_object())
          return std::unexpected(invalid_document("the platform entry is no object"));
        source = &*entry;
        break;
      }
    }
    if (source == nullptr)
      return std::unexpected(UpdateFailure{FailureKind::NoPlatformEntry,
                                           "the release document has no entry for this platform"});
  }
  // Both come from the same object, so a signature is never paired with the url of another
  // platform. `source` points into `document`, hence the copies.
  auto url = text_member(*source, "url");
  auto signature = text_member(*source, "signature");
  if (!url) return std::unexpected(invalid_document("no url"));
  if (!signature) return std::unexpected(invalid_document("no signature"));
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

ReleaseInfo release_info(const Release& release) {
  ReleaseInfo info;
  info.version = release.version;
  if (release.notes) {
    std::string_view trimmed = files::search::trim_unicode_whitespace(*release.notes);
    // Notes of nothing but whitespace are left unset, as if none had been sent.
    if (!trimmed.empty()) {
      std::size_t characters = 0;
      std::size_t cut = trimmed.size();
      for (std::size_t i = 0; i < trimmed.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "ü" with its two
        // bytes is one character.
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
        // Reached at the first byte of character 4001, so the cut never splits a character, and
        // notes of exactly 4000 stay whole.
        if (characters == kNotesLimit) {
          cut = i;
          break;
        }
        ++characters;
      }
      if (cut == trimmed.size()) {
        info.notes = std::string(trimmed);
      } else {
        // Trimmed again because the cut may fall behind a space, which would then stand before the
        // ellipsis.
        info.notes =
            std::string(files::search::trim_unicode_whitespace(trimmed.substr(0, cut))) + "…";
      }
    }
  }
  // The day as written in the time's own offset: the text before the "T".
  if (release.pub_date && release.pub_date->size() >= 10)
    info.date = release.pub_date->substr(0, 10);
  return info;
}

bool store_pending_update(Updates& updates, const Release& release, const ReleaseInfo& info,
                          CheckOrigin origin, bool window_open) {
  // A manual check is stopped by a running installation alone; it may replace the release in an
  // open window and bring back a dismissed version.
  if (origin == CheckOrigin::Manual) {
    if (updates.installing) return false;
  } else {
    if (window_open) return false;
    // Matches the same version text only: after "1.2.0" was dismissed, "1.3.0" is still kept.
    if (updates.dismissed_version && *updates.dismissed_version == info.version) return false;
    if (updates.installing) return false;
  }
  // Release and status change together: `update_state_reply` reports "available" for Idle with a
  // pending release, and an earlier failure is cleared.
  updates.pending = PendingUpdate{release, info};
  updates.status = CheckStatus{CheckStatus::Kind::Idle, {}};
  return true;
}

}  // namespace diver::updates
