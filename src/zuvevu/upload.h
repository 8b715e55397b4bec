// Upload of one local file into an organisation's portal storage: the local checks (read-
// protected places, file kind, name, content type by extension, size limits), the transfer's
// registration and progress, and the file streamed as the raw body of one authorized POST. The
// file is opened once and the checks judge that open file, so what is sent is what was checked;
// it is never held whole in memory, and a retry after a plain 401 streams it anew from its start.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "zuvevu/api.h"
#include "zuvevu/error.h"
#include "zuvevu/portal_file.h"
#include "zuvevu/transfer.h"

namespace diver::shell {
class App;
}  // namespace diver::shell

namespace diver::zuvevu {

struct Zuvevu;

inline constexpr std::uint64_t kMaxUploadBytes = 52'428'800;
inline constexpr std::uint64_t kMaxImageUploadBytes = 8'388'608;
inline constexpr std::size_t kUploadChunkBytes = 65'536;
inline constexpr std::size_t kUploadNameChars = 180;

// The last component of the path, cleaned: "/", "\" and control characters become "-", runs of
// white space one space, trimmed, at most 180 characters. May be empty.
std::string clean_upload_name(const std::filesystem::path& path);

// The content type of the name's extension (ASCII case ignored), "application/octet-stream" for
// any other.
std::string_view upload_content_type(std::string_view name);

// The size and image rules: "unsupported_type" for images other than PNG, JPEG and WebP,
// "too_large" over 8 MiB (those images) or 50 MiB (anything else).
[[nodiscard]] std::expected<void, ZuvevuError> check_upload_size(std::string_view content_type,
                                                                 std::uint64_t size);

// The checked file, opened for reading; closed when the last send that reads it lets go.
class UploadFile {
 public:
  explicit UploadFile(int fd) : fd_(fd) {}
  ~UploadFile();
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct UploadJob {
  std::filesystem::path path;
  std::string name;
  std::string_view content_type;
  std::uint64_t size = 0;
  // Every send reads it from its start.
  std::shared_ptr<const UploadFile> file;
};

// One POST of the job's open file to "/api/files"; the body is read from it in pieces of at most
// 64 KiB, never more than `job.size` bytes, each reported as "running" progress.
[[nodiscard]] std::expected<PortalFile, PortalError> send_upload(
    PortalClient& client, const std::string& token, const std::string& organization_id,
    const UploadJob& job, ProgressReporter& reporter, const std::atomic<bool>& cancel);

// The whole command after the window guard; the stored file as the pages receive it.
[[nodiscard]] std::expected<nlohmann::ordered_json, ZuvevuError> upload_to_portal(
    const std::shared_ptr<Zuvevu>& state, const shell::App& app, std::string_view transfer_id,
    std::string_view organization_id, std::string_view source_path);

}  // namespace diver::zuvevu
