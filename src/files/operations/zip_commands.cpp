/*
 * Turns the page's ZIP requests into checked background work. Arguments are read first, then the
 * call is admitted, then the paths are checked, and only after that does the blocking body start;
 * the first failing step ends the command with its error. Both commands hand the body's outcome to
 * path_reply.
 */
#include "files/operations/zip_commands.h"

#include <nlohmann/json.hpp>

#include "files/common/services.h"
#include "files/operations/selection_checks.h"
#include "files/operations/zip_create.h"
#include "files/operations/zip_extract.h"
#include "files/path_safety.h"
#include "shell/blocking.h"
#include "shell/try.h"
#include "text/utf8.h"

namespace diver::files {
namespace {

using shell::Reply;

// Failure can sit in two layers, the task that ran the work and the work itself; the outer one
// must be tested before the inner one is read.
Reply path_reply(shell::TaskResult<std::expected<std::string, std::string>> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  // dump() throws on text that is not UTF-8.
  return nlohmann::json(**outcome).dump();
}

// A path that is written to must be valid text and pass the write rules.
std::expected<void, std::string> check_utf8_write_path(const std::string& path) {
  if (!text::is_valid_utf8(path))
    return std::unexpected("Der Pfad enthält ein ungültiges Zeichen.");
  DIVER_TRY(target, validate_write_target(path));
  return {};
}

}  // namespace

Reply run_extract_zip_archive(FilesCall& call) {
  DIVER_TRY(archive, call.args.text("archivePath"));
  DIVER_TRY(destination, call.args.text("destinationDirectory"));
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(valid_archive, validate_path_text(*archive));
  DIVER_TRY(target, validate_write_target(*destination));
  DIVER_TRY(folder, validate_zip_archive_path(*archive, *destination));
  // The folder derived from the archive gets its own check, since the one above covers only the
  // destination itself.
  DIVER_TRY(writable, check_utf8_write_path(*folder));
  auto services = call.services();
  // Captured by value, so the work does not depend on this function's locals.
  return path_reply(call.blocking([services, archive = *archive, destination = *destination] {
    return extract_zip_archive_blocking(*services->fs, archive, destination);
  }));
}

Reply run_create_zip_archive(FilesCall& call) {
  DIVER_TRY(sources, call.args.texts("sources"));
  DIVER_TRY(destination, call.args.text("destinationDirectory"));
  // The name is not checked here; create_zip_archive_blocking refuses a bad one.
  DIVER_TRY(name, call.args.text("archiveName"));
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(valid_sources, validate_source_paths(*sources));
  DIVER_TRY(readable, check_sources_readable(*sources));
  DIVER_TRY(target, validate_write_target(*destination));
  auto services = call.services();
  return path_reply(
      call.blocking([services, sources = *sources, destination = *destination, name = *name] {
        return create_zip_archive_blocking(*services->fs, sources, destination, name);
      }));
}

}  // namespace diver::files
