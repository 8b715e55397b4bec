// The change journal's records as the volume hands them out: USN_RECORD_V2 (64-bit file
// references) and USN_RECORD_V3 (128-bit), decoded from raw answer bytes. Every length field is
// checked against the bytes that are really there; a record that does not hold together is
// refused with the reason, and nothing is ever read past the answer.
//
// Kept free of the other modules' headers so that the fuzz target builds it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/journal_device_types.h"

namespace diver::files::journal {

using platform::FileId;

inline constexpr std::uint32_t kReasonFileDelete = 0x00000200;
inline constexpr std::uint32_t kReasonRenameOldName = 0x00001000;
inline constexpr std::uint32_t kReasonRenameNewName = 0x00002000;
inline constexpr std::uint32_t kReasonClose = 0x80000000;
inline constexpr std::uint32_t kAttributeDirectory = 0x00000010;

struct UsnRecord {
  std::uint16_t major_version = 0;
  std::uint16_t minor_version = 0;
  FileId file;
  FileId parent;
  std::int64_t usn = 0;
  std::int64_t timestamp = 0;
  std::uint32_t reason = 0;
  std::uint32_t source_info = 0;
  std::uint32_t security_id = 0;
  std::uint32_t attributes = 0;
  // The name in UTF-8; UTF-16 that does not pair up becomes U+FFFD.
  std::string name;
};

// One step through an answer's records.
struct RecordStep {
  enum class Outcome {
    Record,    // `record` holds the decoded record
    Refused,   // the record's length holds, its contents do not: skip `length` bytes
    Unusable,  // the length itself is broken: nothing after it in this answer can be found
  };
  Outcome outcome = Outcome::Unusable;
  UsnRecord record;
  std::string reason;      // why it was refused
  std::size_t length = 0;  // bytes the record takes (Record and Refused)
};

// Decodes the record at the start of `bytes` (which runs to the end of the answer).
[[nodiscard]] RecordStep parse_usn_record(std::span<const std::uint8_t> bytes);

// The records of one read answer: 8 bytes with the next USN to ask for, then records.
class UsnAnswer {
 public:
  explicit UsnAnswer(std::span<const std::uint8_t> answer);
  // False when the answer is too short to name its next USN (`next()` then gives nothing).
  bool complete() const { return complete_; }
  std::int64_t next_usn() const { return next_usn_; }
  // True while records remain.
  bool has_more() const { return offset_ < bytes_.size(); }
  // The next step; after an Unusable step nothing remains.
  RecordStep next();

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  std::int64_t next_usn_ = 0;
  bool complete_ = false;
};

// The file reference in decimal (the 128 bits as one number).
[[nodiscard]] std::string file_id_decimal(const FileId& id);

}  // namespace diver::files::journal
