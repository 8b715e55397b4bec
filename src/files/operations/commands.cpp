#include "files/operations/commands.h"

#include <fmt/format.h>

#include "shell/blocking.h"
#include "files/common/services.h"
#include "files/operations/batch_rename.h"
#include "files/operations/drop_probe.h"
#include "files/operations/move_copy.h"
#include "files/operations/save_generated.h"
#include "files/operations/selection_checks.h"
#include "files/path_safety.h"
#include "main_thread/window_guard.h"
#include "shell/command_args.h"
#include "shell/try.h"

namespace diver::files {
namespace {

using shell::Invocation;
using shell::Reply;

std::expected<void, std::string> guard(const Invocation& invocation) {
  return ensure_window_allowed(invocation.webview, kFilesWindows);
}

// The blocking body's answer as JSON text; a failed task with `prefix` around its text.
template <class T, class ToJson>
Reply answer_of(shell::TaskResult<std::expected<T, std::string>> outcome, std::string_view prefix,
                ToJson to_json_text) {
  if (!outcome) {
    if (prefix.empty()) return std::unexpected(std::move(outcome.error()));
    return std::unexpected(fmt::format("{}: {}", prefix, outcome.error()));
  }
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  return to_json_text(**outcome);
}

std::string result_text(const FileOperationResult& result) { return to_json(result).dump(); }

OperationServices operation_services(const FilesServices& services) {
  return {*services.fs, *services.operations, *services.trash,
          std::make_shared<const ProtectedLocations>(protected_location_rules())};
}

}  // namespace

namespace {

// Both questions about a drop take the same arguments and checks; only the question asked of
// the file system, the failure's prefix and the answer's form differ.
template <class Ask, class Answer>
Reply run_drop_question(Invocation& invocation, Ask ask, std::string_view failure, Answer answer) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(sources, args.texts("sources"));
  DIVER_TRY(destination, args.text("destinationDirectory"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(valid_sources, validate_source_paths(*sources));
  DIVER_TRY(valid_destination, validate_path_text(*destination));
  auto services = files_services(invocation.webview.app());
  auto outcome = start_blocking(invocation.webview.app().runtime(),
                                [services, ask, sources = *sources, destination = *destination] {
                                  return ask(*services->fs, sources, destination);
                                }).wait();
  return answer_of(std::move(outcome), failure, answer);
}

}  // namespace

Reply run_preferred_drop_operation(Invocation& invocation) {
  return run_drop_question(
      invocation, preferred_drop_operation_blocking, "Could not determine the drop operation",
      [](const std::string& operation) { return nlohmann::json(operation).dump(); });
}

Reply run_find_file_conflicts(Invocation& invocation) {
  return run_drop_question(
      invocation, find_file_conflicts_blocking, "",
      [](const std::vector<FileConflict>& found) { return to_json(found).dump(); });
}

namespace {

// Moving and copying take the same arguments and checks; only the sources' check (a move must
// be able to take its sources away), the work and the failure's prefix differ.
template <class CheckSources, class Transfer>
Reply run_transfer(Invocation& invocation, CheckSources check_sources, Transfer transfer,
                   std::string_view failure) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(sources, args.texts("sources"));
  DIVER_TRY(destination, args.text("destinationDirectory"));
  DIVER_TRY(policy, args.optional_text("conflictPolicy"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(checked, check_sources(*sources));
  DIVER_TRY(readable, check_sources_readable(*sources));
  DIVER_TRY(target, validate_write_target(*destination));
  DIVER_TRY(planned, check_planned_destinations(*destination, *sources));
  auto services = files_services(invocation.webview.app());
  auto outcome =
      start_blocking(invocation.webview.app().runtime(), [services, transfer, sources = *sources,
                                                          destination = *destination,
                                                          policy = *policy] {
        return transfer(operation_services(*services), sources, destination, policy);
      }).wait();
  return answer_of(std::move(outcome), failure, result_text);
}

}  // namespace

Reply run_move_items(Invocation& invocation) {
  return run_transfer(invocation, check_sources_movable, move_items_blocking,
                      "Move operation failed");
}

Reply run_copy_items(Invocation& invocation) {
  return run_transfer(invocation, validate_source_paths, copy_items_blocking,
                      "Copy operation failed");
}

Reply run_copy_file(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(source, args.text("source"));
  DIVER_TRY(destination, args.text("destination"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(valid_source, validate_readable_path(*source));
  DIVER_TRY(target, validate_write_target(*destination));
  auto services = files_services(invocation.webview.app());
  auto outcome = start_blocking(invocation.webview.app().runtime(),
                                [services, source = *source, destination = *destination] {
                                  return copy_file_blocking(operation_services(*services), source,
                                                            destination);
                                }).wait();
  return answer_of(std::move(outcome), "Copy operation failed", result_text);
}

Reply run_save_generated_file(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(folder, args.text("destinationDirectory"));
  DIVER_TRY(name, args.text("fileName"));
  DIVER_TRY(bytes, args.bytes("bytes"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(target, validate_write_target(*folder));
  const std::vector<std::string> names = {*name};
  DIVER_TRY(planned, check_planned_destinations(*folder, names));
  auto services = files_services(invocation.webview.app());
  auto outcome = start_blocking(invocation.webview.app().runtime(),
                                [services, folder = *folder, name = *name, bytes = *bytes] {
                                  return save_generated_file_blocking(*services->fs, folder, name,
                                                                      bytes);
                                }).wait();
  return answer_of(std::move(outcome), "",
                   [](const std::string& path) { return nlohmann::json(path).dump(); });
}

Reply run_batch_rename_items(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(paths, args.texts("paths"));
  DIVER_TRY(prefix, args.text("prefix"));
  DIVER_TRY(suffix, args.text("suffix"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(movable, check_sources_movable(*paths));
  auto services = files_services(invocation.webview.app());
  auto outcome =
      start_blocking(invocation.webview.app().runtime(),
                     [services, paths = *paths, prefix = *prefix, suffix = *suffix] {
                       return batch_rename_blocking(*services->fs, paths, prefix, suffix);
                     }).wait();
  return answer_of(std::move(outcome), "", [](const std::vector<std::string>& targets) {
    return nlohmann::json(targets).dump();
  });
}

}  // namespace diver::files
