// The walk of a folder tree for the duplicate finder and the storage analysis: links are
// reported as themselves and never followed, each folder comes before its contents, entries
// in the order the system lists them. The system's own trees /proc, /sys and /dev are reported
// but never entered, so a walk of "/" reads no kernel files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace diver::files::insights {

enum class WalkKind {
  Error,  // a folder or entry the walk could not read
  Folder,
  Link,        // a symbolic link, to whatever
  File,        // a regular file, with its listed size
  Special,     // a FIFO, socket or device: never opened
  NoMetadata,  // an entry whose metadata could not be had
};

struct WalkItem {
  WalkKind kind = WalkKind::Error;
  const std::string* path = nullptr;  // valid during the call
  std::size_t depth = 0;              // 1 for a direct child of the root
  std::uint64_t size = 0;
};

enum class WalkStep { Continue, Stop };

enum class VolumeBoundary { Cross, Stay };

// Calls `visit` for every item below `root` (the root itself is not reported) until it answers
// Stop. With VolumeBoundary::Stay a folder on another volume than the root is reported and not
// entered. A few threads list folders ahead of the walk (each holds one listing open at a
// time); the items still come one by one, in the walk's order, on the calling thread.
void walk_tree(const std::filesystem::path& root, VolumeBoundary boundary,
               const std::function<WalkStep(const WalkItem&)>& visit);

}  // namespace diver::files::insights
