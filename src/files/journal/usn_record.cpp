/*
 * Turns the raw bytes of one journal read answer into decoded records. UsnAnswer takes the leading
 * next USN off the answer and then steps through the rest, handing the remaining bytes to
 * parse_usn_record, which checks length, version and name bounds before it reads the fields they
 * cover. The outcome steers the walk: a decoded or refused record moves it on by that record's
 * length, an unusable one ends it. UsnAnswer holds only a view, so the answer buffer must outlive
 * it.
 */
#include "files/journal/usn_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace diver::files::journal {

namespace {

// Where the fields of each version lie. The fixed part ends where the name may begin.
struct Layout {
  std::size_t file;
  // Bytes per file reference, 8 or 16; read_id takes an upper half only for 16.
  std::size_t id_size;
  std::size_t parent;
  std::size_t usn;
  std::size_t timestamp;
  std::size_t reason;
  std::size_t source_info;
  std::size_t security_id;
  std::size_t attributes;
  std::size_t name_length;
  std::size_t name_offset;
  std::size_t fixed;
};

constexpr Layout kV2{8, 8, 16, 24, 32, 40, 44, 48, 52, 56, 58, 60};
// Both references grow from 8 to 16 bytes, so the parent moves by 8 and every field after it by
// 16: the USN from 24 to 40, the fixed end from 60 to 76.
constexpr Layout kV3{8, 16, 24, 40, 48, 56, 60, 64, 68, 72, 74, 76};

// The record length and the two version fields come first in every version.
constexpr std::size_t kCommonHeader = 8;

// Copies instead of casting the pointer, because a record's fields need not be aligned for T.
// Nothing is checked here: the caller must have made sure that offset + sizeof(T) lies inside the
// bytes. The value is taken in the host's byte order.
template <class T>
T read_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

FileId read_id(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size) {
  FileId id;
  // The low half comes first in the record, so an 8-byte reference and the start of a 16-byte one
  // are read alike.
  id.low = read_at<std::uint64_t>(bytes, offset);
  if (size == 16) id.high = read_at<std::uint64_t>(bytes, offset + 8);
  return id;
}

// Example: U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates are not filtered
// here; utf16le_to_utf8 replaces them beforehand.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// UTF-16LE to UTF-8; a surrogate without its partner becomes U+FFFD.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  // An odd last byte would be dropped by the division; parse_usn_record refuses such names before
  // they get here.
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const std::uint16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                             (static_cast<std::uint32_t>(low) - 0xDC00));
        // The low half is used up; without this step it would be met again as a lone surrogate and
        // add a U+FFFD.
        ++i;
        continue;
      }
    }
    // Only the lone unit is replaced; the one after it is looked at afresh in the next round.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

RecordStep unusable(std::string reason) {
  RecordStep step;
  step.outcome = RecordStep::Outcome::Unusable;
  step.reason = std::move(reason);
  return step;
}

// Call it only with a length already checked against the answer, since UsnAnswer::next() skips by
// it.
RecordStep refused(std::size_t length, std::string reason) {
  RecordStep step;
  step.outcome = RecordStep::Outcome::Refused;
  step.length = length;
  step.reason = std::move(reason);
  return step;
}

}  // namespace

RecordStep parse_usn_record(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kCommonHeader)
    return unusable(fmt::format("record header needs {} bytes, {} left in the answer",
                                kCommonHeader, bytes.size()));
  const auto length = read_at<std::uint32_t>(bytes, 0);
  if (length == 0) return unusable("record length is zero");
  // From here on a length is at least 8, so the two version fields can be read and each step over
  // a record moves forward.
  if (length < kCommonHeader)
    return unusable(fmt::format("record length {} is shorter than a record header", length));
  if (length > bytes.size())
    return unusable(
        fmt::format("record length {} runs past the answer ({} bytes left)", length, bytes.size()));

  const auto major = read_at<std::uint16_t>(bytes, 4);
  const auto minor = read_at<std::uint16_t>(bytes, 6);
  const Layout* layout = major == 2 ? &kV2 : major == 3 ? &kV3 : nullptr;
  if (!layout)
    return refused(length, fmt::format("unsupported record version {}.{}", major, minor));
  if (length < layout->fixed)
    return refused(length, fmt::format("record length {} is shorter than the version {} fields",
                                       length, major));
  // Narrowed to this record, so that the name cannot be taken from the bytes of the one that
  // follows.
  const auto record = bytes.first(length);
  const auto name_length = read_at<std::uint16_t>(record, layout->name_length);
  const auto name_offset = read_at<std::uint16_t>(record, layout->name_offset);
  if (name_offset < layout->fixed)
    return refused(length,
                   fmt::format("name offset {} lies inside the record's fields", name_offset));
  // Bytes after the name are allowed: in a record of 72 bytes, a name of 10 bytes at offset 60
  // ends at 70 and passes.
  if (std::size_t{name_offset} + name_length > length)
    return refused(length, fmt::format("name (offset {}, {} bytes) runs past the record ({} bytes)",
                                       name_offset, name_length, length));
  if (name_length == 0) return refused(length, "the record has no name");
  if (name_length % 2 != 0)
    return refused(length, fmt::format("name length {} is not whole UTF-16 units", name_length));

  RecordStep step;
  step.outcome = RecordStep::Outcome::Record;
  step.length = length;
  UsnRecord& r = step.record;
  r.major_version = major;
  r.minor_version = minor;
  r.file = read_id(record, layout->file, layout->id_size);
  r.parent = read_id(record, layout->parent, layout->id_size);
  r.usn = read_at<std::int64_t>(record, layout->usn);
  r.timestamp = read_at<std::int64_t>(record, layout->timestamp);
  r.reason = read_at<std::uint32_t>(record, layout->reason);
  r.source_info = read_at<std::uint32_t>(record, layout->source_info);
  r.security_id = read_at<std::uint32_t>(record, layout->security_id);
  r.attributes = read_at<std::uint32_t>(record, layout->attributes);
  // The half-filled step is dropped; the refusal still carries the length, so the walk goes on
  // behind this record.
  if (r.usn < 0) return refused(length, fmt::format("negative USN {}", r.usn));
  r.name = utf16le_to_utf8(record.subspan(name_offset, name_length));
  return step;
}

UsnAnswer::UsnAnswer(std::span<const std::uint8_t> answer) : bytes_(answer) {
  if (answer.size() < sizeof(std::int64_t)) {
    // Puts the offset at the end, so has_more() is false. An answer of exactly 8 bytes is complete
    // but has no records either.
    offset_ = bytes_.size();
    return;
  }
  next_usn_ = read_at<std::int64_t>(answer, 0);
  offset_ = sizeof(std::int64_t);
  complete_ = true;
}

RecordStep UsnAnswer::next() {
  if (!has_more()) return unusable("no record left in the answer");
  // Example: records of 72 and 80 bytes in an answer of 160 move the offset from 8 to 80 and then
  // to 160, where has_more() turns false.
  RecordStep step = parse_usn_record(bytes_.subspan(offset_));
  if (step.outcome == RecordStep::Outcome::Unusable)
    offset_ = bytes_.size();
  else
    offset_ += step.length;
  return step;
}

std::string file_id_decimal(const FileId& id) {
  // This also covers the zero reference, for which the loop below would give an empty text.
  if (id.high == 0) return std::to_string(id.low);
  // Long division of the 128 bits by 10, in 32-bit pieces.
  std::uint32_t parts[4] = {
      static_cast<std::uint32_t>(id.high >> 32), static_cast<std::uint32_t>(id.high),
      static_cast<std::uint32_t>(id.low >> 32), static_cast<std::uint32_t>(id.low)};
  std::string digits;
  while (std::any_of(std::begin(parts), std::end(parts), [](std::uint32_t p) { return p != 0; })) {
    std::uint64_t remainder = 0;
    for (std::uint32_t& part : parts) {
      // The remainder is at most 9, so the value stays below 10 * 2^32 and its quotient fits back
      // into 32 bits. Example: high 1, low 0 (2^64) leaves 6 in the first pass, the last digit of
      // 18446744073709551616.
      const std::uint64_t value = (remainder << 32) | part;
      part = static_cast<std::uint32_t>(value / 10);
      remainder = value % 10;
    }
    digits.push_back(static_cast<char>('0' + remainder));
  }
  // The division yields the lowest digit first.
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace diver::files::journal
