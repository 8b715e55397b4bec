/*
 * Checks that the path leads to a regular file, turns it into a URI with GLib and gives that to
 * the opener, whose result is returned unchanged.
 */
#include "files/previews/native_preview.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

namespace diver::files::previews {
namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

std::expected<void, std::string> open_native_preview_blocking(platform::Opener& opener,
                                                              const std::filesystem::path& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a file passes, while a directory gets the same error
  // as a missing path.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return std::unexpected(std::string(kFileMissing));
  GError* error = nullptr;
  std::unique_ptr<gchar, GFreeDeleter> uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) {
    std::string message = error != nullptr ? error->message : "the path has no address";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
  }
  return opener.open_with_system_handler(uri.get());
}

}  // namespace diver::files::previews
