/*
 * Turns typed text into folders. Both commands resolve the text against the current and the home
 * folder; resolving then demands an existing folder and returns its canonical path, while
 * suggesting fills one SuggestionList from three sources in turn. Typed folder and subfolders come
 * first, then standard folders, then index rows. Since the list drops repeats and stops at its
 * limit, that order decides which suggestions survive. Disk reads run as blocking tasks that the
 * commands wait for; the index query runs on the calling thread.
 */
#include "files/path_suggestions/path_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "files/common/text.h"
#include "files/path_suggestions/folder_text.h"
#include "files/path_suggestions/known_folders.h"
#include "shell/blocking.h"

namespace diver::files {
namespace {

using std::string;
using std::string_view;

constexpr PathStyle kStyle = kNativePathStyle;

// The text is fixed: line breaks and blanks included.
constexpr string_view kSuggestionSql =
    "\n            SELECT path\n            FROM files\n            WHERE is_directory = 1\n"
    "              AND (\n                instr(lower(path), lower(?)) > 0\n"
    "                OR instr(lower(name), lower(?)) = 1\n              )\n"
    "            ORDER BY\n"
    "              CASE WHEN instr(lower(path), lower(?)) = 1 THEN 0 ELSE 1 END,\n"
    "              length(path),\n              name COLLATE NOCASE\n            LIMIT ?\n"
    "            ";
// An edit that changes the length stops the build; one that keeps the length passes unnoticed.
static_assert(kSuggestionSql.size() == 411);

// fmt::runtime is needed because the pattern is a parameter, which fmt cannot check at compile
// time. A malformed pattern therefore throws at run time.
string format_message(string_view pattern, string_view value) {
  return fmt::format(fmt::runtime(pattern), value);
}

// stat follows links, so a typed link to a folder counts as a folder here, unlike in the subfolder
// listing below.
bool is_folder(const string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

struct Subfolder {
  string key;  // the name with ASCII letters lower-cased
  string path;
};

// The subfolders of `folder` whose lower-cased names begin with `prefix`; links to folders are
// not followed, entries that cannot be read are skipped. None when the folder cannot be read.
std::optional<std::vector<Subfolder>> matching_subfolders(const string& folder,
                                                          string_view prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<Subfolder> out;
  while (true) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool directory = entry->d_type == DT_DIR;
    // Some file systems leave d_type unknown. The entry is then looked up relative to the open
    // folder, and AT_SYMLINK_NOFOLLOW keeps links out just as the DT_DIR test does.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      directory = ::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(status.st_mode);
    }
    if (!directory) continue;
    string key = ascii_lower(name);
    // The prefix must arrive lower-cased, since only the name is folded here: "do" finds
    // "Documents" and "downloads", "Do" would find nothing. An empty prefix admits every
    // subfolder, dot-named ones included.
    if (!key.starts_with(prefix)) continue;
    out.push_back({std::move(key), join_path(folder, name, kStyle)});
  }
  ::closedir(dir);
  return out;
}

struct FileSystemCandidates {
  std::vector<string> folders;
  std::vector<KnownFolder> known;
};

// The standard folders in the order the suggestions offer them.
std::vector<string> known_folders_in_suggestion_order(const std::vector<KnownFolder>& known) {
  // Downloads stands before Documents here, unlike in known_folders_of. Two labels with the same
  // path yield one entry, at the earlier label's place, and a label absent from this array would
  // be dropped.
  static constexpr std::array<string_view, 7> kOrder = {
      "Home", "Desktop", "Downloads", "Documents", "Pictures", "Music", "Videos"};
  std::vector<string> out;
  for (auto label : kOrder) {
    for (const auto& folder : known) {
      if (folder.label == label && std::find(out.begin(), out.end(), folder.path) == out.end())
        out.push_back(folder.path);
    }
  }
  return out;
}

}  // namespace

const string_view kIndexFolderSuggestionSql = kSuggestionSql;

std::expected<string, string> resolve_directory_blocking(string_view path,
                                                         string_view current_path) {
  if (trim_white_space(path).empty())
    return std::unexpected(string(folder_messages::kEnterFolderPath));
  const string candidate =
      resolve_typed_folder(path, current_path, home_folder_path(), kStyle, process_environment);
  const string shown = display_path_text(candidate, kStyle);
  struct stat status {};
  if (::stat(candidate.c_str(), &status) != 0)
    return std::unexpected(format_message(folder_messages::kNotFound, shown));
  if (!S_ISDIR(status.st_mode))
    return std::unexpected(format_message(folder_messages::kNotAFolder, shown));
  std::error_code error;
  // The error_code overload returns failure as a value instead of throwing. It can still fail
  // after the checks above, for instance when the folder vanishes in between.
  const auto canonical = std::filesystem::canonical(candidate, error);
  if (error) return std::unexpected(format_message(folder_messages::kCannotOpen, error.message()));
  return display_path_text(canonical.native(), kStyle);
}

// If the text resolves to /home/a/Do and no such folder exists, /home/a is listed with the prefix
// "do". If it resolves to an existing /home/a/docs, that folder comes first and all its subfolders
// follow, because the prefix stays empty.
std::vector<string> suggest_directories_blocking(string_view query, string_view current_path) {
  const string candidate =
      resolve_typed_folder(query, current_path, home_folder_path(), kStyle, process_environment);
  std::vector<string> out;
  string folder;
  string prefix;
  if (is_folder(candidate)) {
    out.push_back(candidate);
    folder = candidate;
  } else {
    folder = parent_path(candidate, kStyle).value_or(candidate);
    // A last component that is not valid UTF-8 leaves the prefix empty, so the parent's subfolders
    // are all offered.
    if (auto name = last_component(candidate, kStyle); name && is_valid_utf8(*name))
      prefix = ascii_lower(*name);
  }
  // What a folder listing would refuse to show (key material), the suggestions do not list.
  if (!validate_readable_path(folder)) return out;
  auto subfolders = matching_subfolders(folder, prefix);
  // A folder that cannot be listed is no error: the typed folder, if it was one, is still offered
  // alone.
  if (!subfolders) return out;
  // Byte order of the lower-cased names, a name before the longer ones it begins; equal keys
  // keep the listing's order.
  std::stable_sort(subfolders->begin(), subfolders->end(),
                   [](const Subfolder& a, const Subfolder& b) { return a.key < b.key; });
  for (auto& subfolder : *subfolders) out.push_back(std::move(subfolder.path));
  return out;
}

std::expected<std::vector<string>, string> index_folder_suggestions(db::ConnectionPool& pool,
                                                                    string_view query,
                                                                    string_view leaf,
                                                                    std::size_t limit) {
  std::vector<string> paths;
  // The order follows the placeholders: query for the containment test, leaf for the name test,
  // query again for the ranking, then the row count. Tripling the limit leaves spare rows for
  // those the list rejects as repeats: a limit of 8 asks for up to 24.
  const std::vector<db::SqlValue> params = {string(query), string(leaf), string(query),
                                            static_cast<std::int64_t>(limit * 3)};
  auto done = pool.query(kSuggestionSql, params, [&](db::Statement& row) -> db::SqlResult<void> {
    paths.push_back(row.column_text(0));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return paths;
}

std::expected<string, string> resolve_directory_path(shell::Runtime& runtime, string_view path,
                                                     string_view current_path) {
  auto resolved = start_blocking(runtime, [path = string(path), current = string(current_path)] {
                    return resolve_directory_blocking(path, current);
                  }).wait();
  // Failure has two layers: the outer one means the task itself failed and gets a prefix, the
  // inner one is already a finished folder message.
  if (!resolved)
    return std::unexpected(format_message(folder_messages::kResolveTaskFailed, resolved.error()));
  if (!*resolved) return std::unexpected(std::move(resolved->error()));
  return nlohmann::json(**resolved).dump();
}

std::expected<string, string> suggest_directory_paths(shell::Runtime& runtime,
                                                      db::ConnectionPool& pool, string_view query,
                                                      string_view current_path, std::size_t limit) {
  auto found =
      start_blocking(runtime, [query = string(query), current = string(current_path)] {
        // known_folders belongs in the task too, because it calls stat for each folder.
        return FileSystemCandidates{suggest_directories_blocking(query, current), known_folders()};
      }).wait();
  if (!found)
    return std::unexpected(format_message(folder_messages::kSuggestTaskFailed, found.error()));
  SuggestionList list(limit, kStyle);
  for (const auto& folder : found->folders) list.push(folder);

  const string q = normalize_folder_text(query, kStyle, process_environment);
  const string lowered_q = ascii_lower(q);
  for (const auto& folder : known_folders_in_suggestion_order(found->known)) {
    // An empty query offers every standard folder. Otherwise the text may stand anywhere in the
    // path, so "doc" finds /home/a/Documents.
    if (q.empty() || ascii_lower(display_path_text(folder, kStyle)).find(lowered_q) != string::npos)
      list.push(folder);
  }

  if (!q.empty() && !list.full()) {
    auto name = last_component(q, kStyle);
    // For /srv/Do the leaf is "Do", so an indexed folder named Documents matches wherever it lies.
    // Without a usable last component the whole query serves as the leaf.
    const string leaf = name && is_valid_utf8(*name) ? *name : q;
    auto rows = index_folder_suggestions(pool, q, leaf, list.limit());
    // A failed index query fails the whole command; the folders gathered so far are not sent.
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const auto& path : *rows) list.push(path);
  }

  // ordered_json keeps path before name in each object, and starting from array() makes an empty
  // list reply [] instead of null.
  nlohmann::ordered_json reply = nlohmann::ordered_json::array();
  for (const auto& item : list.items()) reply.push_back(item);
  return reply.dump();
}

}  // namespace diver::files
