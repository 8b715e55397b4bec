// A journal device for tests: volumes answer what the test configured, per drive letter.
#pragma once

#include <map>
#include <mutex>

#include "platform/journal_device.h"

namespace diver::platform {

class FakeJournalDevice final : public JournalDevice {
 public:
  struct Volume {
    std::expected<UsnJournalData, std::string> journal = UsnJournalData{};
    std::vector<std::uint8_t> records;
  };

  // A letter without a volume fails to open with `open_error`.
  void set_volume(char letter, Volume volume) {
    std::lock_guard lock(mutex_);
    volumes_[letter] = std::move(volume);
  }
  void set_open_error(std::string error) {
    std::lock_guard lock(mutex_);
    open_error_ = std::move(error);
  }
  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }

  std::expected<std::unique_ptr<JournalVolume>, std::string> open_volume(char letter) override {
    std::lock_guard lock(mutex_);
    ++opens_;
    auto found = volumes_.find(letter);
    if (found == volumes_.end()) return std::unexpected(open_error_);
    return std::make_unique<FakeVolume>(found->second);
  }

 private:
  class FakeVolume final : public JournalVolume {
   public:
    explicit FakeVolume(Volume volume) : volume_(std::move(volume)) {}
    std::expected<UsnJournalData, std::string> query(CreateJournal) override {
      return volume_.journal;
    }
    std::expected<std::vector<std::uint8_t>, std::string> read(std::uint64_t,
                                                               std::int64_t) override {
      return volume_.records;
    }

   private:
    Volume volume_;
  };

  mutable std::mutex mutex_;
  std::map<char, Volume> volumes_;
  std::string open_error_ = "Access denied: Administrator privileges required.";
  int opens_ = 0;
};

}  // namespace diver::platform
