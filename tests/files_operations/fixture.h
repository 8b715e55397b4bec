// What the file-operation tests share besides the test home: work folders on another volume
// (/dev/shm) where the machine has one, a trash that really moves items away, and snapshots
// of trees to compare before and after an operation.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/trash.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::testing {

// A folder on another volume than the test home, if the machine has one.
std::optional<std::filesystem::path> other_volume();
// Where the long fault loops run: a memory file system when there is one (its flushes cost
// nothing), else the test home.
std::filesystem::path scratch_volume();

// Every entry below `root` by its relative path: "d" for a folder, "l:<target>" for a link,
// "f<mode>:<size>/<hash>" for a file, "o" for anything else. Nothing (an empty map) when `root` is
// missing.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& root);

// The staging items anywhere below `root`.
std::vector<std::filesystem::path> staging_items(const std::filesystem::path& root);

// A small tree: two files, a folder with a file and a link to a sibling.
void make_sample_tree(const std::filesystem::path& root);

// A trash that moves each item into its own folder (across volumes by copy and removal), or
// refuses with a set text.
class FolderTrash final : public platform::Trash {
 public:
  explicit FolderTrash(std::filesystem::path folder);
  std::vector<platform::TrashOutcome> move_to_trash(
      std::span<const std::filesystem::path> items) override;
  void refuse(std::optional<std::string> text);
  // Snapshots of what it received, in order.
  std::vector<Snapshot> received() const;
  std::vector<std::filesystem::path> handed() const;

 private:
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
  std::vector<std::filesystem::path> handed_;
  int next_ = 0;
};

}  // namespace diver::testing
