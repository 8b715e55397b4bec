// The file manager's recycle bin: a selection of files (never folders, links or special files)
// moved to the trash in one batch through the one trash layer, each item that was not moved
// reported with its reason, and the moved files removed from the index.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "files/db/connection_pool.h"
#include "files/operations/move_copy.h"
#include "platform/trash.h"

namespace diver::files::insights {

inline constexpr std::size_t kMaxTrashItems = 5000;

namespace trash_messages {
inline constexpr std::string_view kGone = "Die Datei existiert nicht mehr";
inline constexpr std::string_view kLink =
    "Verknüpfungen können hier nicht entfernt werden, nur Dateien";
inline constexpr std::string_view kFolder = "Ordner können hier nicht entfernt werden, nur Dateien";
inline constexpr std::string_view kNotRegular = "Nur normale Dateien können hier entfernt werden";
}  // namespace trash_messages

struct TrashResult {
  std::vector<std::string> moved;
  std::uint64_t moved_bytes = 0;
  std::vector<OperationFailure> failures;
};
nlohmann::ordered_json to_json(const TrashResult& result);

// The paths as sent with byte-equal repeats removed, the first kept; the refusal text when more
// than kMaxTrashItems remain.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> distinct_trash_paths(
    const std::vector<std::string>& paths);

// The checks of each candidate (its own metadata, links not followed), then one batch through
// `trash`; an item the batch did not move is tried once alone, and its text is kept when that
// fails too. Blocks.
TrashResult move_items_to_trash_blocking(platform::Trash& trash,
                                         const std::vector<std::string>& candidates);

// Removes the moved paths from the `files` table in one transaction; the database's text when
// it failed (nothing removed then).
[[nodiscard]] db::SqlResult<void> remove_trashed_from_index(db::ConnectionPool& pool,
                                                            const std::vector<std::string>& moved);

}  // namespace diver::files::insights
