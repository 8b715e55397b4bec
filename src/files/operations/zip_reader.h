// Reading a ZIP archive through libzip: its central directory as entries, and the data of one
// entry as a stream that refuses to run past the declared size and checks the CRC-32 at its
// end. The central directory is also read here byte for byte, for the names as stored (libzip
// turns a NUL in a name into a blank) and for where each entry's bytes lie: an archive whose
// entries share or overlap their bytes is refused. Failures are the texts the extraction
// answers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace diver::files {

struct ZipEntryInfo {
  std::string raw_name;    // the name's bytes as stored
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint16_t method = 0;
  bool encrypted = false;
  std::uint8_t host_system = 0;
  std::uint32_t external_attributes = 0;
};

class ZipEntryStream {
 public:
  ZipEntryStream(void* file, std::uint64_t declared) : file_(file), declared_(declared) {}
  ~ZipEntryStream();
  ZipEntryStream(ZipEntryStream&& other) noexcept;
  ZipEntryStream(const ZipEntryStream&) = delete;
  ZipEntryStream& operator=(const ZipEntryStream&) = delete;
  ZipEntryStream& operator=(ZipEntryStream&&) = delete;

  // Up to `into.size()` bytes; 0 at the end of the data.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<std::byte> into);
  // After the declared size was read: the data must end there and its checksum hold.
  [[nodiscard]] std::expected<void, std::string> finish();

 private:
  void* file_;
  std::uint64_t declared_;
  std::uint64_t position_ = 0;
};

class ZipReader {
 public:
  // Opens the archive through `fs` and reads its central directory.
  [[nodiscard]] static std::expected<ZipReader, std::string> open(platform::FileSystem& fs,
                                                                  const std::string& path);
  ZipReader(ZipReader&&) noexcept;
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ZipReader& operator=(ZipReader&&) = delete;

  // Another reader of the same archive file (not reopened by path), for reading entries on
  // another thread; the consistency of its records was checked when this one was opened.
  [[nodiscard]] std::expected<ZipReader, std::string> another(platform::FileSystem& fs) const;

  std::uint64_t entry_count() const { return count_; }
  [[nodiscard]] std::expected<ZipEntryInfo, std::string> entry(std::uint64_t index) const;
  [[nodiscard]] std::expected<ZipEntryStream, std::string> open(std::uint64_t index) const;

 private:
  ZipReader(void* archive, std::uint64_t count, int fd,
            std::shared_ptr<const std::vector<std::string>> names)
      : archive_(archive), count_(count), fd_(fd), names_(std::move(names)) {}
  void* archive_;
  std::uint64_t count_;
  int fd_;  // our own copy of the archive's descriptor; -1 for another()'s readers
  std::shared_ptr<const std::vector<std::string>> names_;  // as stored, in central order
};

// Where one entry's bytes lie in the archive: its local header up to the end of its data.
struct ZipEntrySpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Whether any two spans share a byte.
bool spans_overlap(std::vector<ZipEntrySpan> spans);

}  // namespace diver::files
