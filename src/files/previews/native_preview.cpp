#include "files/previews/native_preview.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "files/previews/file_source.h"

namespace diver::files::previews {
namespace {

constexpr std::array<const char*, 8> kRunnableTypes = {
    "application/x-executable", "application/x-sharedlib",         "application/x-shellscript",
    "application/x-desktop",    "application/x-ms-dos-executable", "application/x-msi",
    "application/vnd.appimage", "application/x-java-archive",
};

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

bool is_runnable_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  if (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  std::array<std::uint8_t, 256> head{};
  std::size_t filled = 0;
  if (auto opened = open_regular_file(path)) {
    FileSource source(opened->fd, head.size(), head.size());
    while (filled < head.size()) {
      auto got = source.read(std::span(head.data() + filled, head.size() - filled));
      if (!got || *got == 0) break;
      filled += *got;
    }
  }
  if (filled >= 2 && head[0] == '#' && head[1] == '!') return true;
  if (filled >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
    return true;
  const std::string name = path.filename().string();
  std::unique_ptr<gchar, GFreeDeleter> type(
      g_content_type_guess(name.c_str(), head.data(), filled, nullptr));
  if (!type) return false;
  for (const char* runnable : kRunnableTypes)
    if (g_content_type_is_a(type.get(), runnable)) return true;
  return false;
}

std::expected<void, std::string> open_native_preview_blocking(platform::Opener& opener,
                                                              const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return std::unexpected(std::string(kFileMissing));
  if (is_runnable_file(path)) return std::unexpected(std::string(kRunnableRefused));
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
