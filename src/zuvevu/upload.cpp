/*
 * Sends one local file as the body of a POST, judging the opened file and not just its path.
 * upload_to_portal finishes the local checks before it asks for the client and registers the
 * transfer, so a refused file never takes up a place among the running ones. send_upload may run
 * again for the same job: each run builds a new UploadBody with its own position over the shared
 * descriptor. The body and the request watch the same cancel flag, and once registered the
 * transfer ends in a report of done, cancelled or failed.
 */
#include "zuvevu/upload.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "files/path_safety.h"
#include "logging/log.h"
#include "zuvevu/texts.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

constexpr std::string_view kUploadTarget = log::kTransferTarget;
constexpr std::string_view kOctetStream = "application/octet-stream";

// Keys are lower case because upload_content_type lowers the extension before it searches. The
// array's count must equal the number of rows: a row too few would leave an empty pair that
// matches names without an extension. A type starting with "image/" also brings the image rules of
// check_upload_size with it, so the "heic" row is what makes such a file refused instead of sent
// as a plain octet stream.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kContentTypes = {{
    {"md", "text/markdown"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
}};

ZuvevuError invalid(std::string message) {
  return ZuvevuError{ZuvevuErrorCode::Invalid, std::move(message)};
}

ZuvevuError local_io(std::string message) {
  return ZuvevuError{ZuvevuErrorCode::LocalIo, std::move(message)};
}

std::string system_text(int error) {
  return fmt::format("{} (os error {})", std::system_category().message(error), error);
}

// What a file that cannot be looked at answers.
ZuvevuError metadata_failure(int error) {
  if (error == ENOENT || error == ENOTDIR) return local_io("Die Datei wurde nicht gefunden.");
  if (error == EACCES || error == EPERM)
    return local_io("Auf die Datei darf nicht zugegriffen werden.");
  return local_io(fmt::format("Die Datei konnte nicht gelesen werden ({}).", system_text(error)));
}

// Closes the descriptor on every way out of open_checked; a negative one, from a failed open, is
// left alone.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

const std::string_view kOnlyFiles = "Nur Dateien können hochgeladen werden, keine Ordner.";

// The file behind `path`, opened once: a handle that opens nothing (so no FIFO or device is ever
// opened), judged by what it is and where it leads through any links, then reopened for reading
// through itself, so the bytes sent are those of the very file that was judged.
std::expected<int, ZuvevuError> open_checked(const std::filesystem::path& path, struct stat& info) {
  FileDescriptor probe(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (probe.get() < 0) {
    // Saved at once, because the lstat below may overwrite errno.
    const int error = errno;
    struct stat link_info {};
    // The open follows links, so a link whose target is gone fails with ENOENT although the link
    // itself exists. lstat sees the link, and the answer is then the one for things that are not
    // files rather than "not found".
    if (error == ENOENT && ::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode))
      return std::unexpected(invalid(std::string(kOnlyFiles)));
    return std::unexpected(metadata_failure(error));
  }
  // Fills the caller's `info`, from which upload_to_portal takes the size.
  if (::fstat(probe.get(), &info) != 0) return std::unexpected(metadata_failure(errno));
  // Folders, and FIFOs, sockets and devices: only regular files are ever read.
  if (!S_ISREG(info.st_mode)) return std::unexpected(invalid(std::string(kOnlyFiles)));
  // Key material is never sent: where the open file lies decides, whatever links led there.
  const std::string self = fmt::format("/proc/self/fd/{}", probe.get());
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(self.c_str(), target.data(), target.size());
  if (length < 0) return std::unexpected(metadata_failure(errno));
  // readlink cuts silently and adds no terminator, so a result of the full 4096 bytes cannot be
  // told from a shortened path. It is refused, since the location check below must judge the whole
  // path.
  if (static_cast<std::size_t>(length) >= target.size())
    return std::unexpected(metadata_failure(ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(length));
  if (auto readable = files::check_readable_location(files::protected_location_rules(), target);
      !readable)
    return std::unexpected(invalid(std::move(readable.error())));
  int fd;
  do {
    fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(metadata_failure(errno));
  // The probe closes itself here, while the new descriptor passes to the caller, who must close
  // it.
  return fd;
}

// The body of one send: reads the file from its start, never past the announced size, and stops
// at a cancel request before the next piece.
struct UploadBody {
  std::shared_ptr<const UploadFile> file;
  // Bytes that may still be read. Each read moves its count from here to `sent`, so the sum of
  // both stays the job's size.
  std::uint64_t allowed = 0;
  std::uint64_t sent = 0;
  // Borrowed like the cancel flag: both must outlive every copy of the callback that holds this
  // body.
  ProgressReporter* reporter = nullptr;
  const std::atomic<bool>* cancel = nullptr;

  // Gives the number of bytes put into `buffer`, zero at the end, or an error text.
  std::expected<std::size_t, std::string> next(char* buffer, std::size_t capacity) {
    if (cancel->load()) return std::unexpected(std::string("abgebrochen"));
    // With a buffer of at least 65,536 bytes and full reads, a file of 100,000 bytes goes out as
    // 65,536 and 34,464, and the next call gives zero. Bytes appended to the file after the size
    // was taken are never read.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>({kUploadChunkBytes, allowed, capacity}));
    if (wanted == 0) return 0;
    ssize_t got;
    do {
      // pread takes its offset from `sent` and leaves the descriptor's own position alone, so a
      // new body over the same descriptor starts at zero without a seek.
      got = ::pread(file->fd(), buffer, wanted, static_cast<off_t>(sent));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(system_text(errno));
    const auto count = static_cast<std::size_t>(got);
    allowed -= count;
    sent += count;
    // The count is of bytes read from the file, not of bytes the portal has confirmed; "done" is
    // reported only after its answer.
    if (count > 0) reporter->report(sent, TransferState::Running);
    return count;
  }
};

std::expected<PortalFile, PortalError> read_upload_reply(const PortalResponse& response) {
  if (!response.ok()) return std::unexpected(portal_error_of(response));
  const PortalError unexpected =
      protocol_error("Die Antwort des Portals hat nicht das erwartete Format (file).");
  // Without exceptions, broken JSON gives a discarded value, which is no object, so the next test
  // catches it together with valid JSON of the wrong kind.
  const auto value = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::unexpected(unexpected);
  auto entry = value.find("file");
  if (entry == value.end()) return std::unexpected(unexpected);
  // Stays empty unless "file" is an object, or an array with at least one element, of which the
  // first is read. An empty value ends in the same format error as a missing key.
  std::optional<PortalFile> file;
  if (entry->is_object())
    file = read_portal_file(*entry);
  else if (entry->is_array() && !entry->empty())
    file = read_portal_file(entry->front());
  if (!file) return std::unexpected(unexpected);
  return std::move(*file);
}

}  // namespace

UploadFile::~UploadFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string clean_upload_name(const std::filesystem::path& path) {
  const std::u32string name = decode_text_lossy(path.filename().native());
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : name) {
    // This comes before the white space test, so a tab or line break turns into "-" and not into a
    // space: "a", tab, "b" gives "a-b".
    if (c == U'/' || c == U'\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) c = U'-';
    if (is_unicode_space(c)) {
      // A space is only noted here and written when another character follows, so spaces at either
      // end vanish and a run becomes one: "  a   b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += U' ';
    pending_space = false;
    out += c;
  }
  // The limit counts code points. Cutting before the encoding means that no UTF-8 sequence is
  // split.
  if (out.size() > kUploadNameChars) out.resize(kUploadNameChars);
  return encode_text(out);
}

// The returned view points into constant text and not into `name`, so the job can keep it. A name
// without an extension yields an empty string, which matches no row.
std::string_view upload_content_type(std::string_view name) {
  std::string extension = split_file_name(name).second;
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [known, type] : kContentTypes)
    if (known == extension) return type;
  return kOctetStream;
}

std::expected<void, ZuvevuError> check_upload_size(std::string_view content_type,
                                                   std::uint64_t size) {
  // Images are settled entirely in this branch and never reach the larger limit below.
  if (content_type.starts_with("image/")) {
    if (content_type != "image/png" && content_type != "image/jpeg" && content_type != "image/webp")
      return std::unexpected(ZuvevuError{ZuvevuErrorCode::UnsupportedType,
                                         "Für Bilder sind nur JPEG, PNG und WebP erlaubt."});
    // The limit itself is allowed: 8,388,608 bytes pass and 8,388,609 do not. The general limit
    // below works the same way.
    if (size > kMaxImageUploadBytes)
      return std::unexpected(
          ZuvevuError{ZuvevuErrorCode::TooLarge, "Bilder dürfen höchstens 8 MB gross sein."});
    return {};
  }
  if (size > kMaxUploadBytes)
    return std::unexpected(
        ZuvevuError{ZuvevuErrorCode::TooLarge, "Die Datei darf höchstens 50 MB gross sein."});
  return {};
}

std::expected<PortalFile, PortalError> send_upload(PortalClient& client, const std::string& token,
                                                   const std::string& organization_id,
                                                   const UploadJob& job, ProgressReporter& reporter,
                                                   const std::atomic<bool>& cancel) {
  // Shared, so that copies of the callback below go on from one common position instead of each
  // starting again.
  auto body = std::make_shared<UploadBody>();
  body->file = job.file;
  body->allowed = job.size;
  body->reporter = &reporter;
  body->cancel = &cancel;

  PortalRequest request;
  request.method = "POST";
  request.path = "/api/files";
  request.query = {{"organizationId", organization_id}, {"name", job.name}};
  request.headers = {{"Content-Type", std::string(job.content_type)},
                     {"Accept", "application/json"}};
  request.bearer = token;
  request.body_limit = kJsonBodyLimit;
  request.body_source = [body](char* buffer, std::size_t capacity) {
    return body->next(buffer, capacity);
  };
  // The announced length equals the body's `allowed`, so the callback cannot deliver more than was
  // announced.
  request.body_source_length = job.size;
  // The same flag stops the body between pieces and is given to the request as well.
  request.cancel = &cancel;
  auto response = send_portal_request(client, request);
  if (!response) return std::unexpected(std::move(response.error()));
  return read_upload_reply(*response);
}

std::expected<nlohmann::ordered_json, ZuvevuError> upload_to_portal(
    const std::shared_ptr<Zuvevu>& state, const shell::App& app, std::string_view transfer_id,
    std::string_view organization_id, std::string_view source_path) {
  auto organization = checked_uuid(organization_id, "Firmen-ID");
  if (!organization) return std::unexpected(std::move(organization.error()));
  // Key material is never sent: ~/.ssh and ~/.gnupg are refused, also through links.
  auto path = files::validate_readable_path(source_path);
  if (!path) return std::unexpected(invalid(std::move(path.error())));

  struct stat info {};
  auto opened = open_checked(*path, info);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // From here the descriptor has an owner, and each later return closes it once the last share is
  // gone.
  auto file = std::make_shared<const UploadFile>(*opened);
  // The size comes from the opened file, not from a second look at the path, and serves the limit,
  // the announced length and the progress total alike.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0) return std::unexpected(invalid("Leere Dateien können nicht hochgeladen werden."));

  UploadJob job;
  job.path = *path;
  job.file = std::move(file);
  job.name = clean_upload_name(*path);
  if (job.name.empty()) return std::unexpected(invalid("Der Dateiname ist nicht gültig."));
  job.content_type = upload_content_type(job.name);
  job.size = size;
  if (auto allowed = check_upload_size(job.content_type, size); !allowed)
    return std::unexpected(std::move(allowed.error()));

  auto client = get_portal_client(*state, app);
  if (!client) return std::unexpected(std::move(client.error()));
  PortalClient& portal = **client;
  // The guard lives until the function returns, so the id stays taken and the flag stays valid for
  // the whole send. It is declared before the reporter, which is therefore destroyed first.
  auto guard = register_transfer(state, transfer_id, portal.stop);
  if (!guard) return std::unexpected(std::move(guard.error()));

  ProgressReporter reporter(guard->id(), "upload", job.name, size, make_transfer_emitter(app),
                            portal.now);
  reporter.report(0, TransferState::Running);
  const std::atomic<bool>& cancel = guard->cancel_flag();
  // The callable takes the token as an argument, so that a repeated send can use another one. Such
  // a send counts from zero again, and the reported progress can go back.
  auto stored = authorized_call<PortalFile>(
      *client,
      [&](const std::string& token) {
        return send_upload(portal, token, *organization, job, reporter, cancel);
      },
      cancel);
  if (stored) {
    // A cancel that came after the portal's answer changes nothing: the file is stored.
    reporter.report(size, TransferState::Done);
    return serialize_portal_file(*stored);
  }
  // Asked only after a failure. Whatever error the send gave, a requested cancel or stop turns it
  // into "cancelled", and nothing is logged.
  if (guard->cancelled()) {
    reporter.report(0, TransferState::Cancelled);
    return std::unexpected(ZuvevuError{ZuvevuErrorCode::Cancelled, std::string(kCancelledText)});
  }
  // Logged before the return below moves the error out of `stored`.
  log::info(kUploadTarget, "[desktop] upload {} failed: {}", guard->id(), stored.error().message);
  reporter.report(0, TransferState::Failed);
  return std::unexpected(std::move(stored.error()));
}

}  // namespace diver::zuvevu
