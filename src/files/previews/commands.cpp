#include "files/previews/commands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "shell/blocking.h"
#include "files/common/services.h"
#include "files/path_safety.h"
#include "files/previews/embedded.h"
#include "files/previews/icons.h"
#include "files/previews/native_preview.h"
#include "files/previews/thumbnail.h"
#include "main_thread/window_guard.h"
#include "shell/command_args.h"
#include "shell/try.h"

namespace diver::files::previews {
namespace {

using shell::Invocation;
using shell::Reply;

std::expected<void, std::string> guard(const Invocation& invocation) {
  return ensure_window_allowed(invocation.webview, kFilesWindows);
}

Reply text_reply(const std::expected<std::string, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return nlohmann::json(*outcome).dump();
}

// The path checks of a preview: the text rules, then the places whose content is never read.
template <class Work>
Reply run_path_preview(Invocation& invocation, Work work) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(checked, validate_readable_path(*path));
  auto done = start_blocking(invocation.webview.app().runtime(), [work, file = *checked] {
                return work(file);
              }).wait();
  if (!done) return std::unexpected(done.error());
  return text_reply(*done);
}

}  // namespace

Reply run_get_file_icons(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(paths, args.texts("paths"));
  DIVER_TRY(allowed, guard(invocation));
  auto icons = start_blocking(invocation.webview.app().runtime(), [paths = std::move(*paths)] {
                 return get_file_icons_blocking(paths);
               }).wait();
  if (!icons)
    return std::unexpected(fmt::format("Failed to load Windows file icons: {}", icons.error()));
  return file_icons_json(*icons);
}

Reply run_get_image_thumbnail(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(edge, args.uint32("edge"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(checked, validate_readable_path(*path));
  auto done = start_blocking(invocation.webview.app().runtime(), [file = *checked, e = *edge] {
                return get_image_thumbnail_blocking(file, e);
              }).wait();
  if (!done) return std::unexpected(done.error());
  return text_reply(*done);
}

Reply run_get_pdf_preview(Invocation& invocation) {
  return run_path_preview(invocation, get_pdf_preview_blocking);
}

Reply run_get_media_preview(Invocation& invocation) {
  return run_path_preview(invocation, get_media_preview_blocking);
}

Reply run_get_text_preview(Invocation& invocation) {
  return run_path_preview(invocation, get_text_preview_blocking);
}

Reply run_open_native_preview(Invocation& invocation) {
  shell::CommandArgs args(invocation.args, invocation.command);
  DIVER_TRY(path, args.text("path"));
  DIVER_TRY(allowed, guard(invocation));
  DIVER_TRY(checked, validate_readable_path(*path));
  auto services = files_services(invocation.webview.app());
  auto done = start_blocking(invocation.webview.app().runtime(), [services, file = *checked] {
                return open_native_preview_blocking(*services->opener, file);
              }).wait();
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(done->error());
  return std::string("null");
}

}  // namespace diver::files::previews
