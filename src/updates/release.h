// The release document of the update endpoint and the rules around it: reading the document,
// ordering versions, what the update window shows of a release, whether a found release is kept,
// and the German texts of the update failures.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diver::updates {
struct Updates;
}  // namespace diver::updates

namespace diver::updates {

// A release as the endpoint announced it.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 as sent
  std::string url;
  std::string signature;  // base64 of a minisign signature file
  bool operator==(const Release&) const = default;
};

// What the update window shows of a release.
struct ReleaseInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // year-month-day
  bool operator==(const ReleaseInfo&) const = default;
};

enum class FailureKind {
  // server
  Http,                    // connection, TLS, time-out, reading the body
  InvalidReleaseDocument,  // not JSON, wrong shape, missing url or signature
  NoValidReleaseDocument,  // the endpoint answered outside 200-299
  Network,                 // a download answered outside 200-299, or sent too much
  // signature
  SignatureVerification,
  SignatureBase64,
  SignatureDecoding,
  SignatureVersionMismatch,
  SignatureVersionMissing,
  // every other kind gets the caller's generic text
  NoPlatformEntry,
  InvalidVersion,
  InsecureUrl,
  FileSystem,
  InvalidInstallerFormat,  // the package is no program for this machine
  Abandoned,
  Other,
};

struct UpdateFailure {
  FailureKind kind = FailureKind::Other;
  std::string text;  // for the log only
};

inline constexpr std::string_view kServerText =
    "Der Update-Server ist nicht erreichbar oder hat unerwartet geantwortet. Prüfe deine "
    "Internetverbindung und versuche es erneut.";
inline constexpr std::string_view kSignatureText =
    "Die Signatur des Updates konnte nicht bestätigt werden. Aus Sicherheitsgründen wurde nichts "
    "installiert.";
inline constexpr std::string_view kCheckFailedText = "Die Suche nach Updates ist fehlgeschlagen.";
inline constexpr std::string_view kInstallFailedText =
    "Das Update konnte nicht installiert werden.";

// The German text the user sees for `failure`; `generic` for every kind outside the server and
// signature classes.
[[nodiscard]] std::string update_failure_text(const UpdateFailure& failure,
                                              std::string_view generic);

// -1, 0 or 1 by semantic-version order (major, minor, patch, then pre-release; build ignored);
// none when either text is no semantic version.
[[nodiscard]] std::optional<int> compare_versions(std::string_view left, std::string_view right);

// The release of a 2xx body: `url` and `signature` at the top level, or under the first of
// `platform_keys` that `platforms` holds.
[[nodiscard]] std::expected<Release, UpdateFailure> parse_release_document(
    std::string_view body, const std::vector<std::string>& platform_keys);

// Trimmed notes capped at 4000 characters, and the publication day in its own offset.
[[nodiscard]] ReleaseInfo release_info(const Release& release);

// With the `Updates` lock held: keeps `release` when the rules allow; true when it did.
enum class CheckOrigin { Automatic, Manual };
bool store_pending_update(Updates& updates, const Release& release, const ReleaseInfo& info,
                          CheckOrigin origin, bool window_open);

}  // namespace diver::updates
