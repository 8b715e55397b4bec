// The walk of one index root: every entry below it, depth-first, each directory's entry before
// its contents, in the order the file system lists them. Links below the root are neither
// recorded nor followed (a linked root is walked, its own entry not recorded); excluded trees
// are skipped whole; an unreadable directory is a traversal error, logged and counted.
//
// Directories are listed on several threads at once (statx of every entry is most of a walk);
// the result is put together in walk order afterwards, so it does not depend on the threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "files/watcher/index_writers.h"

namespace diver::files::index {

// One walked entry. The texts point into the walk's own storage (`WalkResult::storage`): a
// walk of a large root builds no string per entry.
struct WalkedEntry {
  std::string_view path;
  std::string_view name;
  std::int64_t size = 0;
  std::int64_t last_modified = 0;
  bool is_directory = false;
  std::int64_t added_at = 0;

  [[nodiscard]] watcher::IndexColumns columns() const {
    return {std::string(path), std::string(name), size, last_modified, is_directory, added_at};
  }
};

// Texts appended in blocks that never move, so views into them stay valid.
class TextStore {
 public:
  std::string_view append(std::string_view a, std::string_view b = {}, std::string_view c = {});

 private:
  // Blocks grow from the first to the largest size, so a small walk takes little.
  static constexpr std::size_t kFirstBlockSize = 16 << 10;
  static constexpr std::size_t kLargestBlockSize = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t size_ = 0;
};

// The walked entries in walk order. They stay where the walk's threads put them; this is their
// order only, so a large walk does not copy every entry into fresh memory once more.
class WalkedEntries {
 public:
  class iterator {
   public:
    using value_type = WalkedEntry;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const WalkedEntry* const* at) : at_(at) {}
    const WalkedEntry& operator*() const { return **at_; }
    const WalkedEntry* operator->() const { return *at_; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) { return iterator(at_++); }
    bool operator==(const iterator&) const = default;

   private:
    const WalkedEntry* const* at_ = nullptr;
  };

  [[nodiscard]] std::size_t size() const { return order_.size(); }
  [[nodiscard]] bool empty() const { return order_.empty(); }
  const WalkedEntry& operator[](std::size_t k) const { return *order_[k]; }
  iterator begin() const { return iterator(order_.data()); }
  iterator end() const { return iterator(order_.data() + order_.size()); }

  void reserve(std::size_t size) { order_.reserve(size); }
  // `entry` must live as long as the walk's storage.
  void push_back(const WalkedEntry* entry) { order_.push_back(entry); }

 private:
  std::vector<const WalkedEntry*> order_;
};

// What the entries and their texts live in.
struct WalkStorage;

struct WalkResult {
  WalkResult();
  WalkResult(WalkResult&&) noexcept;
  WalkResult& operator=(WalkResult&&) noexcept;
  ~WalkResult();

  WalkedEntries entries;  // walk order
  // False when a folder listed a name twice (it changed while it was listed): then two entries
  // have the same path.
  bool unique_paths = true;
  bool complete = true;
  // The program's end came before the walk was over: the entries are only some of the tree.
  bool stopped = false;
  std::size_t errors = 0;
  std::unique_ptr<WalkStorage> storage;  // what `entries` point into
};

// Blocking. When `stop` is requested no further folder is listed and the walk ends stopped.
[[nodiscard]] WalkResult walk_index_root(const std::string& root, std::stop_token stop = {});

}  // namespace diver::files::index
