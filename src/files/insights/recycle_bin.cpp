/*
 * Moves a selection of files to the trash and accounts for each candidate as moved or failed with
 * a reason. The list is first stripped of repeats, then checked and moved, and the paths that
 * really moved are what the index removal takes. That order matters: rows deleted before the move
 * would be lost for files that stay in place.
 */
#include "files/insights/recycle_bin.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <unordered_set>

#include "files/previews/file_source.h"

namespace diver::files::insights {
namespace {

namespace fs = std::filesystem;

// Compares against the room left, as a + b itself could wrap: with a at the maximum less 1 and b =
// 5, the room is 1, so the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The size is kept from the check, because after the move the path no longer leads to the file.
struct Candidate {
  std::string path;
  std::uint64_t size = 0;
};

// The item's own metadata decides: gone, unreadable, a link, a folder, special, or a file.
std::expected<Candidate, std::string> check_candidate(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Copied at once, as later library calls may overwrite errno.
    const int error = errno;
    if (error == ENOENT) return std::unexpected(std::string(trash_messages::kGone));
    return std::unexpected(previews::os_error_text(error));
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(std::string(trash_messages::kLink));
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::string(trash_messages::kFolder));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(trash_messages::kNotRegular));
  return Candidate{path, static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

nlohmann::ordered_json to_json(const TrashResult& result) {
  nlohmann::ordered_json failures = nlohmann::ordered_json::array();
  for (const auto& failure : result.failures)
    failures.push_back(nlohmann::ordered_json{{"path", failure.path}, {"error", failure.error}});
  return nlohmann::ordered_json{
      {"moved", result.moved}, {"moved_bytes", result.moved_bytes}, {"failures", failures}};
}

std::expected<std::vector<std::string>, std::string> distinct_trash_paths(
    const std::vector<std::string>& paths) {
  std::vector<std::string> distinct;
  // The views point into `paths`, which stays unchanged throughout; views into `distinct` could
  // dangle when that vector grows.
  std::unordered_set<std::string_view> seen;
  for (const auto& path : paths) {
    if (!seen.insert(path).second) continue;
    distinct.push_back(path);
    // Counts after the repeats are gone: 6000 paths with 1500 repeats leave 4500 and pass, while
    // the 5001st distinct path refuses the list.
    if (distinct.size() > kMaxTrashItems)
      return std::unexpected(fmt::format(
          "Bitte höchstens {} Dateien auf einmal in den Papierkorb legen", kMaxTrashItems));
  }
  return distinct;
}

TrashResult move_items_to_trash_blocking(platform::Trash& trash,
                                         const std::vector<std::string>& candidates) {
  TrashResult result;
  std::vector<Candidate> files;
  for (const auto& path : candidates) {
    auto checked = check_candidate(path);
    if (checked) {
      files.push_back(std::move(*checked));
    } else {
      result.failures.push_back({path, std::move(checked.error())});
    }
  }
  if (files.empty()) return result;

  // Built in the order of `files`, so that files[i], items[i] and outcomes[i] speak of the same
  // file.
  std::vector<fs::path> items;
  items.reserve(files.size());
  for (const auto& file : files) items.emplace_back(file.path);
  auto outcomes = trash.move_to_trash(items);

  for (std::size_t i = 0; i < files.size(); ++i) {
    // The layer says per item what it moved; an item it gave no answer for, or did not move, is
    // tried once alone. One that vanished meanwhile was not moved by us: it stays a failure.
    bool moved = i < outcomes.size() && outcomes[i].moved.has_value();
    // With three files and two outcomes, the second an error, the first counts as moved and the
    // other two are tried alone.
    if (!moved) {
      auto alone = platform::move_one_to_trash(trash, items[i]);
      if (alone) {
        moved = true;
      } else {
        // The reason reported is that of the single try; the batch's own error for the item is not
        // passed on.
        result.failures.push_back({files[i].path, std::move(alone.error())});
      }
    }
    if (moved) {
      result.moved.push_back(files[i].path);
      result.moved_bytes = saturating_add(result.moved_bytes, files[i].size);
    }
  }
  return result;
}

db::SqlResult<void> remove_trashed_from_index(db::ConnectionPool& pool,
                                              const std::vector<std::string>& moved) {
  auto transaction = db::Transaction::begin(pool);
  if (!transaction) return std::unexpected(transaction.error());
  for (const auto& path : moved) {
    // A path without a row deletes nothing and is no error, so files that were never indexed do
    // not spoil the transaction.
    auto removed = transaction->connection().execute("DELETE FROM files WHERE path = ?", {path});
    // Leaves before the commit, so rows already deleted in this loop are not kept as deleted.
    if (!removed) return std::unexpected(removed.error());
  }
  return transaction->commit();
}

}  // namespace diver::files::insights
