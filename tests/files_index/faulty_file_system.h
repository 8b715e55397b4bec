// The system's file system with faults: folders that cannot be listed, and hooks that run
// while a folder is listed or a path looked at (a watcher writing in the middle of a walk).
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
  // Entries listed with metadata that cannot be read.
  std::set<std::string> unstatable;
  // Entries their folder lists twice (as one that changes while it is listed may).
  std::set<std::string> listed_twice;
  std::function<void(const std::string&)> on_list;
  // Runs before a walk lists a folder (the watcher lists through `read_directory` alone).
  std::function<void(const std::string&)> on_walk_list;
  // Runs before a path's metadata is read.
  std::function<void(const std::string&)> on_metadata;

  std::expected<index::FileMetadata, std::string> metadata(const std::filesystem::path& path,
                                                           index::FollowLinks follow) override {
    if (on_metadata) on_metadata(path.string());
    return index::system_file_system().metadata(path, follow);
  }
  std::expected<std::vector<index::DirectoryEntry>, std::string> read_directory(
      const std::filesystem::path& path) override {
    if (on_list) on_list(path.string());
    if (unreadable.contains(path.string()))
      return std::unexpected(path.string() + ": Permission denied (os error 13)");
    auto listed = index::system_file_system().read_directory(path);
    if (listed) {
      for (auto& entry : *listed)
        if (unstatable.contains((path / entry.name).string()))
          entry.metadata = std::unexpected(std::string("No such file or directory (os error 2)"));
      const std::size_t count = listed->size();
      for (std::size_t i = 0; i < count; ++i)
        if (listed_twice.contains((path / (*listed)[i].name).string()))
          listed->push_back((*listed)[i]);
    }
    return listed;
  }
  std::expected<void, std::string> visit_directory(const std::string& path,
                                                   const EntryVisitor& visit) override {
    if (on_walk_list) on_walk_list(path);
    return FileSystem::visit_directory(path, visit);
  }
};

}  // namespace diver::files::testing
