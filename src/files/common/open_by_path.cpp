#include "files/common/open_by_path.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "files/common/text.h"
#include "files/path_safety.h"

namespace diver::files {
namespace {

// Types whose default handler starts what the file holds. Script languages, AppImages and ELF
// images are kinds of application/x-executable in the shared MIME database.
constexpr std::array<const char*, 11> kProgramTypes = {
    "application/x-executable",   "application/x-sharedlib",
    "application/x-desktop",      "application/x-ms-dos-executable",
    "application/x-msi",          "application/x-ms-shortcut",
    "application/x-java-archive", "application/x-java-jnlp-file",
    "application/x-msdownload",   "application/x-shellscript",
    "application/vnd.appimage",
};

bool is_program_type(const char* type) {
  for (const char* program : kProgramTypes) {
    if (g_content_type_is_a(type, program)) return true;
  }
  return false;
}

}  // namespace

bool is_program_or_launcher(const std::filesystem::path& item) {
  struct stat status {};
  if (::stat(item.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const bool executable = (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  std::array<char, 4096> head{};
  ssize_t length = -1;
  // Non-blocking, so that a file replaced by a FIFO meanwhile cannot stall the command.
  const int fd = ::open(item.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
      length = ::read(fd, head.data(), head.size());
    ::close(fd);
  }
  if (executable) {
    if (length < 0) return true;  // what cannot be read cannot be judged, but can be run
    const std::string_view start(head.data(), static_cast<std::size_t>(length));
    if (start.starts_with("#!") || start.starts_with("\x7f"
                                                     "ELF"))
      return true;
  }
  const std::string name = item.filename().native();
  gchar* type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(head.data()),
                                     length > 0 ? static_cast<gsize>(length) : 0, nullptr);
  const bool program = type != nullptr && is_program_type(type);
  g_free(type);
  return program;
}

std::expected<void, std::string> open_item(platform::Opener& opener,
                                           const std::filesystem::path& item) {
  const ProtectedLocations rules = protected_location_rules();
  if (is_symbolic_link(item)) {
    std::error_code error;
    auto target = std::filesystem::canonical(item, error);
    if (error) return std::unexpected(std::string(kDanglingLink));
    if (!check_protected_location(rules, to_display_text(target.native()), ProtectionMode::Open))
      return std::unexpected(std::string(kLinkLeadsOutside));
  }
  // Every item, link or not, passes the open rules on its own path as well.
  if (auto checked = check_path_in_mode(rules, item, ProtectionMode::Open); !checked)
    return std::unexpected(checked.error());
  const std::string text = item.native();
  struct stat status {};
  if (::stat(text.c_str(), &status) != 0)
    return std::unexpected(fmt::format("Path does not exist: {}", text));
  if (is_program_or_launcher(item)) return std::unexpected(std::string(kProgramNotOpened));

  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = error != nullptr ? error->message : "the path has no address";
    g_clear_error(&error);
    return std::unexpected(fmt::format("Could not open {}: {}", text, message));
  }
  std::string address(uri);
  g_free(uri);
  if (auto opened = opener.open_with_system_handler(address); !opened)
    return std::unexpected(fmt::format("Could not open {}: {}", text, opened.error()));
  return {};
}

std::expected<void, std::string> open_file_by_path(platform::Opener& opener,
                                                   std::string_view path) {
  auto item = validate_path_text(path);
  if (!item) return std::unexpected(item.error());
  return open_item(opener, *item);
}

}  // namespace diver::files
