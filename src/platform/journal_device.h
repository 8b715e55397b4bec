// The NTFS change journal of a volume, reached through one small interface. Volumes are named
// by drive letter; this machine has none, so its backend answers "unavailable" for every volume
// and the index roots run on the directory watcher. Tests use the fake beside this header.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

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

class JournalVolume {
 public:
  virtual ~JournalVolume() = default;
  [[nodiscard]] virtual std::expected<UsnJournalData, std::string> query(CreateJournal create) = 0;
  // Raw USN records from `start_usn` on (the reader parses them).
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, std::string> read(
      std::uint64_t journal_id, std::int64_t start_usn) = 0;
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
