// The folder listing: one folder as the file system sees it now, each item joined with what
// the file index knows of it (row id, tags, projects), folders first, then by name.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/commands/index_lookup.h"

namespace diver::shell {
class Runtime;
}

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

// Joins the entries with the index in batches of 500; a failed batch leaves its items without
// index data. Without a lookup every item has id 0 and no tags or projects.
std::vector<FileRecord> join_with_index(std::vector<DirectoryEntry> entries, IndexLookup* lookup);

// Folders first; then by the Unicode lower-case form of the name, as UTF-8 bytes; stable.
void sort_listing(std::vector<FileRecord>& records);

struct ListingOptions {
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
  DirectoryLister lister = list_directory_blocking;
};

// The `read_directory` body after the window guard: the text check, the existence check, the
// listing on the blocking pool against the time-out, the index join and the order. The reply
// is the JSON text of the array.
[[nodiscard]] std::expected<std::string, std::string> read_directory(
    shell::Runtime& runtime, std::string_view path, IndexLookup* lookup,
    const ListingOptions& options = {});

}  // namespace diver::files
