#include "files/commands/open_file.h"

#include <optional>

#include "files/common/open_by_path.h"

namespace diver::files {

std::expected<void, std::string> open_file(platform::Opener& opener, db::ConnectionPool& pool,
                                           std::int64_t id) {
  std::optional<std::string> path;
  auto found = pool.query("SELECT path FROM files WHERE id = ?", {id},
                          [&](db::Statement& row) -> db::SqlResult<void> {
                            if (!path) path = row.column_text(0);
                            return {};
                          });
  if (!found) return std::unexpected(found.error());
  if (!path) return std::unexpected(std::string(kFileNotFound));
  // The index holds what was found on the disk: its path is opened as it stands.
  return open_existing_item(opener, *path);
}

}  // namespace diver::files
