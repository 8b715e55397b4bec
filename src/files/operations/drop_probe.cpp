/*
 * Answers both questions with stat and lstat alone, so nothing on the disk changes. Each question
 * first checks the folder, then walks the normalized source list; the first question stops at the
 * first item on another device, the second collects the paths already taken. The answers describe
 * the moment of asking, so a later transfer still has to handle names that appear or vanish in
 * between.
 */
#include "files/operations/drop_probe.h"

#include <fmt/format.h>

#include "files/operations/copy_engine.h"
#include "files/operations/selection_checks.h"

namespace diver::files {
namespace {

// A folder that cannot be read gets the same message as one that is not a folder.
std::expected<void, std::string> check_destination(platform::FileSystem& fs,
                                                   const std::string& folder) {
  auto status = fs.stat(folder);
  if (!status || status->kind != platform::FileKind::Directory)
    return std::unexpected(fmt::format("Destination is not a directory: {}", folder));
  return {};
}

}  // namespace

nlohmann::ordered_json to_json(const std::vector<FileConflict>& conflicts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& conflict : conflicts) {
    nlohmann::ordered_json entry;
    entry["source"] = conflict.source;
    entry["destination"] = conflict.destination;
    list.push_back(std::move(entry));
  }
  return list;
}

std::expected<std::string, std::string> preferred_drop_operation_blocking(
    platform::FileSystem& fs, std::span<const std::string> sources,
    const std::string& destination_directory) {
  if (auto checked = check_destination(fs, destination_directory); !checked)
    return std::unexpected(checked.error());
  const auto list = normalize_source_list(sources);
  if (list.empty()) return std::unexpected(std::string(kNoFilesSelected));
  for (const auto& source : list) {
    auto item = fs.stat(source);
    if (!item) return std::unexpected(os_error_text(item.error()));
    auto folder = fs.stat(destination_directory);
    if (!folder) return std::unexpected(os_error_text(folder.error()));
    // One item elsewhere decides for the whole list: with the folder on device 1 and items on
    // devices 1, 2 and 1, the second item gives "copy" and the third is not looked at.
    if (item->device != folder->device) return std::string("copy");
  }
  return std::string("move");
}

std::expected<std::vector<FileConflict>, std::string> find_file_conflicts_blocking(
    platform::FileSystem& fs, std::span<const std::string> sources,
    const std::string& destination_directory) {
  if (auto checked = check_destination(fs, destination_directory); !checked)
    return std::unexpected(checked.error());
  std::vector<FileConflict> conflicts;
  for (const auto& source : normalize_source_list(sources)) {
    auto name = last_normal_component(source);
    // An item without a last name has no namesake to look for, so it is left out and is not an
    // error.
    if (!name) continue;
    std::string destination = join_path_text(destination_directory, *name);
    // An item already lying in the folder finds itself: "/a/x" asked about for "/a" is reported as
    // a conflict.
    if (fs.lstat(destination)) conflicts.push_back({source, std::move(destination)});
  }
  return conflicts;
}

}  // namespace diver::files
