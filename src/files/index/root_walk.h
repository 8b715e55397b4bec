// The walk of one index root: every entry below it, depth-first, each directory's entry before
// its contents, in the order the file system lists them. Links below the root are neither
// recorded nor followed (a linked root is walked, its own entry not recorded); excluded trees
// are skipped whole; an unreadable directory is a traversal error, logged and counted.
//
// Directories are listed on several threads at once (statx of every entry is most of a walk);
// the result is put together in walk order afterwards, so it does not depend on the threads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "files/watcher/index_writers.h"

namespace diver::files::index {

struct WalkResult {
  std::vector<watcher::IndexColumns> entries;  // walk order
  bool complete = true;
  std::size_t errors = 0;
};

// Blocking.
[[nodiscard]] WalkResult walk_index_root(const std::string& root);

}  // namespace diver::files::index
