/*
 * Adds a prefix and a suffix to the names of a selection, as one batch that is undone when a
 * rename fails. `plan_renames` works out and checks each target without touching the disk's
 * content, then `batch_rename_blocking` carries the plan out in request order and records each
 * success. That record is what `roll_back_renames` walks backwards, and its answer becomes the
 * tail of the error text.
 */
#include "files/operations/batch_rename.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unordered_set>

#include "files/common/file_name_rules.h"
#include "files/common/text.h"
#include "files/operations/copy_engine.h"
#include "files/operations/selection_checks.h"
#include "files/path_safety.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using platform::RenameMode;

std::string display(const fs::path& path) { return to_display_text(path.native()); }

struct PlannedRename {
  fs::path source;
  fs::path target;
};

std::string clean_key(std::string_view text) { return path_compare_key(text, PathStyle::Posix); }

// A folder renamed beside what it holds would leave the other entry's path stale: one of the
// two renames fails or the reply names a path that no longer exists.
bool holds_another_item(std::span<const std::string> paths) {
  // Walks up from each item and looks for an ancestor in the set, which avoids comparing every
  // pair. With /a/b and /a/b/c.txt selected, the walk from the second reaches /a/b and finds it.
  // It starts at the parent, so an item never matches itself; a path given twice is caught in
  // `plan_renames` by its equal target instead.
  std::unordered_set<std::string> keys;
  for (const auto& path : paths) keys.insert(clean_key(path));
  for (const auto& path : paths) {
    fs::path at = fs::path(clean_key(path));
    while (at.has_relative_path()) {
      at = at.parent_path();
      if (keys.contains(at.native())) return true;
    }
  }
  return false;
}

std::expected<std::vector<PlannedRename>, std::string> plan_renames(
    platform::FileSystem& fs, const ProtectedLocations& rules, std::span<const std::string> paths,
    std::string_view prefix, std::string_view suffix) {
  std::vector<PlannedRename> plan;
  std::unordered_set<std::string> target_keys;
  for (const auto& text : paths) {
    const fs::path source(text);
    // `lstat` does not follow a final link, so a link whose target is gone still counts as an
    // existing source.
    if (!fs.lstat(source)) return std::unexpected(fmt::format("Source no longer exists: {}", text));
    const fs::path cleaned(clean_key(text));
    if (!cleaned.has_relative_path()) return std::unexpected(std::string("Invalid source path"));
    const fs::path parent = cleaned.parent_path();
    // Follows links, unlike the check above: a link to a folder is named like a folder, with no
    // extension split off. When the target cannot be examined, the item is named like a file.
    auto followed = fs.stat(source);
    const bool folder = followed && followed->kind == platform::FileKind::Directory;
    auto name = last_normal_component(text);
    if (!name) return std::unexpected(std::string(kInvalidFileName));
    std::string stem = *name;
    std::string extension;
    // With prefix "x_" and suffix "_1", the file a.tar.gz splits at its last dot and becomes
    // x_a.tar_1.gz. A leading dot starts no extension, so .bashrc becomes x_.bashrc_1, and a
    // folder v1.2 becomes x_v1.2_1.
    if (auto dot = name->rfind('.'); !folder && dot != std::string::npos && dot != 0) {
      stem = name->substr(0, dot);
      extension = name->substr(dot);
    }
    const std::string new_name = fmt::format("{}{}{}{}", prefix, stem, suffix, extension);
    if (auto valid = validate_file_name_component(new_name); !valid)
      return std::unexpected(valid.error());
    // New names stay portable to the portal and other machines.
    if (auto valid = validate_windows_file_name(new_name); !valid)
      return std::unexpected(valid.error());
    const fs::path target(join_path_text(parent.native(), new_name));
    // A name held by another selected item counts as taken even if that item would move away: with
    // a and xa selected and the prefix x, the batch is refused. So no rename in the plan depends
    // on an earlier one.
    if (fs.lstat(target))
      return std::unexpected(fmt::format("Name already exists: {}", display(target)));
    // Names are compared as this machine's file systems compare them: exactly.
    if (!target_keys.insert(target.native()).second)
      return std::unexpected(std::string(rename_messages::kDuplicateTargets));
    if (auto checked = check_path_in_mode(rules, target, ProtectionMode::Write); !checked)
      return std::unexpected(checked.error());
    plan.push_back({source, target});
  }
  if (holds_another_item(paths))
    return std::unexpected(std::string(rename_messages::kItemAndItsFolder));
  return plan;
}

}  // namespace

std::string roll_back_renames(platform::FileSystem& fs, const std::vector<CompletedRename>& done) {
  std::vector<std::string> problems;
  for (auto rename = done.rbegin(); rename != done.rend(); ++rename) {
    const auto& [old_path, new_path] = *rename;
    // One item that cannot be put back is noted and skipped, and the older renames are still
    // undone.
    if (fs.lstat(old_path)) {
      problems.push_back(fmt::format("{} was reused", display(old_path)));
      continue;
    }
    if (auto back = fs.rename(new_path, old_path, RenameMode::NoReplace); !back)
      problems.push_back(fmt::format("{}: {}", display(old_path), os_error_text(back.error())));
  }
  if (problems.empty()) return std::string(rename_messages::kRolledBack);
  return fmt::format("rollback incomplete: {}", fmt::join(problems, "; "));
}

std::expected<std::vector<std::string>, std::string> batch_rename_blocking(
    platform::FileSystem& fs, std::span<const std::string> paths, std::string_view prefix,
    std::string_view suffix) {
  const ProtectedLocations rules = protected_location_rules();
  if (paths.empty() || (prefix.empty() && suffix.empty()))
    return std::unexpected(std::string(rename_messages::kNothingToDo));
  // Exactly `kMaxBatchRename` items are still accepted.
  if (paths.size() > kMaxBatchRename)
    return std::unexpected(std::string(rename_messages::kTooMany));
  auto plan = plan_renames(fs, rules, paths, prefix, suffix);
  if (!plan) return std::unexpected(plan.error());

  std::vector<CompletedRename> done;
  for (const auto& entry : *plan) {
    const auto appeared = [&] {
      return std::unexpected(fmt::format("Name appeared during rename: {}; {}",
                                         display(entry.target), roll_back_renames(fs, done)));
    };
    // Looked at again because the name may have been taken since the plan was made; `NoReplace`
    // covers the moment between this look and the rename, and both cases give the same error.
    if (fs.lstat(entry.target)) return appeared();
    auto renamed = fs.rename(entry.source, entry.target, RenameMode::NoReplace);
    if (!renamed) {
      if (renamed.error() == std::errc::file_exists) return appeared();
      const std::string error = os_error_text(renamed.error());
      return std::unexpected(fmt::format("{}; {}", error, roll_back_renames(fs, done)));
    }
    // Recorded only after success, so a rollback never tries to undo the rename that failed.
    done.emplace_back(entry.source, entry.target);
  }
  std::vector<std::string> targets;
  for (const auto& entry : *plan) targets.push_back(display(entry.target));
  return targets;
}

}  // namespace diver::files
