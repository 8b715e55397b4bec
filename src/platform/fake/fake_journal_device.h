// A journal device for tests: volumes answer what the test configured, per drive letter. Each
// volume's journal is shared with the test, which appends records (raw bytes under their USN),
// names items by file reference and replaces the journal while a reader runs. Reads answer as
// the file system does: the next USN, then whole records from the start USN on, as many as fit.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/journal_device.h"

namespace diver::platform {

class FakeJournal {
 public:
  void set_journal(std::expected<UsnJournalData, std::string> journal) {
    std::lock_guard lock(mutex_);
    journal_ = std::move(journal);
  }
  // Adds a record under `usn`; the journal's next USN moves past it.
  void append(std::int64_t usn, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (journal_)
      journal_->next_usn =
          std::max(journal_->next_usn, usn + static_cast<std::int64_t>(bytes.size()));
    entries_.push_back({usn, std::move(bytes)});
  }
  // The next read answers this instead of the records (for answers no file system would give).
  void script_answer(std::expected<std::vector<std::uint8_t>, ReadFailure> answer) {
    std::lock_guard lock(mutex_);
    scripted_.push_back(std::move(answer));
  }
  // The `n`th query from now on (1: the next) fails with `error`; the journal stays.
  void fail_query(int n, std::string error) {
    std::lock_guard lock(mutex_);
    failing_query_ = queries_ + n;
    query_error_ = std::move(error);
  }
  void set_item(const FileId& id, std::string volume_path) {
    std::lock_guard lock(mutex_);
    items_[id] = std::move(volume_path);
  }
  void remove_item(const FileId& id) {
    std::lock_guard lock(mutex_);
    items_.erase(id);
  }
  // The queries that asked for a journal to be created (none should).
  int creating_queries() const {
    std::lock_guard lock(mutex_);
    return creating_queries_;
  }
  int queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }
  std::vector<ReadJournalRequest> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int opens_by_id() const {
    std::lock_guard lock(mutex_);
    return opens_by_id_;
  }

  std::expected<UsnJournalData, std::string> query(CreateJournal create) {
    std::lock_guard lock(mutex_);
    ++queries_;
    if (create == CreateJournal::Yes) ++creating_queries_;
    if (queries_ == failing_query_) return std::unexpected(query_error_);
    return journal_;
  }

  std::expected<std::vector<std::uint8_t>, ReadFailure> read(const ReadJournalRequest& request) {
    std::lock_guard lock(mutex_);
    reads_.push_back(request);
    if (!scripted_.empty()) {
      auto answer = std::move(scripted_.front());
      scripted_.pop_front();
      return answer;
    }
    if (!journal_)
      return std::unexpected(
          ReadFailure{ReadFailure::Kind::Failed, "Windows API error: the journal is not active"});
    if (request.journal_id != journal_->journal_id)
      return std::unexpected(
          ReadFailure{ReadFailure::Kind::Failed, "Windows API error: the journal id differs"});
    if (request.start_usn < journal_->first_usn)
      return std::unexpected(
          ReadFailure{ReadFailure::Kind::Failed, "Windows API error: journal entry deleted"});
    if (request.start_usn >= journal_->next_usn)
      return std::unexpected(ReadFailure{ReadFailure::Kind::EndOfJournal, "end of journal"});
    std::vector<std::uint8_t> answer(8);
    std::int64_t next = journal_->next_usn;
    for (const Entry& entry : entries_) {
      if (entry.usn < request.start_usn) continue;
      if (answer.size() + entry.bytes.size() > request.buffer_size) {
        next = entry.usn;
        break;
      }
      answer.insert(answer.end(), entry.bytes.begin(), entry.bytes.end());
    }
    std::memcpy(answer.data(), &next, sizeof next);
    return answer;
  }

  std::expected<std::unique_ptr<JournalItem>, std::string> open_by_id(const FileId& id) {
    std::lock_guard lock(mutex_);
    ++opens_by_id_;
    auto found = items_.find(id);
    if (found == items_.end())
      return std::unexpected(std::string("Windows API error: the item cannot be opened"));
    return std::make_unique<Item>(found->second);
  }

 private:
  struct Entry {
    std::int64_t usn;
    std::vector<std::uint8_t> bytes;
  };
  class Item final : public JournalItem {
   public:
    explicit Item(std::string name) : name_(std::move(name)) {}
    std::expected<std::string, std::string> name() override { return name_; }

   private:
    std::string name_;
  };

  mutable std::mutex mutex_;
  std::expected<UsnJournalData, std::string> journal_ = UsnJournalData{};
  std::vector<Entry> entries_;
  std::deque<std::expected<std::vector<std::uint8_t>, ReadFailure>> scripted_;
  std::map<FileId, std::string> items_;
  int queries_ = 0;
  int failing_query_ = -1;
  std::string query_error_;
  int creating_queries_ = 0;
  int opens_by_id_ = 0;
  std::vector<ReadJournalRequest> reads_;
};

class FakeJournalDevice final : public JournalDevice {
 public:
  struct Volume {
    std::expected<UsnJournalData, std::string> journal = UsnJournalData{};
  };

  // A letter without a volume fails to open with `open_error`.
  void set_volume(char letter, Volume volume) {
    auto journal = std::make_shared<FakeJournal>();
    journal->set_journal(std::move(volume.journal));
    std::lock_guard lock(mutex_);
    volumes_[letter] = std::move(journal);
  }
  // The journal of `letter` (a volume with an empty journal when there was none).
  std::shared_ptr<FakeJournal> journal(char letter) {
    std::lock_guard lock(mutex_);
    auto& journal = volumes_[letter];
    if (!journal) journal = std::make_shared<FakeJournal>();
    return journal;
  }
  void remove_volume(char letter) {
    std::lock_guard lock(mutex_);
    volumes_.erase(letter);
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
    explicit FakeVolume(std::shared_ptr<FakeJournal> journal) : journal_(std::move(journal)) {}
    std::expected<UsnJournalData, std::string> query(CreateJournal create) override {
      return journal_->query(create);
    }
    std::expected<std::vector<std::uint8_t>, ReadFailure> read(
        const ReadJournalRequest& request) override {
      return journal_->read(request);
    }
    std::expected<std::unique_ptr<JournalItem>, std::string> open_by_id(const FileId& id) override {
      return journal_->open_by_id(id);
    }

   private:
    std::shared_ptr<FakeJournal> journal_;
  };

  mutable std::mutex mutex_;
  std::map<char, std::shared_ptr<FakeJournal>> volumes_;
  std::string open_error_ = "Access denied: Administrator privileges required.";
  int opens_ = 0;
};

}  // namespace diver::platform
