/*
 * Builds ZIP archives byte by byte in a string and writes each to disk in one go, with headers
 * that may disagree with the data they describe. The little-endian put helpers append every
 * numeric field, and the CRC routine fills the checksums. One writer lays out entries as the
 * caller describes them, with overridden checksums or sizes and with several directory records
 * over one stored body; the other nests each member's data around all later members. Both must
 * place the local entries first, because the central directory repeats their offsets.
 */
#include "zip_writer.h"

#include <fstream>
#include <stdexcept>

namespace diver::testing {
namespace {

// Only the low 16 bits are kept, so callers may pass wider values. Low byte first: 0x0102 becomes
// 02 01.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Wraps the data in uncompressed deflate blocks, each with a flag byte, a length and its
// complement. 70,000 bytes become blocks of 65,535 and 4,465, or 70,010 bytes with headers.
std::string stored_deflate(const std::string& data) {
  std::string out;
  std::size_t pos = 0;
  // The body runs once even for empty data, since a deflate stream needs a final block: 01 00 00
  // ff ff.
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
    const bool last = pos + n == data.size();
    out.push_back(last ? 1 : 0);
    put16(out, static_cast<std::uint32_t>(n));
    put16(out, static_cast<std::uint32_t>(~n & 0xffff));
    out.append(data, pos, n);
    pos += n;
  } while (pos < data.size());
  return out;
}

}  // namespace

std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, which applies the
    // polynomial without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void write_raw_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries) {
  std::string out;
  struct Placed {
    std::uint64_t offset;
    std::uint32_t compressed;
  };
  std::vector<Placed> placed;
  for (const auto& e : entries) {
    if (e.data_of) {
      // One element is pushed per entry, so indexes match those of the entries. An entry may
      // therefore refer only to an earlier one; at() throws for a later index.
      placed.push_back(placed.at(*e.data_of));
      continue;
    }
    const std::string body = e.method == 8 ? stored_deflate(e.data) : e.data;
    placed.push_back({out.size(), static_cast<std::uint32_t>(body.size())});
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, e.crc.value_or(crc32_of(e.data)));
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, static_cast<std::uint32_t>(e.declared_size.value_or(e.data.size())));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += body;
  }
  const std::uint64_t directory = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // This goes back a single step, so data_of should name an entry that carries its own data.
    // Name, flags, method and checksum then come from that entry, while host system, attributes
    // and declared size stay the alias's own.
    const auto& own = e.data_of ? entries.at(*e.data_of) : e;
    put32(out, 0x02014b50);
    put16(out, (static_cast<std::uint32_t>(e.host_system) << 8) | 20);
    put16(out, 20);
    put16(out, own.flags);
    put16(out, own.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, own.crc.value_or(crc32_of(own.data)));
    put32(out, placed[i].compressed);
    put32(out, static_cast<std::uint32_t>(e.declared_size.value_or(own.data.size())));
    put16(out, static_cast<std::uint32_t>(own.name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, e.external_attributes);
    put32(out, static_cast<std::uint32_t>(placed[i].offset));
    out += own.name;
  }
  const std::uint64_t end = out.size();
  // 65,535 entries still use the classic record alone; 65,536 add the ZIP64 record and its
  // locator.
  const bool zip64 = entries.size() > 0xffff;
  if (zip64) {
    put32(out, 0x06064b50);
    // The size leaves out the signature and this field itself: 2+2+4+4 plus four 8-byte values.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, end - directory);
    put64(out, directory);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end);
    put32(out, 1);
  }
  const std::uint32_t count = zip64 ? 0xffff : static_cast<std::uint32_t>(entries.size());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<std::uint32_t>(end - directory));
  put32(out, static_cast<std::uint32_t>(directory));
  put16(out, 0);
  std::ofstream file(path, std::ios::binary);
  file << out;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void write_overlapping_zip(const std::filesystem::path& path, std::size_t count,
                           const std::string& kernel) {
  struct Member {
    std::string name;
    std::uint32_t crc;
    std::uint32_t size;
    std::uint64_t offset = 0;
  };
  std::vector<Member> members(count);
  std::string data = kernel;
  // Runs from last to first because a member's data is everything after its header, later headers
  // included. With three members and a 10-byte kernel, f2 has 10 bytes, f1 42 and f0 74.
  for (std::size_t i = count; i-- > 0;) {
    Member& m = members[i];
    m.name = "f" + std::to_string(i);
    m.crc = crc32_of(data);
    m.size = static_cast<std::uint32_t>(data.size());
    std::string header;
    put32(header, 0x04034b50);
    put16(header, 20);
    put16(header, 0);
    put16(header, 0);
    put16(header, 0);
    put16(header, 0x21);
    put32(header, m.crc);
    put32(header, m.size);
    put32(header, m.size);
    put16(header, static_cast<std::uint32_t>(m.name.size()));
    put16(header, 0);
    header += m.name;
    data = header + data;
  }
  std::uint64_t offset = 0;
  for (auto& m : members) {
    m.offset = offset;
    // A local header is 30 fixed bytes plus the name, so f0, f1 and f2 start at 0, 32 and 64.
    offset += 30 + m.name.size();
  }
  std::string out = data;
  const std::uint64_t directory = out.size();
  for (const auto& m : members) {
    put32(out, 0x02014b50);
    put16(out, (3u << 8) | 20);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, m.crc);
    put32(out, m.size);
    put32(out, m.size);
    put16(out, static_cast<std::uint32_t>(m.name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // The Unix mode, a regular file with rw-r--r--, sits in the upper 16 bits, matching host
    // system 3 above.
    put32(out, 0100644u << 16);
    put32(out, static_cast<std::uint32_t>(m.offset));
    out += m.name;
  }
  const std::uint64_t end = out.size();
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(count));
  put16(out, static_cast<std::uint32_t>(count));
  put32(out, static_cast<std::uint32_t>(end - directory));
  put32(out, static_cast<std::uint32_t>(directory));
  put16(out, 0);
  std::ofstream file(path, std::ios::binary);
  file << out;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace diver::testing
