// What a volume's journal reader is started with, and how it waits between its polls: the
// pacing is injected, so tests step the reader without waiting, and the default pause ends at
// once when the index state goes away with the application.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace diver::shell {
class AppCore;
}

namespace diver::files::journal {

struct ReaderInputs {
  // Held weakly: the reader must not keep the application alive.
  std::weak_ptr<shell::AppCore> app;
  std::string source_key;                    // "ntfs-usn:C"
  std::optional<std::string> stored_cursor;  // as read at registration
  char drive_letter = 0;
};

class ReaderPacing {
 public:
  virtual ~ReaderPacing() = default;
  // Waits `pause` before the next poll; false when the reader is to end instead.
  virtual bool pause(std::chrono::milliseconds pause) = 0;
};

// Pauses on the system clock until stop is requested; from then on every pause ends at once.
class StopSignal final : public ReaderPacing {
 public:
  void request() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
  }
  bool pause(std::chrono::milliseconds pause) override {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, pause, [&] { return stopped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

}  // namespace diver::files::journal
