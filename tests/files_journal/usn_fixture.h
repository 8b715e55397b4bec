// Writes change-journal records as the volume hands them out (USN_RECORD_V2 and V3, little
// endian, 8-byte aligned), with every length field open to a test that wants it wrong; and a
// disk of Windows path texts for the index's metadata reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/index/file_system.h"
#include "platform/journal_device_types.h"
#include "shell/thread.h"

namespace diver::files::testing {

struct RecordFields {
  std::uint16_t major = 2;
  std::uint16_t minor = 0;
  platform::FileId file;
  platform::FileId parent;
  std::int64_t usn = 0;
  std::uint32_t reason = 0;
  std::uint32_t attributes = 0;
  std::u16string name;
  // Set to write a field wrong; the bytes written stay those of the well-formed record.
  std::optional<std::uint32_t> length;
  std::optional<std::uint16_t> name_offset;
  std::optional<std::uint16_t> name_length;
};

inline std::u16string utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

inline std::vector<std::uint8_t> encode(const RecordFields& fields) {
  const bool v3 = fields.major == 3;
  const std::size_t fixed = v3 ? 76 : 60;
  const std::size_t name_bytes = fields.name.size() * 2;
  const std::size_t total = (fixed + name_bytes + 7) / 8 * 8;
  std::vector<std::uint8_t> out(total, 0);
  auto put = [&](std::size_t at, auto value) {
    std::memcpy(out.data() + at, &value, sizeof value);
  };
  put(0, fields.length.value_or(static_cast<std::uint32_t>(total)));
  put(4, fields.major);
  put(6, fields.minor);
  std::size_t at = 8;
  for (const platform::FileId& id : {fields.file, fields.parent}) {
    put(at, id.low);
    if (v3) put(at + 8, id.high);
    at += v3 ? 16 : 8;
  }
  put(at, fields.usn);
  put(at + 8, std::int64_t{0x01DA000000000000});
  put(at + 16, fields.reason);
  put(at + 20, std::uint32_t{0});
  put(at + 24, std::uint32_t{0});
  put(at + 28, fields.attributes);
  put(at + 32, fields.name_length.value_or(static_cast<std::uint16_t>(name_bytes)));
  put(at + 34, fields.name_offset.value_or(static_cast<std::uint16_t>(fixed)));
  for (std::size_t i = 0; i < fields.name.size(); ++i) put(fixed + 2 * i, fields.name[i]);
  return out;
}

// An answer of a journal read: the next USN, then the records.
inline std::vector<std::uint8_t> answer(std::int64_t next_usn,
                                        const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<std::uint8_t> out(8);
  std::memcpy(out.data(), &next_usn, 8);
  for (const auto& record : records) out.insert(out.end(), record.begin(), record.end());
  return out;
}

// Items by their exact path text; a folder lists the items whose text continues after it with
// one "\" or "/" and a name. Notes which thread read each path's metadata. Paths of this
// machine ("/tmp/…") go to its real file system.
class FakeDisk final : public index::FileSystem {
 public:
  FakeDisk() { index::set_file_system_for_testing(this); }
  ~FakeDisk() override { index::set_file_system_for_testing(nullptr); }

  void put(const std::string& path, std::int64_t size,
           index::FileKind kind = index::FileKind::File) {
    std::lock_guard lock(mutex_);
    items_[path] = index::FileMetadata{kind, size, 1700000000, 1700000000};
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    items_.erase(path);
  }
  std::string reader_of(const std::string& path) {
    std::lock_guard lock(mutex_);
    return readers_[path];
  }

  std::expected<index::FileMetadata, std::string> metadata(const std::filesystem::path& path,
                                                           index::FollowLinks follow) override {
    if (path.string().starts_with("/")) return index::system_file_system().metadata(path, follow);
    std::lock_guard lock(mutex_);
    readers_[path.string()] = shell::current_thread_name();
    auto found = items_.find(path.string());
    if (found == items_.end()) return std::unexpected(path.string() + ": not found");
    return found->second;
  }
  std::expected<std::vector<index::DirectoryEntry>, std::string> read_directory(
      const std::filesystem::path& path) override {
    if (path.string().starts_with("/")) return index::system_file_system().read_directory(path);
    std::lock_guard lock(mutex_);
    const std::string folder = path.string();
    std::vector<index::DirectoryEntry> entries;
    for (const auto& [item, metadata] : items_) {
      if (item.size() <= folder.size() + 1 || !item.starts_with(folder)) continue;
      const char separator = item[folder.size()];
      const std::string name = item.substr(folder.size() + 1);
      if ((separator == '\\' || separator == '/') && name.find_first_of("\\/") == std::string::npos)
        entries.push_back({name, metadata});
    }
    return entries;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, index::FileMetadata> items_;
  std::map<std::string, std::string> readers_;
};

}  // namespace diver::files::testing
