// Reading a ZIP archive through libzip: its central directory as entries, and the data of one
// entry as a stream that refuses to run past the declared size and checks the CRC-32 at its
// end. Failures are the texts the extraction answers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/fs.h"

namespace diver::files {

struct ZipEntryInfo {
  std::string raw_name;  // the name's bytes as stored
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
  ZipReader(void* archive, std::uint64_t count, int fd) : archive_(archive), count_(count), fd_(fd) {}
  void* archive_;
  std::uint64_t count_;
  int fd_;  // our own copy of the archive's descriptor; -1 for another()'s readers
};

}  // namespace diver::files
