#include "files/index/root_scan.h"

#include <fmt/format.h>

#include <unordered_set>

#include "files/index/file_system.h"
#include "files/index/log_targets.h"
#include "files/index/path_key.h"
#include "logging/log.h"

namespace diver::files::index {

namespace {

using watcher::IndexColumns;
using watcher::is_excluded_index_path;

std::string join(const std::string& parent, const std::string& name) {
  if (!parent.empty() && parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

void traversal_error(const std::string& root, const std::string& error, WalkResult& result) {
  log::warn(kCommandsTarget, "scan could not read an entry below {}: {}", root, error);
  ++result.errors;
  result.complete = false;
}

IndexColumns scanned(std::string path, const std::expected<FileMetadata, std::string>& metadata) {
  if (metadata) return watcher::columns_for(std::move(path), *metadata);
  // Unreadable metadata still gives a row, with its facts at 0.
  IndexColumns columns;
  columns.name = watcher::final_component(path);
  columns.path = std::move(path);
  return columns;
}

}  // namespace

WalkResult walk_index_root(const std::string& root) {
  WalkResult result;
  FileSystem& fs = file_system();
  if (is_excluded_index_path(root)) return result;
  auto own = fs.metadata(root, FollowLinks::No);
  if (!own) {
    traversal_error(root, fmt::format("{}: {}", root, own.error()), result);
    return result;
  }
  bool walk_root = own->kind == FileKind::Directory;
  if (own->kind == FileKind::Symlink) {
    auto target = fs.metadata(root, FollowLinks::Yes);
    if (!target) {
      traversal_error(root, fmt::format("{}: {}", root, target.error()), result);
      return result;
    }
    walk_root = target->kind == FileKind::Directory;
  } else {
    IndexColumns entry = scanned(root, own);
    if (entry.name.empty()) entry.name = root;
    result.entries.push_back(std::move(entry));
  }
  if (!walk_root) return result;

  struct Pending {
    std::string path;
    std::vector<DirectoryEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Pending> stack;
  auto open = [&](const std::string& path) {
    auto listed = fs.read_directory(path);
    if (!listed) {
      traversal_error(root, listed.error(), result);
      return;
    }
    stack.push_back({path, std::move(*listed), 0});
  };
  open(root);
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    DirectoryEntry& entry = top.entries[top.next++];
    std::string path = join(top.path, entry.name);
    if (is_excluded_index_path(path)) continue;
    if (entry.metadata && entry.metadata->kind == FileKind::Symlink) continue;
    bool is_directory = entry.metadata && entry.metadata->kind == FileKind::Directory;
    result.entries.push_back(scanned(path, entry.metadata));
    if (is_directory) open(path);  // may reallocate `stack`; `top` is not used after this
  }
  return result;
}

db::SqlResult<void> delete_rows_by_id(db::Connection& connection,
                                      const std::vector<std::int64_t>& ids) {
  constexpr std::size_t kChunk = 400;
  for (std::size_t start = 0; start < ids.size(); start += kChunk) {
    std::string list;
    for (std::size_t i = start; i < std::min(ids.size(), start + kChunk); ++i) {
      if (!list.empty()) list += ',';
      list += std::to_string(ids[i]);
    }
    for (const std::string& sql :
         {fmt::format("DELETE FROM {} WHERE file_id IN ({})", "file_tags", list),
          fmt::format("DELETE FROM {} WHERE file_id IN ({})", "file_projects", list),
          fmt::format("DELETE FROM files WHERE id IN ({})", list)}) {
      if (auto done = connection.execute_batch(sql); !done) return done;
    }
  }
  return {};
}

std::expected<ScanCounts, std::string> sync_index_root(db::ConnectionPool& pool,
                                                       const std::string& root) {
  WalkResult walk = walk_index_root(root);

  std::unordered_set<std::string> seen;
  seen.reserve(walk.entries.size() * 2);
  for (const IndexColumns& entry : walk.entries) seen.insert(normalize_path_key(entry.path));

  auto transaction = db::Transaction::begin(pool);
  if (!transaction) return std::unexpected(transaction.error());
  db::Connection& connection = transaction->connection();

  // Paths are case-sensitive here, so rows at and below the root are matched exactly.
  std::string trimmed = root;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const std::string prefix = trimmed + "/";
  std::vector<std::int64_t> stale;
  {
    auto statement = connection.prepare(
        "SELECT id, path FROM files\n"
        "WHERE path = ?\n"
        "OR substr(path, 1, length(?)) = ?\n"
        "OR substr(path, 1, length(?)) = ?");
    if (!statement) return std::unexpected(statement.error());
    db::Statement& s = **statement;
    if (auto bound = s.bind_all({trimmed, prefix, prefix, prefix, prefix}); !bound)
      return std::unexpected(bound.error());
    while (true) {
      auto row = s.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      if (!walk.complete) continue;
      std::string path = s.column_text(1);
      if (seen.contains(normalize_path_key(path))) continue;
      // The walk is over before the rows are read: a path the watcher wrote or moved in the
      // meantime exists now and is no stale row.
      auto now = file_system().metadata(path, FollowLinks::No);
      if (now && now->kind != FileKind::Symlink && !is_excluded_index_path(path)) continue;
      stale.push_back(s.column_int(0));
    }
    s.reset();
  }

  for (const IndexColumns& entry : walk.entries) {
    if (auto written = watcher::upsert_plain(connection, entry); !written)
      return std::unexpected(written.error());
  }
  if (auto removed = delete_rows_by_id(connection, stale); !removed)
    return std::unexpected(removed.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());

  log::info(kCommandsTarget,
            "scan synchronized {} entries and removed {} stale entries below {}; traversal "
            "errors: {}",
            walk.entries.size(), stale.size(), root, walk.errors);
  return ScanCounts{walk.entries.size(), stale.size()};
}

}  // namespace diver::files::index
