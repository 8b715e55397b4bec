// An in-memory credential entry for the session tests, whose operations can be made to fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "zuvevu/vault.h"

namespace diver::zuvevu_testing {

// One mutex guards the entry, the errors and the counters, so a test can inspect or change them
// while a client call uses the vault on another thread.
class MemoryVault final : public zuvevu::Vault {
 public:
  std::expected<std::optional<std::string>, std::string> read() override {
    std::lock_guard lock(mutex_);
    // Counted before the error check, so a refused read shows in reads() too; write() and remove()
    // count the same way.
    ++reads_;
    if (read_error_) return std::unexpected(*read_error_);
    return text_;
  }
  std::expected<void, std::string> write(const std::string& text) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (write_error_) return std::unexpected(*write_error_);
    text_ = text;
    return {};
  }
  std::expected<void, std::string> remove() override {
    std::lock_guard lock(mutex_);
    ++removes_;
    // No setter clears an error again: after fail_removes() each later removal fails and text_
    // keeps its value.
    if (remove_error_) return std::unexpected(*remove_error_);
    text_.reset();
    return {};
  }

  // Goes past the errors and the counters, so a test can plant or empty the entry without
  // disturbing what it counts later.
  void set_text(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::optional<std::string> text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void fail_reads(std::string error) {
    std::lock_guard lock(mutex_);
    read_error_ = std::move(error);
  }
  void fail_writes(std::string error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
  }
  void fail_removes(std::string error) {
    std::lock_guard lock(mutex_);
    remove_error_ = std::move(error);
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int removes() {
    std::lock_guard lock(mutex_);
    return removes_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> read_error_, write_error_, remove_error_;
  int reads_ = 0, writes_ = 0, removes_ = 0;
};

}  // namespace diver::zuvevu_testing
