/*
 * Opens the file-manager window, or brings the existing one forward. The path is checked first,
 * then the index opening is started on the blocking pool, and only then is a window looked up or
 * created. The path travels in the page's address, so it reaches a newly created window; an
 * existing one is just focused.
 */
#include "files/file_manager_window.h"

#include "files/index/open_file_index.h"
#include "files/search/query_text.h"
#include "navigation/navigation.h"
#include "navigation/url.h"
#include "shell/blocking.h"
#include "windows/web_process.h"

namespace diver::files {

namespace {

// U+0085 (C2 85) is refused, while a no-break space (C2 A0) passes. A C2 at the very end is not
// looked past.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are C2 80 … C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> file_manager_url(const std::optional<std::string>& path) {
  if (!path) return std::string("files.html");
  std::string_view trimmed = search::trim_unicode_whitespace(*path);
  if (trimmed.empty()) return std::string("files.html");
  // The limit counts UTF-8 bytes after trimming, before encoding lengthens the path.
  if (trimmed.size() > 4096 || has_control_character(trimmed))
    return std::unexpected(std::string(kInvalidPath));
  return "files.html?path=" + navigation::form_urlencode(trimmed);
}

std::optional<shell::Window> find_file_manager_window(const shell::App& app) {
  auto window = app.get_window("files");
  if (!window) return std::nullopt;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  return window;
}

std::expected<void, std::string> open_file_manager(const shell::App& app,
                                                   const std::optional<std::string>& path) {
  // Checked up front so that a bad path fails before any index work starts.
  if (auto checked = file_manager_url(path); !checked) return std::unexpected(checked.error());
  // The window waits for the folders only: the index's damage check takes seconds on a large
  // index, and listings need no index, so the opening goes on behind the window.
  auto opened = shell::start_blocking(app.runtime(), [app] {
                  return index::start_file_index_opening(app);
                }).wait();
  // Two layers of failure: the outer result says whether the task finished, the inner one carries
  // the index's own error.
  if (!opened) return std::unexpected(std::string("the blocking task did not run to its end"));
  if (!*opened) return std::unexpected(opened->error());

  if (find_file_manager_window(app)) return {};
  auto url = file_manager_url(path);
  if (!url) return std::unexpected(url.error());
  shell::WindowOptions options;
  options.label = "files";
  options.url = shell::WebviewUrl::app(*url);
  options.title = "Dateien";
  options.width = 1200;
  options.height = 800;
  options.min_width = 900;
  options.min_height = 600;
  options.center = true;
  options.web_process_group = std::string(windows::kAppPagesWebProcess);
  shell::WebviewHooks hooks = navigation::webview_hooks(navigation::WindowKind::FileManager);
  // The file manager's page never starts a download.
  hooks.on_download = [](const shell::Window&, const std::string&) { return false; };
  auto created = app.create_window(std::move(options), std::move(hooks));
  if (created) return {};
  // Creation may fail because another call made the window in the meantime; that counts as success
  // once it is focused. If it vanishes between the two lookups, the caller is told it is gone.
  if (app.get_window("files")) {
    if (find_file_manager_window(app)) return {};
    return std::unexpected(std::string(kFileManagerGone));
  }
  return std::unexpected(created.error());
}

}  // namespace diver::files
