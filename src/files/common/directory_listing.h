// One folder's items as the file system lists them, and how the folder listing reads them (the
// lister a test may replace, its time-out).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace diver::files {

struct DirectoryEntry {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::int64_t last_modified = 0;
  std::int64_t created_at = 0;
  bool is_directory = false;  // a folder, not a link to one
};

using DirectoryLister =
    std::function<std::expected<std::vector<DirectoryEntry>, std::string>(const std::string& path)>;

// Lists `path` in the system's order; links are never followed; an error while reading ends
// the listing with the system's text (no partial list). An item whose name is not valid UTF-8
// is left out with a log line: its text for the page would name another item.
[[nodiscard]] std::expected<std::vector<DirectoryEntry>, std::string> list_directory_blocking(
    const std::string& path);

struct ListingOptions {
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
  DirectoryLister lister = list_directory_blocking;
};

}  // namespace diver::files
