/*
 * Builds the JSON listing of one folder. The path is checked and the folder read on the blocking
 * pool, then the entries are joined with the index, sorted and serialized in the calling thread.
 * Only the folder read runs against the time-out. Index failures cost tags and ids but never the
 * listing, while a failed check or read ends it with an error text.
 */
#include "files/commands/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "files/common/text.h"
#include "files/index/log_targets.h"
#include "files/index/path_key.h"
#include "files/path_safety.h"
#include "logging/log.h"
#include "platform/fs.h"
#include "shell/blocking.h"
#include "shell/runtime.h"

namespace diver::files {
namespace {

// Hands the values on in runs of at most kIndexBatch: with 500, 1200 values go out as 500, 500 and
// 200. No values means no query.
template <class T, class Query>
void in_batches(std::span<const T> values, Query query) {
  for (std::size_t start = 0; start < values.size(); start += kIndexBatch) {
    query(values.subspan(start, std::min(kIndexBatch, values.size() - start)));
  }
}

}  // namespace

// Works in two rounds, because tags and projects are found by row id and the ids are known only
// once the paths have been looked up.
std::vector<FileRecord> join_with_index(std::vector<DirectoryEntry> entries, IndexLookup* lookup) {
  std::unordered_map<std::string, std::int64_t> rows;
  std::unordered_map<std::int64_t, std::vector<Tag>> tags;
  std::unordered_map<std::int64_t, std::vector<Project>> projects;
  if (lookup != nullptr && !entries.empty()) {
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    for (const auto& entry : entries) paths.push_back(entry.path);
    in_batches<std::string>(paths, [&](std::span<const std::string> batch) {
      // A failed batch only costs its items their index data.
      if (auto found = lookup->rows_by_path(batch)) {
        // Both sides of the join go through the same key function, so a stored path and a listed
        // path meet when their normalized keys are equal, even if their spelling differs.
        for (auto& row : *found) rows[index::normalize_path_key(row.path)] = row.id;
      }
    });
    // When no item has a row there are no ids to ask for, and both queries are skipped.
    if (!rows.empty()) {
      std::vector<std::int64_t> ids;
      ids.reserve(rows.size());
      for (const auto& [key, id] : rows) ids.push_back(id);
      in_batches<std::int64_t>(ids, [&](std::span<const std::int64_t> batch) {
        if (auto found = lookup->tags_by_file(batch)) {
          for (auto& [file_id, tag] : *found) tags[file_id].push_back(std::move(tag));
        }
      });
      in_batches<std::int64_t>(ids, [&](std::span<const std::int64_t> batch) {
        if (auto found = lookup->projects_by_file(batch)) {
          for (auto& [file_id, project] : *found) projects[file_id].push_back(std::move(project));
        }
      });
    }
  }
  std::vector<FileRecord> records;
  records.reserve(entries.size());
  for (auto& entry : entries) {
    FileRecord record;
    // The key must be built before the path is moved into the record below.
    if (auto row = rows.find(index::normalize_path_key(entry.path)); row != rows.end()) {
      record.id = row->second;
      // Copied, not moved: two entries with the same key share one row and both need its tags.
      if (auto found = tags.find(record.id); found != tags.end()) record.tags = found->second;
      if (auto found = projects.find(record.id); found != projects.end())
        record.projects = found->second;
    }
    // A leading point is this machine's hidden mark.
    record.is_hidden = entry.name.starts_with('.');
    record.path = std::move(entry.path);
    record.name = std::move(entry.name);
    record.size = static_cast<std::int64_t>(entry.size);
    record.last_modified = entry.last_modified;
    record.created_at = entry.created_at;
    record.is_directory = entry.is_directory;
    records.push_back(std::move(record));
  }
  return records;
}

void sort_listing(std::vector<FileRecord>& records) {
  // The lower-case names are computed once per record, not at each comparison, and the sort moves
  // these small pairs instead of whole records.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    keys.emplace_back(index::unicode_lower(records[i].name), i);
  // A folder "Zoo" comes before the files "a.txt" and "B.txt", which compare as "a.txt" and
  // "b.txt". Names that differ only in case, such as "A" and "a", have equal keys and keep their
  // incoming order.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    bool a_folder = records[a.second].is_directory;
    bool b_folder = records[b.second].is_directory;
    if (a_folder != b_folder) return a_folder;
    return a.first < b.first;  // std::string compares bytes as unsigned char
  });
  std::vector<FileRecord> sorted;
  sorted.reserve(records.size());
  // Each index occurs once, so no record is moved from twice; the comparisons that read the
  // records are over by now.
  for (const auto& key : keys) sorted.push_back(std::move(records[key.second]));
  records = std::move(sorted);
}

std::expected<std::string, std::string> read_directory(shell::Runtime& runtime,
                                                       std::string_view path, IndexLookup* lookup,
                                                       const ListingOptions& options) {
  const std::string text(path);
  // The checks look at the disk (a hung mount would hold the worker): on the blocking pool.
  auto exists = start_blocking(runtime, [text]() -> std::expected<void, std::string> {
                  auto checked = validate_readable_path(text);
                  if (!checked) return std::unexpected(checked.error());
                  shell::check_blocking_io("stat");
                  struct stat status {};
                  // stat follows links, so a link whose target is gone is reported as a path that
                  // does not exist.
                  if (::stat(text.c_str(), &status) != 0)
                    return std::unexpected(fmt::format("Path does not exist: {}", text));
                  return {};
                }).wait();
  // The outer error is the task's own failure, the inner one the refusal by the checks.
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(std::move(exists->error()));

  // The lister and the text are captured by value, because after a time-out the work runs on when
  // this call and its arguments may be gone.
  auto task = start_blocking(runtime, [lister = options.lister, text] { return lister(text); });
  auto outcome = task.wait_for(options.timeout);
  // Three layers are opened in turn: no outcome means the time-out passed, then comes the task's
  // failure, then the lister's own error, which is passed on unchanged.
  if (!outcome) {
    return std::unexpected(fmt::format(
        "Timed out reading folder: {}. Check Diver's access to this location in system settings.",
        text));
  }
  if (!*outcome)
    return std::unexpected(fmt::format("Failed to read directory: {}", outcome->error()));
  auto& listed = **outcome;
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) return std::string("[]");

  // The lookup is used only here and not in the blocking work, so it need not outlive this call.
  auto records = join_with_index(std::move(*listed), lookup);
  sort_listing(records);
  return serialize_file_records(records);
}

}  // namespace diver::files
