/*
 * Streams one portal file into a local folder so that its final name never shows a half-written
 * download. After the ids and the folder are checked, the folder is opened once and each attempt
 * hands a DownloadRun to the HTTP client. The run claims a free name with an empty file, writes
 * the body into a hidden sibling and renames that over the claim once the body is complete. Its
 * destructor deletes whatever was created but not finished. A byte count shared by run and caller
 * feeds the progress reports, and local failures travel beside the portal error because the
 * attempt can return only the latter.
 */
#include "zuvevu/download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

#include "logging/log.h"
#include "platform/unique_fd.h"
#include "zuvevu/api.h"
#include "zuvevu/http.h"
#include "zuvevu/texts.h"
#include "zuvevu/transfer.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDownloadTarget = log::kTransferTarget;
constexpr std::string_view kIncompleteText = "Die Datei wurde nicht vollständig übertragen.";

// Device names that Windows reserves whatever the extension, in capitals because is_reserved_stem
// raises only the letters a to z before it compares.
constexpr std::array<std::u32string_view, 22> kReservedNames = {
    U"CON",  U"PRN",  U"AUX",  U"NUL",  U"COM1", U"COM2", U"COM3", U"COM4",
    U"COM5", U"COM6", U"COM7", U"COM8", U"COM9", U"LPT1", U"LPT2", U"LPT3",
    U"LPT4", U"LPT5", U"LPT6", U"LPT7", U"LPT8", U"LPT9"};

bool replaced_in_names(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  // Bidirectional embeddings, overrides and isolates would let a name show another extension
  // than its own ("invoice<U+202E>fdp.exe" reads as "invoiceexe.pdf").
  if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
  // Both slashes are in the set, so a portal name cannot reach into another folder.
  return std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

bool is_reserved_stem(std::u32string_view stem) {
  for (auto reserved : kReservedNames) {
    if (reserved.size() != stem.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < stem.size() && same; ++i) {
      char32_t c = stem[i];
      if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
      same = c == reserved[i];
    }
    if (same) return true;
  }
  return false;
}

// Splits at the last dot: "a.tar.gz" gives "a.tar" and "gz". A dot at the very start or end counts
// as part of the stem, so ".env" has no extension.
std::pair<std::u32string, std::u32string> split_chars(const std::u32string& name) {
  const auto dot = name.rfind(U'.');
  if (dot == std::u32string::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Takes the number rather than reading errno itself, so a caller can save it before other calls
// change it. Error 5 reads "Input/output error (os error 5)".
std::string system_text(int error) {
  return fmt::format("{} (os error {})", std::system_category().message(error), error);
}

ZuvevuError invalid(std::string message) {
  return ZuvevuError{ZuvevuErrorCode::Invalid, std::move(message)};
}

using Fd = platform::UniqueFd;

// A single write may take fewer bytes than offered, so the rest is offered again: of 16384 bytes
// with 4096 taken, 12288 remain. An interrupted call is repeated; `error` is set only when the
// result is false.
bool write_all(int fd, std::string_view data, int& error) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes no bytes would never end.
      error = written < 0 ? errno : EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// One request of the download: answers the head (claiming the name and opening the hidden
// sibling on success), writes each piece as it arrives and, on every failure, removes exactly
// the files it created itself.
class DownloadRun final : public ResponseReader {
 public:
  // Borrowed from download_portal_file, whose locals must outlive every run; the folder handle is
  // not closed here.
  struct Place {
    int folder_fd;
    const fs::path& folder;
    const files::ProtectedLocations& rules;
    const std::string& safe_name;
    const std::string& temp_name;
    const std::string& origin;
  };

  DownloadRun(const Place& place, ProgressReporter& reporter, std::uint64_t& done)
      : place_(place), reporter_(reporter), done_(done) {}
  // Covers every way out of an attempt, including a stop by the client; after a successful
  // finish() both flags make it leave the files alone.
  ~DownloadRun() override { remove_created(); }
  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;

  ReadOn on_head(const HttpHead& head) override {
    status_ = head.status;
    // Read before the status is judged, because error_of_answer() needs it for an error answer.
    retry_after_ = read_retry_after(head.header("Retry-After"));
    if (head.status >= 300 && head.status <= 399) {
      portal_failure = protocol_error(std::string(kRedirectText));
      return ReadOn::Stop;
    }
    if (head.status < 200 || head.status > 299) {
      error_answer = true;
      // With an announced length over the limit the body is not read at all; error_body_ stays
      // empty and the error comes from the status and Retry-After alone.
      if (auto length = head.content_length(); length && *length > kDownloadErrorBodyLimit)
        return ReadOn::Stop;
      return ReadOn::Continue;
    }
    total_ = head.content_length();
    reporter_.set_total(total_);
    // Files are made only for a 2xx answer, so a refused request leaves nothing in the folder.
    auto claimed =
        reserve_free_name(place_.folder_fd, place_.folder, place_.rules, place_.safe_name);
    if (!claimed) {
      local_failure = std::move(claimed.error());
      return ReadOn::Stop;
    }
    // Stored before the next step can fail, so that the destructor frees the claim if the hidden
    // file cannot be opened.
    final_name = std::move(*claimed);
    const int fd = ::openat(place_.folder_fd, place_.temp_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      // Someone else's file of that name stays as it is.
      local_failure = local_io_error(errno);
      return ReadOn::Stop;
    }
    temp_.take(fd);
    // Set only after this run's own exclusive create succeeded; set earlier, the cleanup would
    // delete a file that belongs to someone else.
    temp_created_ = true;
    return ReadOn::Continue;
  }

  ReadOn on_data(std::string_view piece) override {
    if (error_answer) {
      // Tested before appending, so the buffer never exceeds the limit. The part already held is
      // dropped, since a cut-off JSON body would not parse.
      if (error_body_.size() + piece.size() > kDownloadErrorBodyLimit) {
        error_body_.clear();
        return ReadOn::Stop;
      }
      error_body_.append(piece);
      return ReadOn::Continue;
    }
    int error = 0;
    if (!write_all(temp_.get(), piece, error)) {
      local_failure = local_io_error(error);
      return ReadOn::Stop;
    }
    // Counted only after the whole piece is written, so finish() can compare the count with the
    // announced length.
    done_ += piece.size();
    reporter_.report(done_, TransferState::Running);
    return ReadOn::Continue;
  }

  PortalError error_of_answer() const {
    return status_to_portal_error(status_, parse_error_body(error_body_), retry_after_);
  }

  // The body is complete: checks its length, marks the file and puts it in place of the claim.
  bool finish() {
    // With 1000 bytes announced and 900 written the download fails and both files are removed.
    // Without a Content-Length there is nothing to compare, and the end of the transfer decides.
    if (total_ && done_ != *total_) {
      local_failure = ZuvevuError{ZuvevuErrorCode::LocalIo, std::string(kIncompleteText)};
      return false;
    }
    // The origin travels with the file where the file system keeps extended attributes.
    const std::string& origin = place_.origin;
    // Failure here is only logged: a file system without extended attributes must not cost the
    // user the download.
    if (::fsetxattr(temp_.get(), kOriginAttribute, origin.data(), origin.size(), 0) != 0)
      log::debug(kDownloadTarget, "[desktop] the download's origin is not recorded: {}",
                 system_text(errno));
    // Not flushed to the disk: after a power cut the file may be empty or short.
    if (const int error = temp_.reset(); error != 0) {
      // Some file systems report a failed write only on close, so the file is closed before the
      // rename and such an error still counts as a failed download.
      local_failure = local_io_error(error);
      return false;
    }
    // Both names lie in the same folder, so the rename replaces the empty claim in one step, and
    // the final name shows either the claim or the whole file.
    if (::renameat(place_.folder_fd, place_.temp_name.c_str(), place_.folder_fd,
                   final_name->c_str()) != 0) {
      local_failure = local_io_error(errno);
      return false;
    }
    // From here the hidden name is gone and the final name is the finished file; without both
    // changes the destructor would delete the download.
    temp_created_ = false;
    final_name_kept_ = true;
    return true;
  }

  // These four are what the attempt reads once the client has returned; error_answer also switches
  // on_data from writing the file to collecting the error body.
  bool error_answer = false;
  std::optional<PortalError> portal_failure;
  std::optional<ZuvevuError> local_failure;
  std::optional<std::string> final_name;

 private:
  void remove_created() {
    temp_.reset();
    if (temp_created_ && ::unlinkat(place_.folder_fd, place_.temp_name.c_str(), 0) != 0)
      log::debug(kDownloadTarget, "[desktop] a partial download could not be removed: {}",
                 system_text(errno));
    if (final_name && !final_name_kept_ &&
        ::unlinkat(place_.folder_fd, final_name->c_str(), 0) != 0)
      log::debug(kDownloadTarget, "[desktop] a claimed download name could not be freed: {}",
                 system_text(errno));
  }

  Place place_;
  ProgressReporter& reporter_;
  // Refers to the caller's counter, which is still needed for the last progress report after the
  // run is destroyed.
  std::uint64_t& done_;
  int status_ = 0;
  std::optional<std::uint64_t> retry_after_;
  std::optional<std::uint64_t> total_;
  std::string error_body_;
  Fd temp_;
  bool temp_created_ = false;
  bool final_name_kept_ = false;
};

// A local failure inside an attempt: the authorized-call rule passes it on unchanged.
PortalError local_marker() { return PortalError{.kind = PortalErrorKind::LocalIo}; }

}  // namespace

// Works on whole characters and in a fixed order: replace, trim, mask leading dots, guard reserved
// stems, then shorten. " a/b:c.pdf. " becomes "a-b-c.pdf", and "con.txt" becomes "_con.txt".
std::string safe_download_name(std::string_view name) {
  std::u32string text = decode_text_lossy(name);
  for (char32_t& c : text)
    if (replaced_in_names(c)) c = U'-';
  std::size_t start = 0;
  while (start < text.size() && is_unicode_space(text[start])) ++start;
  std::size_t end = text.size();
  while (end > start && is_unicode_space(text[end - 1])) --end;
  text = text.substr(start, end - start);
  while (!text.empty() && (text.back() == U'.' || text.back() == U' ')) text.pop_back();
  // Reached by names made only of dots and spaces, such as "..", which would otherwise name a
  // folder.
  if (text.empty()) return "Datei";
  // Each leading dot becomes an underscore, "..x" giving "__x", so the saved file is not hidden
  // and cannot share the name of a ".part" sibling, which begins with a dot.
  for (std::size_t i = 0; i < text.size() && text[i] == U'.'; ++i) text[i] = U'_';
  auto [stem, extension] = split_chars(text);
  // Done before the length limits, so that the added underscore is counted too.
  if (is_reserved_stem(stem)) stem.insert(stem.begin(), U'_');
  if (extension.size() > kSafeExtensionChars) extension.resize(kSafeExtensionChars);
  // The extra one is the dot. The extension has its own limit first, and after that only the stem
  // is shortened, so the file type survives.
  const std::size_t kept = extension.empty() ? 0 : extension.size() + 1;
  if (stem.size() > kSafeNameChars - kept) stem.resize(kSafeNameChars - kept);
  // The system's limit is in bytes: the stem gives up whole characters until the name fits.
  const std::size_t extension_bytes = extension.empty() ? 0 : encode_text(extension).size() + 1;
  std::size_t stem_bytes = encode_text(stem).size();
  while (stem_bytes + extension_bytes > kSafeNameBytes && !stem.empty()) {
    // Subtracts the encoded size of the dropped character instead of encoding the whole stem again
    // each round.
    stem_bytes -= encode_text(std::u32string(1, stem.back())).size();
    stem.pop_back();
  }
  return extension.empty() ? encode_text(stem) : encode_text(stem + U"." + extension);
}

// Gives the common causes a text the user can act on; any other error goes into the general
// sentence with the system's own wording.
ZuvevuError local_io_error(int error) {
  if (error == ENOENT) return {ZuvevuErrorCode::LocalIo, "Der Zielordner existiert nicht mehr."};
  if (error == EACCES || error == EPERM || error == EROFS)
    return {ZuvevuErrorCode::LocalIo, "In diesen Ordner darf nicht geschrieben werden."};
  if (error == ENOSPC || error == EDQUOT)
    return {ZuvevuErrorCode::LocalIo, "Auf dem Datenträger ist nicht genug Platz."};
  return local_io_error(system_text(error));
}

ZuvevuError local_io_error(std::string_view text) {
  return {ZuvevuErrorCode::LocalIo,
          fmt::format("Die Datei konnte nicht gespeichert werden ({}).", text)};
}

ZuvevuError target_folder_missing() {
  return {ZuvevuErrorCode::LocalIo, "Der Zielordner existiert nicht."};
}

// Returns a name for which an empty file now exists; the caller must replace or remove that file.
// If "a.pdf" is taken, "a (2).pdf" is tried next, up to kFreeNameCandidates names in all.
std::expected<std::string, ZuvevuError> reserve_free_name(int folder_fd, const fs::path& folder,
                                                          const files::ProtectedLocations& rules,
                                                          std::string_view name) {
  const auto [stem, extension] = split_file_name(name);
  for (int n = 1; n <= kFreeNameCandidates; ++n) {
    std::string candidate =
        n == 1 ? std::string(name)
               : (extension.empty() ? fmt::format("{} ({})", stem, n)
                                    : fmt::format("{} ({}).{}", stem, n, extension));
    // The portal chooses the name: it must not make a start-up entry or a credential file.
    if (auto allowed =
            files::check_path_in_mode(rules, folder / candidate, files::ProtectionMode::Write);
        !allowed)
      return std::unexpected(invalid(std::move(allowed.error())));
    // O_EXCL makes the test and the claim one step, so two downloads running at once cannot both
    // get the same name.
    const int fd = ::openat(folder_fd, candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name leads to the next candidate; with a full disk or a missing permission
    // another number would not help.
    if (errno != EEXIST) return std::unexpected(local_io_error(errno));
  }
  return std::unexpected(local_io_error(std::string_view("zu viele gleichnamige Dateien")));
}

std::expected<nlohmann::ordered_json, ZuvevuError> download_portal_file(
    const std::shared_ptr<Zuvevu>& state, const shell::App& app, std::string_view transfer_id,
    std::string_view organization_id, std::string_view file_id, std::string_view name,
    std::string_view destination_directory) {
  // Ids and folder are checked before the client is fetched and the transfer registered, so bad
  // input ends here without a progress report.
  auto organization = checked_uuid(organization_id, "Firmen-ID");
  if (!organization) return std::unexpected(std::move(organization.error()));
  auto file = checked_uuid(file_id, "Datei-ID");
  if (!file) return std::unexpected(std::move(file.error()));
  auto folder = files::validate_write_target(destination_directory);
  if (!folder) return std::unexpected(invalid(std::move(folder.error())));
  struct stat info {};
  if (::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return std::unexpected(target_folder_missing());
  // The folder a link leads to is where the files land: that folder is judged, and the files are
  // made through one handle of it, so a link changed meanwhile cannot redirect them.
  std::error_code ec;
  const fs::path resolved = fs::canonical(*folder, ec);
  if (ec) return std::unexpected(target_folder_missing());
  const files::ProtectedLocations rules = files::protected_location_rules();
  if (auto allowed = files::check_path_in_mode(rules, resolved, files::ProtectionMode::Write);
      !allowed)
    return std::unexpected(invalid(std::move(allowed.error())));
  Fd folder_fd(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) return std::unexpected(target_folder_missing());

  auto client = get_portal_client(*state, app);
  if (!client) return std::unexpected(std::move(client.error()));
  PortalClient& portal = **client;
  // Must stay alive until the call has ended: the request holds a pointer to its cancel flag.
  auto guard = register_transfer(state, transfer_id, portal.stop);
  if (!guard) return std::unexpected(std::move(guard.error()));

  const std::string safe_name = safe_download_name(name);
  ProgressReporter reporter(guard->id(), "download", safe_name, std::nullopt,
                            make_transfer_emitter(app), portal.now);
  reporter.report(0, TransferState::Running);

  const std::string temp_name = fmt::format(".{}.part", normalize_transfer_id(guard->id()));
  const std::string origin = strip_control_chars(portal.origin_text, portal.origin_text.size());
  const DownloadRun::Place place{folder_fd.get(), resolved, rules, safe_name, temp_name, origin};
  const std::atomic<bool>& cancel = guard->cancel_flag();
  std::uint64_t done = 0;
  std::optional<ZuvevuError> local_failure;

  // One try with one token. The count restarts at zero and a new run claims its own name, since
  // the previous run has already cleaned up after itself.
  auto attempt = [&](const std::string& token) -> std::expected<std::string, PortalError> {
    done = 0;
    DownloadRun run(place, reporter, done);
    HttpRequest request;
    request.url =
        portal_url(portal, "/api/files", {{"organizationId", *organization}, {"fileId", *file}});
    request.bearer = token;
    request.cancel = &cancel;
    request.stop = portal.stop;
    auto sent = portal.http->perform(request, run);
    // The run's own findings come before the client's result: a stop requested by the run also
    // ends the transfer early and would otherwise be reported as Offline.
    if (run.portal_failure) return std::unexpected(std::move(*run.portal_failure));
    if (run.local_failure) {
      // Moved out because the run dies with this attempt, while the marker carries no text.
      local_failure = std::move(run.local_failure);
      return std::unexpected(local_marker());
    }
    if (run.error_answer) return std::unexpected(run.error_of_answer());
    if (!sent || *sent != TransferEnd::Complete) {
      log::warn(kDownloadTarget, "[desktop] portal request GET /api/files failed: {}",
                sent ? std::string("cancelled") : sent.error());
      return std::unexpected(PortalError{.kind = PortalErrorKind::Offline});
    }
    if (!run.final_name) return std::unexpected(PortalError{.kind = PortalErrorKind::Offline});
    if (!run.finish()) {
      local_failure = std::move(run.local_failure);
      return std::unexpected(local_marker());
    }
    return *run.final_name;
  };
  auto saved = authorized_call<std::string>(*client, attempt, cancel);
  // A finished file counts as success even if a cancel arrives after the rename.
  if (saved) {
    reporter.report(done, TransferState::Done);
    // Built from the folder as the caller gave it, not the resolved one, so a path through a link
    // keeps its familiar form.
    std::string path(destination_directory);
    if (!path.ends_with('/')) path += '/';
    path += *saved;
    nlohmann::ordered_json out;
    out["path"] = path;
    return out;
  }
  // Asked before the error is looked at, because a cancelled transfer comes back from the attempt
  // as Offline.
  if (guard->cancelled()) {
    reporter.report(done, TransferState::Cancelled);
    return std::unexpected(ZuvevuError{ZuvevuErrorCode::Cancelled, std::string(kCancelledText)});
  }
  // The kept local error has the real text; the one returned through the authorized call stems
  // only from the marker.
  ZuvevuError error = local_failure ? std::move(*local_failure) : std::move(saved.error());
  log::info(kDownloadTarget, "[desktop] download {} failed: {}", guard->id(), error.message);
  reporter.report(done, TransferState::Failed);
  return std::unexpected(std::move(error));
}

}  // namespace diver::zuvevu
