/*
 * Carries preview requests from arguments to JSON text. DIVER_TRY leaves a command at the first
 * failure, so blocking work starts only once the arguments and the admission, and for single-path
 * commands the path check, have passed. Results arrive in two layers, the outcome of the blocking
 * call around the outcome of the work, and an error in either becomes the reply's error.
 */
#include "files/previews/commands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "files/common/services.h"
#include "files/path_safety.h"
#include "files/previews/embedded.h"
#include "files/previews/icons.h"
#include "files/previews/native_preview.h"
#include "files/previews/thumbnail.h"
#include "shell/blocking.h"
#include "shell/try.h"

namespace diver::files::previews {
namespace {

using shell::Reply;

// dump quotes and escapes the text, so the reply is a JSON string and not the bare text.
Reply text_reply(const std::expected<std::string, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return nlohmann::json(*outcome).dump();
}

// The path checks of a preview: the text rules, then the places whose content is never read.
template <class Work>
Reply run_path_preview(FilesCall& call, Work work) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(checked, validate_readable_path(*path));
  // The work receives the path that validation returned, not the argument as it came in.
  auto done = call.blocking([work, file = *checked] { return work(file); });
  if (!done) return std::unexpected(done.error());
  return text_reply(*done);
}

}  // namespace

Reply run_get_file_icons(FilesCall& call) {
  DIVER_TRY(paths, call.args.texts("paths"));
  DIVER_TRY(allowed, call.admit());
  auto icons =
      call.blocking([paths = std::move(*paths)] { return get_file_icons_blocking(paths); });
  if (!icons)
    return std::unexpected(fmt::format("Failed to load Windows file icons: {}", icons.error()));
  // This text is returned as it stands; text_reply would wrap it in a JSON string.
  return file_icons_json(*icons);
}

// Follows the steps of run_path_preview, but the work also needs the edge, which is read before
// admission.
Reply run_get_image_thumbnail(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(edge, call.args.uint32("edge"));
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(checked, validate_readable_path(*path));
  auto done =
      call.blocking([file = *checked, e = *edge] { return get_image_thumbnail_blocking(file, e); });
  if (!done) return std::unexpected(done.error());
  return text_reply(*done);
}

Reply run_get_pdf_preview(FilesCall& call) {
  return run_path_preview(call, get_pdf_preview_blocking);
}

Reply run_get_media_preview(FilesCall& call) {
  return run_path_preview(call, get_media_preview_blocking);
}

Reply run_get_text_preview(FilesCall& call) {
  return run_path_preview(call, get_text_preview_blocking);
}

Reply run_open_native_preview(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(allowed, call.admit());
  DIVER_TRY(checked, validate_readable_path(*path));
  auto services = call.services();
  auto done = call.blocking([services, file = *checked] {
    return open_native_preview_blocking(*services->opener, file);
  });
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(done->error());
  // Success has no value to report, so the reply is the JSON literal null.
  return std::string("null");
}

}  // namespace diver::files::previews
