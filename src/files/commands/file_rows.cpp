/*
 * Turns a path into the id of its index row and derives the name stored with it. The lookup comes
 * first, and only a path without a row costs a metadata read and an insert. The name rule is
 * purely textual and also decides whether an item counts as hidden.
 */
#include "files/commands/file_rows.h"

#include <sqlite3.h>

#include <optional>

#include "files/index/file_system.h"
#include "files/path_safety.h"

namespace diver::files {

std::string entry_name(std::string_view path) {
  std::string_view last;
  std::size_t pos = 0;
  // The bound includes the end, so an empty path or a trailing separator gives one last empty
  // component, which is skipped. "/a/b/./" yields "", "a", "b", "." and "", and keeps "b"; "/a/.."
  // keeps "..", which becomes the empty name.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(pos, end - pos);
    if (!component.empty() && component != ".") last = component;
    pos = end + 1;
  }
  return last == ".." ? std::string() : std::string(last);
}

bool is_hidden_entry(const std::string& path) {
  // An item that cannot be read counts as not hidden, even when its name begins with a point.
  if (!index::file_system().metadata(path, index::FollowLinks::No)) return false;
  return entry_name(path).starts_with('.');
}

db::SqlResult<std::int64_t> ensure_file_row(db::ConnectionPool& pool, std::string_view path) {
  if (auto checked = validate_path_text(path); !checked) return std::unexpected(checked.error());
  const std::string text(path);

  std::optional<std::int64_t> found;
  auto looked = pool.query("SELECT id FROM files WHERE path = ?", {text},
                           [&](db::Statement& row) -> db::SqlResult<void> {
                             if (!found) found = row.column_int(0);
                             return {};
                           });
  if (!looked) return std::unexpected(looked.error());
  if (found) return *found;

  db::SqlValue size = std::int64_t{0};
  db::SqlValue modified = std::int64_t{0};
  db::SqlValue is_directory = std::int64_t{0};
  db::SqlValue added_at = nullptr;
  if (auto metadata = index::file_system().metadata(text, index::FollowLinks::Yes)) {
    size = metadata->size;
    modified = metadata->modified;
    is_directory = std::int64_t{metadata->kind == index::FileKind::Directory ? 1 : 0};
    added_at = metadata->added;
  }
  // Taken only after the metadata read, so a slow disk does not keep this connection from others.
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto inserted = (*connection)
                      ->execute(
                          "INSERT INTO files (path, name, size, last_modified, is_directory, "
                          "added_at) VALUES (?, ?, ?, ?, ?, ?)",
                          {text, entry_name(text), size, modified, is_directory, added_at});
  if (!inserted) return std::unexpected(inserted.error());
  // The id of this connection's own insert, whatever other connections wrote meanwhile.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid((*connection)->handle()));
}

}  // namespace diver::files
