// The `files` row of a path that a page names: found by its exact text, or made from what the
// file system says of the item. Tags and projects attach to items through it. And how a listed
// row learns whether its item is hidden.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/db/connection_pool.h"

namespace diver::files {

// The id of the row whose `path` equals `path` byte for byte; when there is none, a new row
// from the item's metadata (links followed): size, modification time and added-at in Unix
// seconds (0 before 1970), the folder flag; size 0, time 0 and no added-at when the item cannot
// be read. The text must pass the path text rules first, so no page text becomes a row
// unchecked; their refusal is the error.
[[nodiscard]] db::SqlResult<std::int64_t> ensure_file_row(db::ConnectionPool& pool,
                                                          std::string_view path);

// The name a row of `path` gets: its last component, trailing separators and "." components
// ignored; empty for "/" and for a path ending in "..".
[[nodiscard]] std::string entry_name(std::string_view path);

// Hidden on this machine: the item can be read (its own entry, links not followed) and its
// name begins with ".".
[[nodiscard]] bool is_hidden_entry(const std::string& path);

}  // namespace diver::files
