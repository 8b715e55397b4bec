/*
 * Turns calls from the page into runs of the blocking file operations. Each command reads its
 * arguments, has the call admitted, checks its paths, and only then hands copies of the values to
 * a task; the first step that fails ends the command with its error. `answer_of` turns the outcome
 * into the reply. Commands that differ in few points share `run_drop_question` or `run_transfer`,
 * which take those points as parameters.
 */
#include "files/operations/commands.h"

#include <fmt/format.h>

#include "files/common/services.h"
#include "files/operations/batch_rename.h"
#include "files/operations/drop_probe.h"
#include "files/operations/move_copy.h"
#include "files/operations/save_generated.h"
#include "files/operations/selection_checks.h"
#include "files/path_safety.h"
#include "shell/blocking.h"
#include "shell/try.h"

namespace diver::files {
namespace {

using shell::Reply;

// The blocking body's answer as JSON text; a failed task with `prefix` around its text.
template <class T, class ToJson>
Reply answer_of(shell::TaskResult<std::expected<T, std::string>> outcome, std::string_view prefix,
                ToJson to_json_text) {
  // Two failures are nested here: the outer one means the task itself failed, the inner one is an
  // error the body returned. Only the outer gets the prefix, as in "Move operation failed: ...";
  // the body's text reaches the page unchanged.
  if (!outcome) {
    if (prefix.empty()) return std::unexpected(std::move(outcome.error()));
    return std::unexpected(fmt::format("{}: {}", prefix, outcome.error()));
  }
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  return to_json_text(**outcome);
}

std::string result_text(const FileOperationResult& result) { return to_json(result).dump(); }

// Called inside the blocking bodies, so the protected locations are worked out anew for each
// operation, when its task runs.
OperationServices operation_services(const FilesServices& services) {
  return {*services.fs, *services.operations, *services.trash,
          std::make_shared<const ProtectedLocations>(protected_location_rules())};
}

}  // namespace

namespace {

// Both questions about a drop take the same arguments and checks; only the question asked of
// the file system, the failure's prefix and the answer's form differ.
template <class Ask, class Answer>
Reply run_drop_question(FilesCall& call, Ask ask, std::string_view failure, Answer answer) {
  DIVER_TRY(sources, call.args.texts("sources"));
  DIVER_TRY(destination, call.args.text("destinationDirectory"));
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(valid_sources, validate_source_paths(*sources));
  DIVER_TRY(valid_destination, validate_path_text(*destination));
  auto services = call.services();
  // The closure owns copies of the arguments and of the services handle, so the task does not lean
  // on this function's locals.
  auto outcome = call.blocking([services, ask, sources = *sources, destination = *destination] {
    return ask(*services->fs, sources, destination);
  });
  return answer_of(std::move(outcome), failure, answer);
}

}  // namespace

Reply run_preferred_drop_operation(FilesCall& call) {
  return run_drop_question(
      call, preferred_drop_operation_blocking, "Could not determine the drop operation",
      [](const std::string& operation) { return nlohmann::json(operation).dump(); });
}

Reply run_find_file_conflicts(FilesCall& call) {
  return run_drop_question(
      call, find_file_conflicts_blocking, "",
      [](const std::vector<FileConflict>& found) { return to_json(found).dump(); });
}

namespace {

// Moving and copying take the same arguments and checks; only the sources' check (a move must
// be able to take its sources away), the policy when none is named, the work and the failure's
// prefix differ.
template <class CheckSources, class Transfer>
Reply run_transfer(FilesCall& call, CheckSources check_sources, ConflictPolicy fallback,
                   Transfer transfer, std::string_view failure) {
  // The order of these steps decides which error the page sees when several apply: a missing
  // argument comes before a refused window, and a bad path before an unknown policy.
  DIVER_TRY(sources, call.args.texts("sources"));
  DIVER_TRY(destination, call.args.text("destinationDirectory"));
  DIVER_TRY(policy, call.args.optional_text("conflictPolicy"));
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(checked, check_sources(*sources));
  DIVER_TRY(readable, check_sources_readable(*sources));
  DIVER_TRY(target, validate_write_target(*destination));
  DIVER_TRY(planned, check_planned_destinations(*destination, *sources));
  // The fallback comes from the calling command, so moving and copying can differ when the page
  // names no policy.
  DIVER_TRY(chosen, parse_conflict_policy(*policy, fallback));
  auto services = call.services();
  auto outcome = call.blocking(
      [services, transfer, sources = *sources, destination = *destination, policy = *chosen] {
        // The services are built here, from the captured handle, rather than before the task is
        // queued.
        return transfer(operation_services(*services), sources, destination, policy);
      });
  return answer_of(std::move(outcome), failure, result_text);
}

}  // namespace

Reply run_move_items(FilesCall& call) {
  return run_transfer(call, check_sources_movable, kMoveDefaultPolicy, move_items_blocking,
                      "Move operation failed");
}

Reply run_copy_items(FilesCall& call) {
  return run_transfer(call, validate_source_paths, kCopyDefaultPolicy, copy_items_blocking,
                      "Copy operation failed");
}

// Stays apart from `run_transfer` because it takes one source and one destination and reads no
// conflict policy; the failure prefix and the form of the result are the same as for
// `run_copy_items`.
Reply run_copy_file(FilesCall& call) {
  DIVER_TRY(source, call.args.text("source"));
  DIVER_TRY(destination, call.args.text("destination"));
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(valid_source, validate_readable_path(*source));
  DIVER_TRY(target, validate_write_target(*destination));
  auto services = call.services();
  auto outcome = call.blocking([services, source = *source, destination = *destination] {
    return copy_file_blocking(operation_services(*services), source, destination);
  });
  return answer_of(std::move(outcome), "Copy operation failed", result_text);
}

Reply run_save_generated_file(FilesCall& call) {
  DIVER_TRY(folder, call.args.text("destinationDirectory"));
  DIVER_TRY(name, call.args.text("fileName"));
  DIVER_TRY(bytes, call.args.bytes("bytes"));
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(target, validate_write_target(*folder));
  // The check takes a list of sources, so the one file name is wrapped in a list to pass through
  // the same check as a move or copy.
  const std::vector<std::string> names = {*name};
  DIVER_TRY(planned, check_planned_destinations(*folder, names));
  auto services = call.services();
  auto outcome = call.blocking([services, folder = *folder, name = *name, bytes = *bytes] {
    return save_generated_file_blocking(*services->fs, folder, name, bytes);
  });
  return answer_of(std::move(outcome), "",
                   [](const std::string& path) { return nlohmann::json(path).dump(); });
}

Reply run_batch_rename_items(FilesCall& call) {
  DIVER_TRY(paths, call.args.texts("paths"));
  DIVER_TRY(prefix, call.args.text("prefix"));
  DIVER_TRY(suffix, call.args.text("suffix"));
  DIVER_TRY(allowed, call.admit());
  // Renaming takes the old name away, so the sources must pass the same check as for a move. The
  // new names are not checked here: they depend on whether each item is a folder, which
  // `batch_rename_blocking` finds out in the task. It also refuses an empty selection, or a prefix
  // and suffix that are both empty.
  DIVER_TRY(movable, check_sources_movable(*paths));
  auto services = call.services();
  auto outcome = call.blocking([services, paths = *paths, prefix = *prefix, suffix = *suffix] {
    return batch_rename_blocking(*services->fs, paths, prefix, suffix);
  });
  // The new paths are answered as a JSON array in the order of the request, so the page can match
  // them to its items by position.
  return answer_of(std::move(outcome), "", [](const std::vector<std::string>& targets) {
    return nlohmann::json(targets).dump();
  });
}

}  // namespace diver::files
