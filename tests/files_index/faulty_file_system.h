// The system's file system with faults: folders that cannot be listed, and a hook that runs
// while a folder is listed (a watcher writing in the middle of a walk).
#pragma once

#include <functional>
#include <set>
#include <string>

#include "files/index/file_system.h"

namespace diver::files::testing {

class FaultyFileSystem final : public index::FileSystem {
 public:
  FaultyFileSystem() { index::set_file_system_for_testing(this); }
  ~FaultyFileSystem() override { index::set_file_system_for_testing(nullptr); }

  std::set<std::string> unreadable;
  std::function<void(const std::string&)> on_list;

  std::expected<index::FileMetadata, std::string> metadata(const std::filesystem::path& path,
                                                           index::FollowLinks follow) override {
    return index::system_file_system().metadata(path, follow);
  }
  std::expected<std::vector<index::DirectoryEntry>, std::string> read_directory(
      const std::filesystem::path& path) override {
    if (on_list) on_list(path.string());
    if (unreadable.contains(path.string()))
      return std::unexpected(path.string() + ": Permission denied (os error 13)");
    return index::system_file_system().read_directory(path);
  }
};

}  // namespace diver::files::testing
