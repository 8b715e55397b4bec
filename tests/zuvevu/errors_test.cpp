/*
 * Checks how a failed portal call becomes an error the user can read. One group of tests takes the
 * raw material apart (the JSON error body and the retry header), the next turns a status plus
 * those parts into a PortalError, and the first turns that into a code with a German message and
 * then into JSON. The stages are tested separately with hand-built inputs, so a failure points to
 * one step. Tables compare whole structs, so a field that should have stayed empty is checked as
 * well.
 */
#include <gtest/gtest.h>

#include "printers.h"
#include "zuvevu/api.h"
#include "zuvevu/error.h"

namespace diver::zuvevu {
namespace {

using K = PortalErrorKind;
using C = ZuvevuErrorCode;

// Both the code and the exact wording are compared, so changing a message in the implementation
// means changing it here too.
TEST(ToZuvevuError, GivesEachKindItsCodeAndText) {
  // Three kinds end in this text: Unauthorized, InvalidGrant, and SessionExpired when the portal's
  // own text is blank.
  const std::string expired = "Deine Sitzung ist abgelaufen. Melde dich erneut an.";
  struct Case {
    PortalError error;
    ZuvevuError expected;
  };
  // A portal text that is more than blanks replaces the default and is kept as sent, outer spaces
  // included; " \t" or "   " counts as no text. Retry seconds become minutes rounded up, with one
  // as the minimum: 0 and 60 give 1, 61 and 120 give 2. Without a retry value the sentence about
  // waiting is left out. Status 502 and 503 mean Unavailable, while 500 and 505 give Server.
  const Case cases[] = {
      {{.kind = K::Offline},
       {C::Offline,
        "Keine Verbindung zum Portal. Prüfe deine Internetverbindung und versuche es erneut."}},
      {{.kind = K::Unauthorized}, {C::SessionExpired, expired}},
      {{.kind = K::InvalidGrant}, {C::SessionExpired, expired}},
      {{.kind = K::MfaRequired},
       {C::MfaRequired, "Das Portal verlangt deinen Bestätigungscode. Melde dich erneut an."}},
      {{.kind = K::SessionExpired, .text = "Zu lange inaktiv"},
       {C::SessionExpired, "Zu lange inaktiv"}},
      {{.kind = K::SessionExpired, .text = " \t"}, {C::SessionExpired, expired}},
      {{.kind = K::IpBlocked}, {C::IpBlocked, "Zugriff nur aus dem Firmennetz"}},
      {{.kind = K::Forbidden, .text = "   "}, {C::Forbidden, "Dafür fehlt dir die Berechtigung."}},
      {{.kind = K::Forbidden, .text = "  Nur Admins  "}, {C::Forbidden, "  Nur Admins  "}},
      {{.kind = K::NotFound},
       {C::NotFound, "Nicht gefunden. Die Datei wurde möglicherweise gelöscht."}},
      {{.kind = K::UnsupportedPortal},
       {C::UnsupportedPortal,
        "Dieses Portal unterstützt die Anmeldung der Desktop-App noch nicht."}},
      {{.kind = K::TooLarge},
       {C::TooLarge, "Die Datei ist zu gross (höchstens 50 MB, Bilder höchstens 8 MB)."}},
      {{.kind = K::UnsupportedType},
       {C::UnsupportedType, "Dieser Dateityp wird nicht angenommen."}},
      {{.kind = K::Rejected}, {C::Rejected, "Das Portal hat die Anfrage abgelehnt."}},
      {{.kind = K::Rejected, .text = "Name fehlt"}, {C::Rejected, "Name fehlt"}},
      {{.kind = K::RateLimited}, {C::RateLimited, "Zu viele Anfragen."}},
      {{.kind = K::RateLimited, .retry_after = 0},
       {C::RateLimited, "Zu viele Anfragen. Versuche es in 1 Min. erneut."}},
      {{.kind = K::RateLimited, .retry_after = 60},
       {C::RateLimited, "Zu viele Anfragen. Versuche es in 1 Min. erneut."}},
      {{.kind = K::RateLimited, .retry_after = 61},
       {C::RateLimited, "Zu viele Anfragen. Versuche es in 2 Min. erneut."}},
      {{.kind = K::RateLimited, .retry_after = 90},
       {C::RateLimited, "Zu viele Anfragen. Versuche es in 2 Min. erneut."}},
      {{.kind = K::RateLimited, .retry_after = 120},
       {C::RateLimited, "Zu viele Anfragen. Versuche es in 2 Min. erneut."}},
      {{.kind = K::ServerStatus, .status = 503},
       {C::Unavailable, "Die Firmenablage ist gerade nicht verfügbar."}},
      {{.kind = K::ServerStatus, .text = "Wartung", .status = 502}, {C::Unavailable, "Wartung"}},
      {{.kind = K::ServerStatus, .status = 500},
       {C::Server, "Das Portal hat einen Fehler gemeldet. Versuche es später erneut."}},
      {{.kind = K::ServerStatus, .status = 505},
       {C::Server, "Das Portal hat einen Fehler gemeldet. Versuche es später erneut."}},
      {{.kind = K::Protocol, .text = "kaputt"}, {C::Protocol, "kaputt"}},
      {{.kind = K::LocalIo, .text = "Platte voll"}, {C::LocalIo, "Platte voll"}},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the number of the kind and its text identify the failing one.
    const auto kind = static_cast<int>(c.error.kind);
    EXPECT_EQ(to_zuvevu_error(c.error), c.expected) << "kind " << kind << " " << c.error.text;
  }
}

TEST(ZuvevuErrorJson, HasExactlyCodeAndMessage) {
  // Comparing the dumped text rather than single fields also catches an additional key.
  EXPECT_EQ(serialize_zuvevu_error({C::SessionExpired, "weg"}).dump(),
            R"({"code":"session_expired","message":"weg"})");
  // Codes that the conversion table above does not produce, apart from a few repeated ones, so
  // their spelling is pinned here.
  const std::pair<C, const char*> codes[] = {
      {C::Offline, "offline"},
      {C::SignedOut, "signed_out"},
      {C::UnsupportedPortal, "unsupported_portal"},
      {C::LocalIo, "local_io"},
      {C::Window, "window"},
      {C::Keychain, "keychain"},
      {C::TimedOut, "timed_out"},
      {C::Cancelled, "cancelled"},
  };
  for (const auto& [code, text] : codes) EXPECT_EQ(code_text(code), text);
}

// The portal code counts only together with a fitting status: mfa_required works with 401 and 403,
// session_idle ends the session only with 401, and ip_blocked matters only with 403.
TEST(StatusToPortalError, FollowsTheStatusAndThePortalCode) {
  // Takes the code first although the struct starts with the error text, because most rows need
  // just the code; omitted arguments leave their fields absent.
  auto body = [](std::optional<std::string> code, std::optional<std::string> error = std::nullopt,
                 std::optional<std::uint64_t> retry = std::nullopt) {
    return PortalErrorBody{
        .error = std::move(error), .code = std::move(code), .retry_after = retry};
  };
  struct Case {
    int status;
    PortalErrorBody body;
    // Seconds from the response header, already parsed. The retry value in the body wins: with 30
    // in the body and 120 here the result is 30, and 120 is used when the body has none.
    std::optional<std::uint64_t> header;
    PortalError expected;
  };
  // The 404 row drops the portal's text, whereas 415 and 403 keep theirs. Unlisted 4xx statuses
  // such as 499 become Rejected, and 101 lands in ServerStatus like 500. ServerStatus is the kind
  // whose rows expect the status number to be carried along.
  const Case cases[] = {
      {401, body("mfa_required"), {}, {.kind = K::MfaRequired}},
      {403, body("mfa_required"), {}, {.kind = K::MfaRequired}},
      {401, body("session_idle", "inaktiv"), {}, {.kind = K::SessionExpired, .text = "inaktiv"}},
      {401, body("session_expired"), {}, {.kind = K::SessionExpired}},
      {401, body(std::nullopt), {}, {.kind = K::Unauthorized}},
      {401, body("ip_blocked"), {}, {.kind = K::Unauthorized}},
      {403, body("ip_blocked"), {}, {.kind = K::IpBlocked}},
      {403, body("session_idle", "nein"), {}, {.kind = K::Forbidden, .text = "nein"}},
      {404, body(std::nullopt, "x"), {}, {.kind = K::NotFound}},
      {413, body(std::nullopt), {}, {.kind = K::TooLarge}},
      {415, body(std::nullopt, "nur PDF"), {}, {.kind = K::UnsupportedType, .text = "nur PDF"}},
      {429, body(std::nullopt, std::nullopt, 30), 120, {.kind = K::RateLimited, .retry_after = 30}},
      {429, body(std::nullopt), 120, {.kind = K::RateLimited, .retry_after = 120}},
      {429, body(std::nullopt), {}, {.kind = K::RateLimited}},
      {400,
       body(std::nullopt, "invalid_grant"),
       {},
       {.kind = K::Rejected, .text = "invalid_grant"}},
      {499, body(std::nullopt), {}, {.kind = K::Rejected}},
      {500,
       body(std::nullopt, "boom"),
       {},
       {.kind = K::ServerStatus, .text = "boom", .status = 500}},
      {101, body(std::nullopt), {}, {.kind = K::ServerStatus, .status = 101}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status_to_portal_error(c.status, c.body, c.header), c.expected) << c.status;
}

// Unusable input yields an empty body instead of an exception, so the caller can still classify
// the failure by its status.
TEST(ParseErrorBody, ReadsTypedFieldsAndCleansTheTexts) {
  EXPECT_EQ(parse_error_body("not json"), PortalErrorBody{});
  EXPECT_EQ(parse_error_body("[1]"), PortalErrorBody{});
  // Each field has a wrong type or range here: a number as text, a null code, and a negative retry
  // value.
  EXPECT_EQ(parse_error_body(R"({"error":5,"code":null,"retryAfter":-1})"), PortalErrorBody{});
  EXPECT_EQ(parse_error_body(R"({"retryAfter":1.5})"), PortalErrorBody{});
  // The raw string holds JSON escapes, so the parser produces a real tab, newline and U+0085
  // before cleaning removes them. U+0085 takes two bytes in UTF-8, and both have to go.
  EXPECT_EQ(parse_error_body(R"({"error":"a\tb\nc","code":"x\u0085y","retryAfter":7})"),
            (PortalErrorBody{.error = "abc", .code = "xy", .retry_after = 7}));
  // Error text is cut, not refused: of 500 characters the first 300 remain.
  const auto long_text = parse_error_body(nlohmann::json{{"error", std::string(500, 'e')}}.dump());
  EXPECT_EQ(long_text.error, std::string(300, 'e'));
}

// Outer blanks and a single leading plus are accepted, so "  +42\t" gives 42. The largest 64-bit
// value passes, but one more gives no value rather than wrapping or being capped. The HTTP date
// form is treated as absent too.
TEST(ReadRetryAfter, TakesPlainSecondsOnly) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"120", 120},
      {"  +42\t", 42},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-5", std::nullopt},
      {"++5", std::nullopt},
      {"1 2", std::nullopt},
      {"12\x01", std::nullopt},
      {"\xc3\xa4", std::nullopt},
  };
  for (const auto& c : cases) {
    // Keeps a missing header apart from an empty one. The view borrows the row's string, which
    // outlives the call.
    std::optional<std::string_view> view;
    if (c.value) view = *c.value;
    EXPECT_EQ(read_retry_after(view), c.seconds) << c.value.value_or("(none)");
  }
}

}  // namespace
}  // namespace diver::zuvevu
