#include "files/operations/zip_reader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <optional>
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

constexpr std::string_view kInconsistent = "invalid Zip archive: Zip archive inconsistent";
constexpr std::string_view kOverlap = "invalid Zip archive: Entries share or overlap their data";

std::string io_text(int error) {
  return fmt::format("i/o error: {}",
                     os_error_text(std::error_code(error, std::generic_category())));
}

// Exactly `size` bytes at `offset`, or none when the file ends before them.
std::expected<std::optional<std::string>, std::string> read_at(int fd, std::uint64_t offset,
                                                               std::size_t size) {
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_text(errno));
    }
    if (got == 0) return std::optional<std::string>();
    done += static_cast<std::size_t>(got);
  }
  return std::optional<std::string>(std::move(out));
}

std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Layout {
  std::vector<std::string> names;
  std::vector<ZipEntrySpan> spans;
};

// The central directory that the end record at `eocd` (whose bytes start `record`) describes,
// when it holds `count` well-formed entries; none when it does not.
std::expected<std::optional<Layout>, std::string> read_directory(int fd, std::uint64_t file_size,
                                                                 std::uint64_t eocd,
                                                                 std::string_view record,
                                                                 std::uint64_t count) {
  using Result = std::optional<Layout>;
  std::uint64_t entries = le(record, 10, 2);
  std::uint64_t size = le(record, 12, 4);
  std::uint64_t offset = le(record, 16, 4);
  if (eocd >= 20) {
    auto locator = read_at(fd, eocd - 20, 20);
    if (!locator) return std::unexpected(locator.error());
    if (*locator && le(**locator, 0, 4) == 0x07064b50) {
      const std::uint64_t at = le(**locator, 8, 8);
      if (at > file_size || file_size - at < 56) return Result();
      auto end64 = read_at(fd, at, 56);
      if (!end64) return std::unexpected(end64.error());
      if (!*end64 || le(**end64, 0, 4) != 0x06064b50) return Result();
      entries = le(**end64, 32, 8);
      size = le(**end64, 40, 8);
      offset = le(**end64, 48, 8);
    }
  }
  if (entries != count || offset > file_size || size > file_size - offset) return Result();
  auto directory = read_at(fd, offset, static_cast<std::size_t>(size));
  if (!directory) return std::unexpected(directory.error());
  if (!*directory) return Result();
  const std::string_view bytes = **directory;
  Layout layout;
  layout.names.reserve(static_cast<std::size_t>(count));
  layout.spans.reserve(static_cast<std::size_t>(count));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (bytes.size() - pos < 46 || le(bytes, pos, 4) != 0x02014b50) return Result();
    std::uint64_t compressed = le(bytes, pos + 20, 4);
    const std::uint64_t uncompressed = le(bytes, pos + 24, 4);
    const std::size_t name_size = le(bytes, pos + 28, 2);
    const std::size_t extra_size = le(bytes, pos + 30, 2);
    const std::size_t comment_size = le(bytes, pos + 32, 2);
    std::uint64_t local = le(bytes, pos + 42, 4);
    if (bytes.size() - pos - 46 < name_size + extra_size + comment_size) return Result();
    layout.names.emplace_back(bytes.substr(pos + 46, name_size));
    // The 64-bit values of the fields that say they are elsewhere, in the format's order.
    std::string_view extra = bytes.substr(pos + 46 + name_size, extra_size);
    while (extra.size() >= 4) {
      const std::uint64_t id = le(extra, 0, 2);
      const std::size_t length = le(extra, 2, 2);
      if (extra.size() - 4 < length) break;
      if (id == 0x0001) {
        std::string_view fields = extra.substr(4, length);
        auto take = [&](std::uint64_t& value) {
          if (value != 0xffffffffu) return true;
          if (fields.size() < 8) return false;
          value = le(fields, 0, 8);
          fields.remove_prefix(8);
          return true;
        };
        std::uint64_t full_size = uncompressed;
        if (!take(full_size) || !take(compressed) || !take(local)) return Result();
        break;
      }
      extra.remove_prefix(4 + length);
    }
    pos += 46 + name_size + extra_size + comment_size;
    auto header = read_at(fd, local, 30);
    if (!header) return std::unexpected(header.error());
    if (!*header || le(**header, 0, 4) != 0x04034b50) return Result();
    const std::uint64_t data = local + 30 + le(**header, 26, 2) + le(**header, 28, 2);
    if (data > file_size || compressed > file_size - data) return Result();
    layout.spans.push_back(ZipEntrySpan{local, data + compressed});
  }
  return Result(std::move(layout));
}

// Whether the directory read here is the one libzip read: the same names, but for the blanks
// libzip puts in place of NULs.
bool same_names(zip_t* archive, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char* theirs = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (theirs == nullptr) return false;
    std::string ours = names[i];
    std::replace(ours.begin(), ours.end(), '\0', ' ');
    if (ours != theirs) return false;
  }
  return true;
}

// The stored names and the entries' spans, found from the end record as libzip finds it: the
// last one whose directory holds as many entries as libzip read.
std::expected<Layout, std::string> read_layout(int fd, std::uint64_t count) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(io_text(errno));
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 0xffff);
  auto tail = read_at(fd, file_size - tail_size, static_cast<std::size_t>(tail_size));
  if (!tail) return std::unexpected(tail.error());
  if (!*tail) return std::unexpected(std::string(kInconsistent));
  const std::string_view bytes = **tail;
  for (std::size_t at = bytes.size() >= 22 ? bytes.size() - 22 + 1 : 0; at-- > 0;) {
    if (le(bytes, at, 4) != 0x06054b50) continue;
    auto found =
        read_directory(fd, file_size, file_size - tail_size + at, bytes.substr(at, 22), count);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
  }
  return std::unexpected(std::string(kInconsistent));
}

constexpr std::string_view kUnadjustedPrefix =
    "invalid Zip archive: Bytes before the archive that its offsets do not count (a self-extractor "
    "whose offsets were not adjusted)";

// Whether the file ends in an archive whose directory lies where its end record says only once
// the bytes before the archive are left out: a program put in front of an archive without
// adjusting its offsets.
bool has_unadjusted_prefix(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 0xffff);
  auto tail = read_at(fd, file_size - tail_size, static_cast<std::size_t>(tail_size));
  if (!tail || !*tail) return false;
  const std::string_view bytes = **tail;
  for (std::size_t at = bytes.size() >= 22 ? bytes.size() - 22 + 1 : 0; at-- > 0;) {
    if (le(bytes, at, 4) != 0x06054b50) continue;
    std::uint64_t record = file_size - tail_size + at;
    std::uint64_t size = le(bytes, at + 12, 4);
    std::uint64_t offset = le(bytes, at + 16, 4);
    if (record >= 20) {
      auto locator = read_at(fd, record - 20, 20);
      if (locator && *locator && le(**locator, 0, 4) == 0x07064b50 && record >= 20 + 56) {
        // The ZIP64 end record lies just before its locator; its own offset is unadjusted too.
        auto end64 = read_at(fd, record - 20 - 56, 56);
        if (!end64 || !*end64 || le(**end64, 0, 4) != 0x06064b50) continue;
        record -= 20 + 56;
        size = le(**end64, 40, 8);
        offset = le(**end64, 48, 8);
      }
    }
    if (size > record || offset >= record - size) continue;
    auto first = read_at(fd, record - size, 4);
    if (first && *first && le(**first, 0, 4) == 0x02014b50) return true;
  }
  return false;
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
  // The central directory alone describes the entries. libzip's consistency check would also
  // compare every local header with its central record, which refuses what mainstream writers
  // do (sizes and CRC left 0 before a data descriptor, other "version needed" values, bytes
  // after the end record); entries that share or overlap their bytes are refused below, and
  // sizes and checksums are checked as the data is read.
  zip_t* archive = zip_fdopen(*fd, 0, &code);
  if (archive == nullptr) {
    fs.close(*fd);
    const bool prefixed =
        (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) && has_unadjusted_prefix(kept);
    ::close(kept);
    return std::unexpected(prefixed ? std::string(kUnadjustedPrefix) : reader_text_of(code));
  }
  // From here the archive owns the descriptor.
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  const std::uint64_t count = entries < 0 ? 0 : static_cast<std::uint64_t>(entries);
  auto layout = read_layout(kept, count);
  if (layout && !same_names(archive, layout->names))
    layout = std::unexpected(std::string(kInconsistent));
  if (!layout || spans_overlap(std::move(layout->spans))) {
    zip_discard(archive);
    ::close(kept);
    return std::unexpected(layout ? std::string(kOverlap) : layout.error());
  }
  return ZipReader(archive, count, kept,
                   std::make_shared<const std::vector<std::string>>(std::move(layout->names)));
}

bool spans_overlap(std::vector<ZipEntrySpan> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const ZipEntrySpan& a, const ZipEntrySpan& b) { return a.start < b.start; });
  std::uint64_t reached = 0;
  for (const auto& span : spans) {
    if (span.start < reached) return true;
    reached = std::max(reached, span.end);
  }
  return false;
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
  return ZipReader(archive, count_, -1, names_);
}

ZipReader::ZipReader(ZipReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      count_(other.count_),
      fd_(std::exchange(other.fd_, -1)),
      names_(std::move(other.names_)) {}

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
  // libzip's own copy of the name has a NUL turned into a blank.
  if (names_ && index < names_->size()) {
    info.raw_name = (*names_)[index];
  } else {
    info.raw_name = stat.name != nullptr ? stat.name : "";
  }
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
