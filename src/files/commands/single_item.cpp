/*
 * Checks and carries out changes to one item on disk. Moving and deleting are split in two: a
 * prepare step validates the paths, and its result is what the blocking step works on. Renaming
 * and creating a folder do both in one call. Name checks work on the path as `clean` returns it,
 * and errors come back as text for the user.
 */
#include "files/commands/single_item.h"

#include <fmt/format.h>

#include "files/commands/item_ops.h"
#include "files/common/file_name_rules.h"
#include "files/common/text.h"
#include "files/operations/move_copy.h"
#include "files/path_safety.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> system_error(const std::error_code& error) {
  return std::unexpected(platform::error_text(error));
}

// The path by its components: repeated separators, "." components and a trailing separator do
// not count.
fs::path clean(const fs::path& path) {
  // `filename()` of "/a/b/" is empty, so a name check on the raw path would see nothing; the
  // cleaned "/a/b" gives "b".
  return fs::path(path_compare_key(path.native(), PathStyle::Posix));
}

}  // namespace

std::expected<MovePlan, std::string> prepare_move(platform::FileSystem& fs, std::string_view source,
                                                  std::string_view destination) {
  auto from = validate_existing_item(source);
  if (!from) return std::unexpected(from.error());
  auto to = validate_write_target(destination);
  if (!to) return std::unexpected(to.error());
  const fs::path name = clean(*to).filename();
  // The name is empty for a destination such as "/", which leaves nothing to call the moved item.
  if (name.empty() || !is_valid_utf8(name.native()))
    return std::unexpected(std::string(kInvalidDestination));
  if (auto valid = validate_windows_file_name(name.native()); !valid)
    return std::unexpected(valid.error());
  // `lstat` does not follow links, so a dangling link at the destination also counts as taken.
  if (fs.lstat(*to)) return std::unexpected(std::string(kDestinationExists));
  return MovePlan{*from, *to};
}

// The rename is tried first, and when it succeeds no file operation is begun. Any other outcome
// without an error means the item has to be copied, and only then is the operation claimed. If it
// is refused, nothing has been moved yet.
std::expected<void, std::string> move_file_blocking(platform::FileSystem& fs,
                                                    FileOperationState& operations,
                                                    const MovePlan& plan) {
  auto renamed = try_rename_item(fs, plan.source, plan.destination);
  if (!renamed) return std::unexpected(renamed.error());
  if (*renamed == RenameOutcome::Moved) return {};

  auto operation = begin_file_operation(operations, 1);
  if (!operation) return std::unexpected(operation.error());
  auto outcome = move_by_copy(fs, operations, plan.source, plan.destination);
  // The item counts as completed even when the copy failed, and the operation is finished before
  // either outcome is returned.
  operations.completed.fetch_add(1);
  operation->finish();
  return outcome;
}

std::expected<fs::path, std::string> prepare_delete(std::string_view path) {
  return validate_existing_item(path);
}

std::expected<void, std::string> trash_item_blocking(platform::Trash& trash, const fs::path& path) {
  return platform::move_one_to_trash(trash, path);
}

std::expected<void, std::string> rename_item(platform::FileSystem& fs, std::string_view path,
                                             std::string_view new_name) {
  auto item = validate_existing_item(path);
  if (!item) return std::unexpected(item.error());
  const fs::path current = clean(*item);
  // The root has no name to change and no folder to be renamed in.
  if (current == current.root_path() || !current.has_parent_path())
    return std::unexpected(std::string(kInvalidPath));
  if (auto valid = validate_windows_file_name(new_name); !valid)
    return std::unexpected(valid.error());
  // Built from the cleaned path: "/a/b/" renamed to "c" gives "/a/c", while the parent of the raw
  // text would be "/a/b".
  const fs::path target = current.parent_path() / std::string(new_name);
  // An unchanged name succeeds here; further down, `lstat` would find the item itself and report
  // the name as taken.
  if (target == current) return {};
  // The whole target is tested, so a parent folder whose name is not UTF-8 is refused too.
  if (!is_valid_utf8(target.native()))
    return std::unexpected(std::string(path_messages::kInvalidCharacter));
  if (auto checked = validate_write_target(target.native()); !checked)
    return std::unexpected(checked.error());
  const auto exists = [&] {
    return std::unexpected(fmt::format("A file or folder named '{}' already exists", new_name));
  };
  if (fs.lstat(target)) return exists();
  // Never replaces: an item that appeared since the check above stays as it is.
  auto renamed = fs.rename(*item, target, platform::RenameMode::NoReplace);
  if (!renamed) {
    // An item that appeared after the check gives the same message as one found by it.
    if (renamed.error() == std::errc::file_exists) return exists();
    return system_error(renamed.error());
  }
  return {};
}

// Only the last component is held to the file name rules, so "/a/b/" is judged by "b"; the folders
// above it keep the names they have.
std::expected<void, std::string> create_folder(platform::FileSystem& fs, std::string_view path) {
  auto folder = validate_write_target(path);
  if (!folder) return std::unexpected(folder.error());
  // A path without a last name ("/") names what exists already; the system call says so.
  if (const fs::path name = clean(*folder).filename(); !name.empty()) {
    if (auto valid = validate_windows_file_name(name.native()); !valid)
      return std::unexpected(valid.error());
  }
  if (auto made = fs.make_directory(*folder); !made) return system_error(made.error());
  return {};
}

}  // namespace diver::files
