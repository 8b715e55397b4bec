#include "files/operations/zip_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "files/operations/copy_engine.h"
#include "files/operations/zip_extract.h"

namespace diver::files {
namespace {

zip_t* as_archive(void* p) { return static_cast<zip_t*>(p); }
zip_file_t* as_file(void* p) { return static_cast<zip_file_t*>(p); }

// libzip's error as the extraction's text: damage as "invalid Zip archive: …", features it
// lacks as "unsupported Zip archive: …", input and output as "i/o error: …".
std::string reader_text(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  const int system = zip_error_code_system(error);
  switch (code) {
    case ZIP_ER_NOZIP:
      return "invalid Zip archive: Could not find EOCD";
    case ZIP_ER_CRC:
      return std::string(zip_messages::kBadChecksum);
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return std::string(zip_messages::kPasswordRequired);
    case ZIP_ER_MULTIDISK:
      return "unsupported Zip archive: Multi-disk zip archives not supported";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
    case ZIP_ER_WRITE:
    case ZIP_ER_CLOSE:
    case ZIP_ER_TELL:
      if (zip_error_system_type(error) == ZIP_ET_SYS)
        return fmt::format("i/o error: {}",
                           os_error_text(std::error_code(system, std::generic_category())));
      return fmt::format("i/o error: {}", zip_error_strerror(error));
    default: {
      zip_error_t plain;
      zip_error_init_with_code(&plain, code);
      std::string detail = zip_error_strerror(&plain);
      zip_error_fini(&plain);
      return fmt::format("invalid Zip archive: {}", detail);
    }
  }
}

std::string reader_text_of(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = reader_text(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

ZipEntryStream::~ZipEntryStream() {
  if (file_ != nullptr) zip_fclose(as_file(file_));
}

ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      declared_(other.declared_),
      position_(other.position_) {}

std::expected<std::size_t, std::string> ZipEntryStream::read(std::span<std::byte> into) {
  const zip_int64_t got = zip_fread(as_file(file_), into.data(), into.size());
  if (got < 0) return std::unexpected(reader_text(zip_file_get_error(as_file(file_))));
  position_ += static_cast<std::uint64_t>(got);
  if (position_ > declared_) return std::unexpected(std::string(zip_messages::kLongerThanDeclared));
  return static_cast<std::size_t>(got);
}

std::expected<void, std::string> ZipEntryStream::finish() {
  // One more read reaches the end of the compressed data, where libzip compares the CRC-32.
  std::byte extra[1];
  auto got = read(extra);
  if (!got) return std::unexpected(got.error());
  return {};
}

std::expected<ZipReader, std::string> ZipReader::open(platform::FileSystem& fs,
                                                      const std::string& path) {
  auto fd = fs.open(path, platform::OpenIntent::ReadFollow);
  if (!fd) return std::unexpected(os_error_text(fd.error()));
  // libzip closes the descriptor it is given once it has its own copy; this one stays ours,
  // for opening the same file again for other threads.
  const int kept = ::fcntl(*fd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) {
    const int error = errno;
    fs.close(*fd);
    return std::unexpected(os_error_text(std::error_code(error, std::generic_category())));
  }
  int code = 0;
  // ZIP_CHECKCONS compares every local header with its central record, which refuses
  // entries that share or overlap their data.
  zip_t* archive = zip_fdopen(*fd, ZIP_CHECKCONS, &code);
  if (archive == nullptr) {
    fs.close(*fd);
    ::close(kept);
    return std::unexpected(reader_text_of(code));
  }
  // From here the archive owns the descriptor.
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  return ZipReader(archive, count < 0 ? 0 : static_cast<std::uint64_t>(count), kept);
}

std::expected<ZipReader, std::string> ZipReader::another(platform::FileSystem& fs) const {
  if (fd_ < 0) return std::unexpected(std::string("invalid Zip archive: Operation not supported"));
  auto fd = fs.reopen_for_reading(fd_);
  if (!fd) return std::unexpected(os_error_text(fd.error()));
  int code = 0;
  zip_t* archive = zip_fdopen(*fd, 0, &code);
  if (archive == nullptr) {
    fs.close(*fd);
    return std::unexpected(reader_text_of(code));
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) != count_) {
    zip_discard(archive);
    return std::unexpected(std::string("invalid Zip archive: Zip archive inconsistent"));
  }
  return ZipReader(archive, count_, -1);
}

ZipReader::ZipReader(ZipReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), count_(other.count_), fd_(std::exchange(other.fd_, -1)) {}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(as_archive(archive_));
  if (fd_ >= 0) ::close(fd_);
}

std::expected<ZipEntryInfo, std::string> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(as_archive(archive_), index, ZIP_FL_ENC_RAW, &stat) != 0)
    return std::unexpected(reader_text(zip_get_error(as_archive(archive_))));
  ZipEntryInfo info;
  info.raw_name = stat.name != nullptr ? stat.name : "";
  info.size = stat.size;
  info.method = stat.comp_method;
  info.encrypted = stat.encryption_method != ZIP_EM_NONE;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(as_archive(archive_), index, 0, &system, &attributes) != 0)
    return std::unexpected(reader_text(zip_get_error(as_archive(archive_))));
  info.host_system = system;
  info.external_attributes = attributes;
  return info;
}

std::expected<ZipEntryStream, std::string> ZipReader::open(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(as_archive(archive_), index, 0, &stat) != 0)
    return std::unexpected(reader_text(zip_get_error(as_archive(archive_))));
  zip_file_t* file = zip_fopen_index(as_archive(archive_), index, 0);
  if (file == nullptr) return std::unexpected(reader_text(zip_get_error(as_archive(archive_))));
  return ZipEntryStream(file, stat.size);
}

}  // namespace diver::files
