/*
 * Decides which paths get a row in `files`, shapes that row and runs the statements that upsert,
 * move or delete it. The subtree statements are a fixed text plus one range per separator, and
 * their values are pushed in the same order, so text and binding have to change together.
 * Functions that take a connection can join the caller's transaction, while those that take the
 * pool borrow a connection for one statement. Each result is the number of rows changed, and zero
 * is a success. `upsert_plain` writes what it is given without asking whether the path is
 * excluded; `upsert_journal_file` asks first.
 */
#include "files/watcher/index_writers.h"

#include <array>
#include <vector>

namespace diver::files::watcher {

namespace {

// Compared with whole path components at any depth: "/src/Target/x" is out, "/src/targets/x" stays
// in. The array size must equal the number of names: a spare slot would hold an empty name, which
// equals the empty component before the first "/" and so would exclude every absolute path.
constexpr std::array<std::string_view, 17> kExcludedNames = {
    "node_modules",  ".git",
    ".svn",          ".hg",
    ".cache",        ".cargo",
    ".rustup",       ".npm",
    ".nuget",        ".codex",
    "target",        "Windows",
    "Program Files", "Program Files (x86)",
    "$RECYCLE.BIN",  "System Volume Information",
    "AppData"};

// Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97). Other bytes, including those of
// multi-byte UTF-8 characters, must be equal, and the locale plays no part.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The rows below `path` are the byte-wise range [path + separator, the same text with its last
// byte one higher): unlike a substr() comparison, a range on `path` is answered from the path
// index, so a subtree statement costs the rows it touches, not the size of the table. On this
// machine "\" is an ordinary name character and only "/" separates; Windows path text has
// both separators, so two ranges.
std::vector<std::string> subtree_separators(PathStyle style) {
  if (style == PathStyle::Windows) return {"\\", "/"};
  return {"/"};
}

// For "/a/" the end is "/a0", since "0" is the byte after "/". "/a/x" sorts between the two, while
// "/a" and "/ab" fall outside. `prefix` must not be empty; the callers here end it with a
// separator, so the added one cannot overflow the byte.
std::string range_end(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

// " OR (path >= ? AND path < ?)" per separator, and the bounds for it.
std::string below_terms(PathStyle style) {
  // Each term starts with OR and so has to follow a first condition. It brings two placeholders,
  // which `bind_below` fills.
  std::string terms;
  for (std::size_t i = 0; i < subtree_separators(style).size(); ++i)
    terms += "\nOR (path >= ? AND path < ?)";
  return terms;
}

// Call it after the statement's own values are in `params`, because the range terms stand last in
// the text. For "/a" in the native style it adds "/a/" and "/a0".
void bind_below(std::vector<db::SqlValue>& params, const std::string& path, PathStyle style) {
  for (const std::string& separator : subtree_separators(style)) {
    params.emplace_back(path + separator);
    params.emplace_back(range_end(path + separator));
  }
}

}  // namespace

// substr() counts from 1, so length + 1 starts at the separator: moving "/a" to "/c" turns "/a/b"
// into "/c" plus "/b". Both functions run in SQL and count characters, so a name with multi-byte
// characters is cut at the right place.
std::string rename_subtree_sql(PathStyle style) {
  return "UPDATE files\n"
         "SET path = CASE\n"
         "WHEN path = ? THEN ?\n"
         "ELSE ? || substr(path, length(?) + 1)\n"
         "END\n"
         "WHERE path = ?" +
         below_terms(style);
}

std::string delete_subtree_sql(PathStyle style) {
  return "DELETE FROM files\nWHERE path = ?" + below_terms(style);
}

db::SqlResult<std::uint64_t> rename_subtree_on(db::Connection& connection,
                                               const std::string& old_path,
                                               const std::string& new_path, PathStyle style) {
  // The order follows the placeholders: WHEN old THEN new, ELSE new with the length of old, WHERE
  // old, then the ranges.
  std::vector<db::SqlValue> params{old_path, new_path, new_path, old_path, old_path};
  bind_below(params, old_path, style);
  return connection.execute(rename_subtree_sql(style), params);
}

db::SqlResult<std::uint64_t> delete_subtree_on(db::Connection& connection, const std::string& path,
                                               PathStyle style) {
  std::vector<db::SqlValue> params{path};
  bind_below(params, path, style);
  return connection.execute(delete_subtree_sql(style), params);
}

// Moving "/a" onto "/b" with rows "/a/x" and "/b/y" deletes "/b/y", deletes "/a" and turns "/a/x"
// into "/b/x": three changes, and "/b" itself is not touched. These are separate statements, so a
// failure leaves the earlier ones done unless the caller's transaction rolls them back.
db::SqlResult<std::uint64_t> move_onto_row_on(db::Connection& connection,
                                              const std::string& old_path,
                                              const std::string& new_path, PathStyle style) {
  // Without this, a rename onto itself would delete the very row that is to stay.
  if (old_path == new_path) return 0;
  std::uint64_t changed = 0;
  // Nothing can lie below the target on disk once the rename replaced it.
  for (const std::string& separator : subtree_separators(style)) {
    const std::string new_below = new_path + separator;
    // This has to come before the move below: a leftover "/b/x" would collide with the moved
    // "/a/x" on the unique `path`.
    auto cleared = connection.execute("DELETE FROM files WHERE path >= ? AND path < ?",
                                      {new_below, range_end(new_below)});
    if (!cleared) return cleared;
    changed += *cleared;
  }
  // Matches the exact path only, since the rows below it are still to be moved.
  auto dropped = connection.execute("DELETE FROM files WHERE path = ?", {old_path});
  if (!dropped) return dropped;
  changed += *dropped;
  for (const std::string& separator : subtree_separators(style)) {
    const std::string old_below = old_path + separator;
    auto moved = connection.execute(
        "UPDATE files SET path = ? || substr(path, length(?) + 1) WHERE path >= ? AND path < ?",
        {new_path, old_path, old_below, range_end(old_below)});
    if (!moved) return moved;
    changed += *moved;
  }
  return changed;
}

// A conflict updates the row in place, so its id stays, and columns not listed keep their values.
// The WHERE makes an identical row count as zero changes; IS NOT is used because a comparison with
// NULL by <> would not be true and would miss the difference.
const std::string_view kPlainUpsert =
    "INSERT INTO files (path, name, size, last_modified, is_directory, added_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(path) DO UPDATE SET\n"
    "name = excluded.name,\n"
    "size = excluded.size,\n"
    "last_modified = excluded.last_modified,\n"
    "is_directory = excluded.is_directory,\n"
    "added_at = excluded.added_at\n"
    "WHERE files.name IS NOT excluded.name\n"
    "OR files.size IS NOT excluded.size\n"
    "OR files.last_modified IS NOT excluded.last_modified\n"
    "OR files.is_directory IS NOT excluded.is_directory\n"
    "OR files.added_at IS NOT excluded.added_at";

// The first clause handles a path that already has a row. The second handles a known source file
// seen at a new path: if key k with file id 7 was stored at "/a" and now arrives as "/b", which
// has no row, the same row gets the new path. Its WHERE on `source_file_id` has to fit the partial
// unique index, or SQLite rejects the conflict target.
const std::string_view kJournalUpsert =
    "INSERT INTO files (\n"
    "path, name, size, last_modified, is_directory, added_at,\n"
    "source_key, source_file_id\n"
    ")\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(path) DO UPDATE SET\n"
    "name = excluded.name,\n"
    "size = excluded.size,\n"
    "last_modified = excluded.last_modified,\n"
    "is_directory = excluded.is_directory,\n"
    "added_at = excluded.added_at,\n"
    "source_key = excluded.source_key,\n"
    "source_file_id = excluded.source_file_id\n"
    "WHERE files.name IS NOT excluded.name\n"
    "OR files.size IS NOT excluded.size\n"
    "OR files.last_modified IS NOT excluded.last_modified\n"
    "OR files.is_directory IS NOT excluded.is_directory\n"
    "OR files.added_at IS NOT excluded.added_at\n"
    "OR files.source_key IS NOT excluded.source_key\n"
    "OR files.source_file_id IS NOT excluded.source_file_id\n"
    "ON CONFLICT(source_key, source_file_id) WHERE source_file_id IS NOT NULL DO UPDATE SET\n"
    "path = excluded.path,\n"
    "name = excluded.name,\n"
    "size = excluded.size,\n"
    "last_modified = excluded.last_modified,\n"
    "is_directory = excluded.is_directory,\n"
    "added_at = excluded.added_at\n"
    "WHERE files.path IS NOT excluded.path\n"
    "OR files.name IS NOT excluded.name\n"
    "OR files.size IS NOT excluded.size\n"
    "OR files.last_modified IS NOT excluded.last_modified\n"
    "OR files.is_directory IS NOT excluded.is_directory\n"
    "OR files.added_at IS NOT excluded.added_at";

bool is_excluded_index_path(std::string_view path, PathStyle style) {
  std::size_t start = 0;
  // The "<=" lets the last component be looked at even when it is empty; `end + 1` then passes the
  // size and ends the loop. "/a/target" gives "", "a" and "target".
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() &&
           !(path[end] == '/' || (style == PathStyle::Windows && path[end] == '\\')))
      ++end;
    std::string_view component = path.substr(start, end - start);
    for (std::string_view name : kExcludedNames) {
      if (ascii_iequals(component, name)) return true;
    }
    start = end + 1;
  }
  return false;
}

// "/a/b" gives "b" and "/a/b/" gives an empty name. The split follows the platform's own path
// rules, whatever `PathStyle` a caller uses elsewhere.
std::string final_component(std::string_view path) {
  auto name = std::filesystem::path(std::string(path)).filename().string();
  return name == ".." ? std::string() : name;
}

IndexColumns columns_for(std::string path, const index::FileMetadata& metadata) {
  IndexColumns columns;
  // The name is taken before `path` is moved from; the other way round it would be read from an
  // emptied string.
  columns.name = final_component(path);
  columns.path = std::move(path);
  columns.size = metadata.size;
  columns.last_modified = metadata.modified;
  columns.is_directory = metadata.kind == index::FileKind::Directory;
  columns.added_at = metadata.added;
  return columns;
}

db::SqlResult<std::uint64_t> upsert_plain(db::Connection& connection, const IndexColumns& c) {
  auto statement = connection.prepare(kPlainUpsert);
  if (!statement) return std::unexpected(statement.error());
  db::Statement& s = **statement;
  // All six binds run while the list is built, and the loop then reports the first that failed.
  // The indexes follow the column order of `kPlainUpsert`.
  for (auto bound : {s.bind_text(1, c.path), s.bind_text(2, c.name), s.bind_int(3, c.size),
                     s.bind_int(4, c.last_modified), s.bind_int(5, c.is_directory ? 1 : 0),
                     s.bind_int(6, c.added_at)}) {
    if (!bound) return std::unexpected(bound.error());
  }
  auto done = s.step();
  if (!done) return std::unexpected(done.error());
  // The count belongs to the connection's latest write, so it is read before anything else can run
  // on it.
  std::uint64_t changed = connection.changes();
  s.reset();
  return changed;
}

db::SqlResult<std::uint64_t> upsert_journal_file(db::ConnectionPool& pool, const std::string& path,
                                                 const std::string& source_key,
                                                 const std::optional<std::string>& source_file_id) {
  if (is_excluded_index_path(path)) return 0;
  auto metadata = index::file_system().metadata(path, index::FollowLinks::Yes);
  if (!metadata) return 0;
  IndexColumns c = columns_for(path, *metadata);
  // A missing file id is stored as NULL. Such a row cannot meet the second conflict clause, and a
  // row found by its path loses the id it had.
  return pool.execute(
      kJournalUpsert,
      {c.path, c.name, c.size, c.last_modified, std::int64_t{c.is_directory ? 1 : 0}, c.added_at,
       source_key, source_file_id ? db::SqlValue(*source_file_id) : db::SqlValue(nullptr)});
}

// One statement, so it applies as a whole or not at all. It fails when both paths have rows,
// because `path` is unique; `move_onto_row_on` is for that case.
db::SqlResult<std::uint64_t> rename_indexed_subtree(db::ConnectionPool& pool,
                                                    const std::string& old_path,
                                                    const std::string& new_path, PathStyle style) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  return rename_subtree_on(**connection, old_path, new_path, style);
}

db::SqlResult<std::uint64_t> delete_indexed_subtree(db::ConnectionPool& pool,
                                                    const std::string& path, PathStyle style) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  return delete_subtree_on(**connection, path, style);
}

}  // namespace diver::files::watcher
