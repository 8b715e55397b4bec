/*
 * Moves and copies a list of items into a folder, one after another, and gathers the outcomes into
 * one result. The list calls share run_items, which checks the folder, claims the operation state
 * and hands each source to move_one_item or copy_one_item; a failed item becomes an entry in the
 * result and the next one still runs. A move tries a plain rename first and falls back to copying
 * and then removing the source when the volumes differ. The cancel request in the shared state is
 * read between items and at chosen points within one.
 */
#include "files/operations/move_copy.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <variant>

#include "files/common/text.h"
#include "files/operations/copy_engine.h"
#include "files/operations/log_target.h"
#include "files/operations/selection_checks.h"
#include "files/path_safety.h"
#include "logging/log.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using platform::FileKind;
using platform::FileSystem;
using platform::RenameMode;

// The path the item really got, which under KeepBoth can differ from the name first asked for.
struct Done {
  fs::path destination;
};
struct Skipped {};
struct Failed {
  std::string error;
};
using ItemOutcome = std::variant<Done, Skipped, Failed>;

std::string display(const fs::path& path) { return to_display_text(path.native()); }

Failed failed(std::string_view text) { return Failed{std::string(text)}; }

// The two counters differ: result.completed counts successes, state.completed counts handled
// items. One moved, one skipped and one failed item give result.completed 1, skipped 1 and one
// failure, while state.completed grows by 3.
void record_item_outcome(FileOperationResult& result, FileOperationState& state,
                         const std::string& source, ItemOutcome outcome) {
  if (auto* done = std::get_if<Done>(&outcome)) {
    ++result.completed;
    result.destinations.push_back(display(done->destination));
  } else if (std::holds_alternative<Skipped>(outcome)) {
    ++result.skipped;
  } else {
    result.failures.push_back({to_display_text(source), std::get<Failed>(outcome).error});
  }
  state.completed.fetch_add(1);
}

// Follows links, so a link to a folder counts as a folder; an item that cannot be read counts as
// none.
bool is_folder(FileSystem& fs, const fs::path& path) {
  auto status = fs.stat(path);
  return status && status->kind == FileKind::Directory;
}

std::expected<void, std::string> check_destination_folder(FileSystem& fs,
                                                          const std::string& folder) {
  if (!is_folder(fs, folder))
    return std::unexpected(fmt::format("Destination is not a directory: {}", folder));
  return {};
}

// Compares keys made from the path text, so one item reached by two routes through a link counts
// as two paths. On Replace, check_replaceable catches that case by device and inode.
bool same_path(const fs::path& a, const fs::path& b) {
  return path_compare_key(a.native(), PathStyle::Posix) ==
         path_compare_key(b.native(), PathStyle::Posix);
}

bool cancel_requested(const OperationServices& services) {
  return is_cancel_requested(services.state);
}

std::string kept_text(const std::vector<fs::path>& kept) {
  std::vector<std::string> names;
  for (const auto& path : kept) names.push_back(display(path));
  return fmt::format("Moved; what appeared or changed in the source meanwhile was left there: {}",
                     fmt::join(names, ", "));
}

// The source's removal after its complete copy is in place.
std::expected<void, std::string> remove_moved_source(FileSystem& fs, const CopyManifest& manifest) {
  auto kept = remove_copied(fs, manifest);
  if (!kept) return std::unexpected(kept.error());
  // Leftovers are answered as an error, so the item is listed under failures and not under
  // destinations, although its complete copy stands at the destination.
  if (!kept->empty()) return std::unexpected(kept_text(*kept));
  return {};
}

// Puts a staged item back where it came from after a failed replace.
std::string undo_staging(const OperationServices& services, const fs::path& staging,
                         const fs::path& source, bool renamed, std::string error) {
  // With nothing at the staging name there is nothing to undo, for instance when a copy failed
  // before it created its first item.
  if (!services.fs.lstat(staging)) return error;
  // A copied staging item can go, since the source is still in its place. If the removal fails,
  // that is logged and the caller still gets the error that stopped the replace.
  if (!renamed) {
    if (auto removed = remove_tree(services.fs, staging); !removed)
      log::warn(kOperationsTarget, "[desktop] the staging item {} could not be removed: {}",
                display(staging), removed.error());
    return error;
  }
  // A renamed staging item is the source itself, so it must go back and must not be removed.
  // NoReplace protects whatever took the source's name meanwhile; the item then stays at the
  // staging name, and the message tells the user where.
  if (auto back = services.fs.rename(staging, source, RenameMode::NoReplace); !back) {
    log::warn(kOperationsTarget, "[desktop] {} could not be put back from {}: {}", display(source),
              display(staging), os_error_text(back.error()));
    return fmt::format("{}; the item is kept as {}", error, display(staging));
  }
  return error;
}

// Replace on a move: the source goes to a staging name beside the destination first (renamed,
// or copied across volumes), then the old item to the trash, then the staging item takes the
// name. Any failure before the last step leaves the destination as it was.
std::expected<void, std::string> move_replacing(const OperationServices& services,
                                                const fs::path& source,
                                                const fs::path& destination) {
  FileSystem& fs = services.fs;
  // Has to come before the rename, while the source still has its own path. Moving "/a/b/b" into
  // "/a" makes "/a/b" the destination, a folder that holds the source; trashing it would take the
  // source's neighbours along.
  if (auto replaceable = check_replaceable(fs, source, destination); !replaceable)
    return replaceable;
  // A sibling of the destination, so the final rename stays within one folder and moves no data.
  const fs::path staging = staging_path_for(destination);
  bool renamed = false;
  CopyManifest manifest;
  if (auto moved = fs.rename(source, staging, RenameMode::NoReplace); moved) {
    renamed = true;
  } else if (moved.error() != std::errc::cross_device_link) {
    // Nothing has changed at this point, so there is nothing to undo. Only a volume boundary leads
    // on to the copy below.
    return std::unexpected(os_error_text(moved.error()));
  } else {
    CopyEngine engine{fs, services.state};
    // copy_tree leaves its partial output behind on failure, which is why the failure path below
    // goes through undo_staging with renamed false.
    auto copied = copy_tree(engine, source, staging, &manifest);
    // Catches a request that arrived as the copy ended. This is the last look at it here: once the
    // old item is on its way to the trash, the replace runs through to the end.
    if (copied && cancel_requested(services))
      copied = std::unexpected(std::string(copy_messages::kCancelled));
    if (!copied)
      return std::unexpected(undo_staging(services, staging, source, false, copied.error()));
  }
  // Looked up again because the copy can take long and the old item may be gone by now; then the
  // trash step is skipped.
  if (fs.lstat(destination)) {
    if (auto trashed = platform::move_one_to_trash(services.trash, destination); !trashed)
      return std::unexpected(undo_staging(services, staging, source, renamed, trashed.error()));
  }
  // The old item is in the trash by now and stays there on failure; undo_staging deals with the
  // new item alone.
  if (auto placed = place_staging(fs, staging, destination); !placed)
    return std::unexpected(undo_staging(services, staging, source, renamed, placed.error()));
  // After a rename the source's name is already free and the manifest is empty; after a copy the
  // source still has to be removed.
  if (renamed) return {};
  return remove_moved_source(fs, manifest);
}

// The item a replace sends to the trash is checked as an item the user deletes: a place the
// user may not delete cannot be replaced either.
std::expected<void, std::string> check_replaced_item(const OperationServices& services,
                                                     const fs::path& destination) {
  // Without protection rules in the services, every destination passes.
  if (!services.protection) return {};
  return check_path_in_mode(*services.protection, destination, ProtectionMode::Modify);
}

// The checks run before the disk is touched, and their order matters: the source must exist before
// its canonical path is asked for, and the same-place test must precede the policies.
ItemOutcome move_one_item(const OperationServices& services, const std::string& source_text,
                          const std::string& folder_text, ConflictPolicy policy) {
  FileSystem& fs = services.fs;
  const fs::path source(source_text);
  const fs::path folder(folder_text);
  if (cancel_requested(services)) return failed(copy_messages::kCancelled);
  // Follows links, so a link whose target is missing is refused as gone too.
  if (!fs.stat(source)) return failed(kSourceGone);
  if (auto into = check_not_into_itself(fs, source, folder); !into) return Failed{into.error()};
  auto name = last_normal_component(source_text);
  if (!name) return Failed{fmt::format("Invalid source path: {}", source_text)};
  fs::path destination(join_path_text(folder_text, *name));
  // Comes before the policy, so a KeepBoth move into the item's own folder is skipped and does not
  // rename the item to "x - Copy".
  if (same_path(source, destination)) return Skipped{};
  const bool exists = fs.lstat(destination).has_value();
  if (exists && policy == ConflictPolicy::Skip) return Skipped{};
  // Runs whether or not the name is taken, since the search answers the plain name when that is
  // free.
  if (policy == ConflictPolicy::KeepBoth) {
    auto free = keep_both_destination(fs, source, folder);
    if (!free) return Failed{free.error()};
    destination = *free;
  }
  if (policy == ConflictPolicy::Replace && exists) {
    if (auto checked = check_replaced_item(services, destination); !checked)
      return Failed{checked.error()};
    if (auto moved = move_replacing(services, source, destination); !moved)
      return Failed{moved.error()};
    return Done{destination};
  }
  // NoReplace covers the time since the lstat above: an item that appeared meanwhile makes the
  // rename fail with file_exists, even under Replace, and is not overwritten.
  auto renamed = fs.rename(source, destination, RenameMode::NoReplace);
  if (renamed) return Done{destination};
  if (renamed.error() == std::errc::file_exists)
    return Failed{fmt::format("Destination already exists: {}", display(destination))};
  if (renamed.error() != std::errc::cross_device_link)
    return Failed{os_error_text(renamed.error())};
  // The rename was refused for crossing volumes, so the source is still whole and can be copied.
  if (auto moved = move_by_copy(services.fs, services.state, source, destination); !moved)
    return Failed{moved.error()};
  return Done{destination};
}

// Like move_one_item, but a name in `given` takes the place of the source's own, which lets
// copy_file_blocking choose the new name.
ItemOutcome copy_one_item(const OperationServices& services, const std::string& source_text,
                          const std::string& folder_text, const std::optional<std::string>& given,
                          ConflictPolicy policy) {
  FileSystem& fs = services.fs;
  const fs::path source(source_text);
  const fs::path folder(folder_text);
  if (cancel_requested(services)) return failed(copy_messages::kCancelled);
  if (!fs.stat(source)) return failed(kSourceGone);
  if (auto into = check_not_into_itself(fs, source, folder); !into) return Failed{into.error()};
  auto name = given ? given : last_normal_component(source_text);
  if (!name) return failed("Invalid source path");
  fs::path destination(join_path_text(folder_text, *name));
  // KeepBoth is let through here, unlike in a move: copying "/a/x.txt" into "/a" is a duplicate
  // and gives "/a/x - Copy.txt". The other policies skip it.
  if (policy != ConflictPolicy::KeepBoth && same_path(source, destination)) return Skipped{};
  const bool exists = fs.lstat(destination).has_value();
  if (exists && policy == ConflictPolicy::Skip) return Skipped{};
  if (policy == ConflictPolicy::KeepBoth) {
    auto free = find_free_copy_name(fs, source, folder, *name);
    if (!free) return Failed{free.error()};
    destination = *free;
  }
  if (policy == ConflictPolicy::Replace && exists) {
    // Asked before the copy starts, so a protected destination is refused without first copying a
    // large tree.
    if (auto checked = check_replaced_item(services, destination); !checked)
      return Failed{checked.error()};
  }
  CopyEngine engine{fs, services.state};
  // Uses the `exists` found above. If an item appears after that, copy_via_staging fails at its
  // rename and leaves the newcomer alone.
  auto copied = policy == ConflictPolicy::Replace && exists
                    ? copy_replacing_destination(engine, services.trash, source, destination)
                    : copy_via_staging(engine, source, destination);
  if (!copied) return Failed{copied.error()};
  return Done{destination};
}

// An error from here means that the run did not start: a bad folder, or a state that could not be
// claimed. Once it runs, failed items and a cancel are answered inside an ordinary result.
template <class ItemFn>
std::expected<FileOperationResult, std::string> run_items(const OperationServices& services,
                                                          std::span<const std::string> sources,
                                                          const std::string& folder,
                                                          ConflictPolicy policy, ItemFn item) {
  if (auto checked = check_destination_folder(services.fs, folder); !checked)
    return std::unexpected(checked.error());
  const std::vector<std::string> list = normalize_source_list(sources);
  // Claimed after the folder check, so a bad folder leaves the state alone, and with the length of
  // the normalized list, so the total matches the items the loop will visit.
  auto operation = begin_file_operation(services.state, list.size());
  if (!operation) return std::unexpected(operation.error());
  FileOperationResult result;
  for (const auto& source : list) {
    record_item_outcome(result, services.state, source, item(source, policy));
    // Checked after recording, so the item that was running keeps its outcome. Items not started
    // appear nowhere: with 5 sources and a cancel during the second, completed, skipped and
    // failures add up to 2.
    if (cancel_requested(services)) break;
  }
  operation->finish();
  return result;
}

}  // namespace

// The source is not touched until the complete copy has its final name. Unlike move_replacing, no
// undo is needed here, because copy_via_staging clears its own staging item on failure.
std::expected<void, std::string> move_by_copy(FileSystem& fs, FileOperationState& state,
                                              const fs::path& source, const fs::path& destination) {
  CopyEngine engine{fs, state};
  CopyManifest manifest;
  if (auto copied = copy_via_staging(engine, source, destination, &manifest); !copied)
    return copied;
  // The complete copy stays at the destination and the source where it was.
  if (is_cancel_requested(state)) return std::unexpected(std::string(copy_messages::kCancelled));
  // The removal is given no state, so a cancel arriving from here on does not stop it halfway.
  return remove_moved_source(fs, manifest);
}

// The match is exact, case included. Only an absent text takes the fallback; an empty or unknown
// one is an error.
std::expected<ConflictPolicy, std::string> parse_conflict_policy(
    const std::optional<std::string>& text, ConflictPolicy fallback) {
  if (!text) return fallback;
  if (*text == "skip") return ConflictPolicy::Skip;
  if (*text == "keep_both") return ConflictPolicy::KeepBoth;
  if (*text == "replace") return ConflictPolicy::Replace;
  return std::unexpected(std::string(kInvalidConflictPolicy));
}

nlohmann::ordered_json to_json(const FileOperationResult& result) {
  nlohmann::ordered_json json;
  json["completed"] = result.completed;
  json["skipped"] = result.skipped;
  json["destinations"] = result.destinations;
  // Set to an array up front, so a run without failures yields an empty list and the key is always
  // there.
  json["failures"] = nlohmann::ordered_json::array();
  for (const auto& failure : result.failures) {
    nlohmann::ordered_json entry;
    entry["path"] = failure.path;
    entry["error"] = failure.error;
    json["failures"].push_back(std::move(entry));
  }
  return json;
}

// Compares the resolved paths component by component, so links and ".." cannot hide the nesting.
// For source "/a/b", folder "/a/b/c" uses up all of the source's components and is refused, as is
// "/a/b" itself; folder "/a/bc" differs at "b" against "bc" and passes, where a plain text prefix
// would have matched.
std::expected<void, std::string> check_not_into_itself(FileSystem& fs, const fs::path& source,
                                                       const fs::path& folder) {
  // An item that is not a folder cannot hold the destination. Links are followed, so a link to a
  // folder is judged by the folder it leads to.
  if (!is_folder(fs, source)) return {};
  auto canonical_source = fs.canonical(source);
  if (!canonical_source) return std::unexpected(os_error_text(canonical_source.error()));
  auto canonical_folder = fs.canonical(folder);
  if (!canonical_folder) return std::unexpected(os_error_text(canonical_folder.error()));
  auto [in_source, in_folder] = std::mismatch(canonical_source->begin(), canonical_source->end(),
                                              canonical_folder->begin(), canonical_folder->end());
  if (in_source == canonical_source->end()) return std::unexpected(std::string(kIntoItself));
  return {};
}

std::expected<FileOperationResult, std::string> move_items_blocking(
    const OperationServices& services, std::span<const std::string> sources,
    const std::string& destination_directory, ConflictPolicy policy) {
  return run_items(services, sources, destination_directory, policy,
                   [&](const std::string& source, ConflictPolicy chosen) {
                     return move_one_item(services, source, destination_directory, chosen);
                   });
}

std::expected<FileOperationResult, std::string> copy_items_blocking(
    const OperationServices& services, std::span<const std::string> sources,
    const std::string& destination_directory, ConflictPolicy policy) {
  return run_items(services, sources, destination_directory, policy,
                   [&](const std::string& source, ConflictPolicy chosen) {
                     return copy_one_item(services, source, destination_directory, std::nullopt,
                                          chosen);
                   });
}

// Copies one file to a full path by splitting it into folder and name. The policy is fixed to
// KeepBoth, so an existing item is kept and the copy gets a free name; callers must read the real
// path from the result's destinations.
std::expected<FileOperationResult, std::string> copy_file_blocking(
    const OperationServices& services, const std::string& source, const std::string& destination) {
  const auto invalid = [&] {
    return std::unexpected(fmt::format("Invalid destination: {}", destination));
  };
  auto name = last_normal_component(destination);
  if (!name) return invalid();
  const std::string key = path_compare_key(destination, PathStyle::Posix);
  const std::string parent = fs::path(key).parent_path().native();
  // A destination with no folder part is refused here, so it cannot be taken as relative to the
  // working folder.
  if (parent.empty()) return invalid();
  if (auto checked = check_destination_folder(services.fs, parent); !checked)
    return std::unexpected(checked.error());
  auto operation = begin_file_operation(services.state, 1);
  if (!operation) return std::unexpected(operation.error());
  FileOperationResult result;
  // A failed copy still ends in an ordinary result with one failure; the error return is for a bad
  // destination or an unclaimed state.
  record_item_outcome(result, services.state, source,
                      copy_one_item(services, source, parent, name, ConflictPolicy::KeepBoth));
  operation->finish();
  return result;
}

}  // namespace diver::files
