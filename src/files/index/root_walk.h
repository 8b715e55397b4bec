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
#include <string>
#include <string_view>
#include <vector>

#include "files/watcher/index_writers.h"

namespace diver::files::index {

// One walked entry. The texts point into the walk's own storage (`WalkResult::texts`): a walk
// of a large root builds no string per entry.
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

struct WalkResult {
  std::vector<WalkedEntry> entries;  // walk order
  bool complete = true;
  std::size_t errors = 0;
  std::vector<std::unique_ptr<TextStore>> texts;  // what `entries` point into
};

// Blocking.
[[nodiscard]] WalkResult walk_index_root(const std::string& root);

}  // namespace diver::files::index
