// A small ZIP writer for tests that builds archives no honest tool would make: lying sizes and
// checksums, links, encryption flags, foreign methods, shared data and very many entries. Data
// is kept as given; method 8 entries wrap it in stored deflate blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace diver::testing {

struct RawEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::uint8_t host_system = 3;
  std::uint32_t external_attributes = 0100644u << 16;
  std::optional<std::uint32_t> crc;            // the data's CRC-32 when none
  std::optional<std::uint64_t> declared_size;  // the data's size when none
  std::optional<std::size_t> data_of;  // share the local header and data of an earlier entry
};

// Writes the archive, with ZIP64 end records when there are more than 65,535 entries.
void write_raw_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries);

// The overlapping-entries bomb: `count` stored entries, each with its own local header that
// matches its central record, where every entry's data is the next entry's local header and
// data, down to `kernel`. Each entry is well-formed alone; together they write far more than
// the archive holds.
void write_overlapping_zip(const std::filesystem::path& path, std::size_t count,
                           const std::string& kernel);

std::uint32_t crc32_of(const std::string& data);

}  // namespace diver::testing
