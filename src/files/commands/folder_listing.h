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
#include "files/common/directory_listing.h"

namespace diver::shell {
class Runtime;
}

namespace diver::files {

// Joins the entries with the index in batches of 500; a failed batch leaves its items without
// index data. Without a lookup every item has id 0 and no tags or projects.
std::vector<FileRecord> join_with_index(std::vector<DirectoryEntry> entries, IndexLookup* lookup);

// Folders first; then by the Unicode lower-case form of the name, as UTF-8 bytes; stable.
void sort_listing(std::vector<FileRecord>& records);

// The `read_directory` body after the window guard: the text check, the existence check, the
// listing on the blocking pool against the time-out, the index join and the order. The reply
// is the JSON text of the array.
[[nodiscard]] std::expected<std::string, std::string> read_directory(
    shell::Runtime& runtime, std::string_view path, IndexLookup* lookup,
    const ListingOptions& options = {});

}  // namespace diver::files
