/*
 * Lists the folders the program writes to and tests them in order by making a real file in each,
 * stopping at the first failure, which `describe` turns into one line for the user.
 */
#include "lib/app_folders.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/paths.h"

namespace diver::lib {

std::vector<AppFolder> app_folders() {
  return {
      {"data", platform::app_data_dir()},
      {"config", platform::app_config_dir()},
      {"log", platform::app_log_dir()},
  };
}

std::expected<void, FolderProblem> check_writable(const std::vector<AppFolder>& folders) {
  for (const AppFolder& folder : folders) {
    // An unresolved folder is passed over and does not count as a failure.
    if (!folder.path) continue;
    const std::filesystem::path& path = *folder.path;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(FolderProblem{folder.role, path, ec.message()});
    // Permission bits alone do not tell (a read-only mount, an ACL): only a made file does.
    std::string probe = (path / ".write-check-XXXXXX").string();
    // Replaces the X's in `probe` with a name not yet in use, so no existing file is opened and
    // the unlink below removes exactly this one.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
      return std::unexpected(
          FolderProblem{folder.role, path, std::system_category().message(errno)});
    }
    ::close(fd);
    ::unlink(probe.c_str());
  }
  return {};
}

std::string describe(const FolderProblem& problem) {
  return fmt::format("the {} folder {} cannot be written: {}", problem.role, problem.path.string(),
                     problem.reason);
}

}  // namespace diver::lib
