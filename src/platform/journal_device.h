// The NTFS change journal of a volume, reached through one small interface. Volumes are named
// by drive letter; this machine has none, so its backend answers "unavailable" for every volume
// and the index roots run on the directory watcher. Tests use the fake beside this header.
//
// The calls stand for the volume's documented requests: the journal query, the journal read
// (raw answers, parsed by the reader), opening an item by its file reference and asking the
// opened item for its name. No call creates a journal.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/journal_device_types.h"

namespace diver::platform {

struct UsnJournalData {
  std::uint64_t journal_id = 0;
  std::int64_t first_usn = 0;
  std::int64_t next_usn = 0;
  std::int64_t lowest_valid_usn = 0;
  std::int64_t max_usn = 0;
  std::uint64_t maximum_size = 0;
  std::uint64_t allocation_delta = 0;
};

enum class CreateJournal { No, Yes };

// The values of one journal read request (READ_USN_JOURNAL_DATA).
struct ReadJournalRequest {
  std::int64_t start_usn = 0;
  std::uint32_t reason_mask = 0xFFFFFFFF;
  std::uint32_t return_only_on_close = 0;
  std::uint64_t timeout = 0;
  std::uint64_t bytes_to_wait_for = 0;
  std::uint64_t journal_id = 0;
  std::uint16_t min_major_version = 2;
  std::uint16_t max_major_version = 3;
  std::size_t buffer_size = 65536;
};

// Why a read gave no answer: the journal holds nothing from the start USN on (its end), or the
// request failed ("IO error: …", "Windows API error: …").
struct ReadFailure {
  enum class Kind { EndOfJournal, Failed };
  Kind kind = Kind::Failed;
  std::string text;
};

// An item opened by its file reference.
class JournalItem {
 public:
  virtual ~JournalItem() = default;
  // The item's path inside its volume as the file system names it ("\Data\x.txt"), UTF-8.
  [[nodiscard]] virtual std::expected<std::string, std::string> name() = 0;
};

class JournalVolume {
 public:
  virtual ~JournalVolume() = default;
  [[nodiscard]] virtual std::expected<UsnJournalData, std::string> query(CreateJournal create) = 0;
  // One answer of at most `request.buffer_size` bytes: the next USN to ask for (8 bytes), then
  // raw USN records from `request.start_usn` on.
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, ReadFailure> read(
      const ReadJournalRequest& request) = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<JournalItem>, std::string> open_by_id(
      const FileId& id) = 0;
};

class JournalDevice {
 public:
  virtual ~JournalDevice() = default;
  // Errors are "Access denied: Administrator privileges required.", "Invalid mount point: …",
  // "IO error: …", "Windows API error: …" or "Other error: …".
  [[nodiscard]] virtual std::expected<std::unique_ptr<JournalVolume>, std::string> open_volume(
      char drive_letter) = 0;
};

inline constexpr std::string_view kJournalUnavailable = "Other error: unavailable";

// The system's device: here always kJournalUnavailable.
JournalDevice& system_journal_device();
// The device in use: the system's unless a test installed another (nullptr: back).
JournalDevice& journal_device();
void set_journal_device_for_testing(JournalDevice* device);

}  // namespace diver::platform
