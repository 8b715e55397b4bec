/*
 * Downloads a release beside the running executable, checks it, renames it over the program and
 * arranges a restart. `install_update` drives the sequence: the signature is verified first, then
 * the ELF header, and only then is the old file replaced. Each failure after the download has
 * begun removes the staged file, and the outcome reaches the window as phase events and `Updates`
 * as a status. The restart has two halves, joined by a mutex-guarded slot: `request_restart`
 * stores the path and asks the application to exit, and `restart_if_requested` later replaces the
 * process image.
 */
#include "updates/install.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "logging/log.h"
#include "platform/errno_text.h"
#include "updates/build_target.h"
#include "updates/log_target.h"
#include "updates/minisign.h"
#include "updates/updater.h"
#include "updates/updates.h"
#include "updates/window.h"

namespace diver::updates {

namespace {

std::string_view phase_name(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Downloading:
      return "downloading";
    case UpdatePhase::Installing:
      return "installing";
    case UpdatePhase::Restarting:
      return "restarting";
    case UpdatePhase::Error:
      return "error";
  }
  return "error";
}

using platform::errno_text;

// Removing a missing file returns false without setting `ec`, so calling this when nothing was
// staged logs no warning.
void remove_staging(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::remove(path, ec); ec)
    log::warn(kUpdatesTarget, "[desktop] could not remove {}: {}", path.string(), ec.message());
}

// Makes the verified package the program: executable bits, the rename over the old file, and
// the folder flushed so that the rename survives a power cut (the package itself was flushed
// before it was verified).
std::expected<void, UpdateFailure> put_in_place(const std::filesystem::path& staged,
                                                const std::filesystem::path& executable) {
  // The mode is set before the rename, so the program's path does not name a file without
  // executable bits, even if the process dies between the two calls.
  if (::chmod(staged.c_str(), 0755) != 0)
    return std::unexpected(
        UpdateFailure{FailureKind::FileSystem, errno_text("cannot chmod", staged, errno)});
  // The rename swaps the directory entry in one step: the path leads to either the old program or
  // the new one. The running process keeps its old file until it ends.
  if (::rename(staged.c_str(), executable.c_str()) != 0)
    return std::unexpected(UpdateFailure{FailureKind::FileSystem,
                                         errno_text("cannot rename over", executable, errno)});
  const auto folder = executable.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Past the rename the update is in place, so a folder that cannot be opened or flushed does not
  // turn the result into a failure.
  if (fd >= 0) {
    if (::fsync(fd) != 0)
      log::warn(kUpdatesTarget, "[desktop] {}", errno_text("could not flush", folder, errno));
    ::close(fd);
  }
  return {};
}

// Reads an unsigned number in the byte order of this machine's ELF files, most significant byte
// first. For the little-endian bytes 3E 00 at 18, width 2, it takes index 19 and then 18, giving
// 0x003E. The caller must ensure that `at + width` lies within `bytes`, and a width above 4 would
// overflow the result.
std::uint32_t read_number(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t index = kBuildTarget.elf_data == ELFDATA2LSB ? at + width - 1 - i : at + i;
    value = (value << 8) | static_cast<unsigned char>(bytes[index]);
  }
  return value;
}

// The package's first bytes, as many as an ELF header of this machine's class holds.
std::expected<std::string, UpdateFailure> package_head(const std::filesystem::path& staged) {
  // With O_NOFOLLOW the open fails if the staged name is a symbolic link, so the header is not
  // read from some other file.
  const int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return std::unexpected(
        UpdateFailure{FailureKind::FileSystem, errno_text("cannot open", staged, errno)});
  // The 64-bit header is the larger of the two (64 bytes against 52), so one buffer size serves
  // both classes.
  std::string head(sizeof(Elf64_Ehdr), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because `close` may overwrite `errno`.
      const int error = errno;
      ::close(fd);
      return std::unexpected(
          UpdateFailure{FailureKind::FileSystem, errno_text("cannot read", staged, error)});
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file shorter than the header is no error here; the shortened text then fails the size test
  // in `is_program_for_this_machine`.
  head.resize(got);
  return head;
}

// Clearing `installing` lets a later check or installation proceed. The lock is released before
// the event is sent, and the pending release is left as it was.
void fail(const shell::App& app, const UpdateFailure& failure) {
  log::warn(kUpdatesTarget, "[desktop] update failed: {}", failure.text);
  const std::string text = update_failure_text(failure, kInstallFailedText);
  {
    auto updates = app.state<Updates>();
    std::lock_guard lock(updates->mutex);
    updates->installing = false;
    updates->status = CheckStatus{CheckStatus::Kind::Failed, text};
  }
  emit_update_phase(app, UpdatePhase::Error, text);
}

// The program ends during the download: no failure to report, the release stays pending.
void abandon(const shell::App& app) {
  log::info(kUpdatesTarget, "[desktop] update download abandoned: the program is ending");
  auto updates = app.state<Updates>();
  std::lock_guard lock(updates->mutex);
  updates->installing = false;
}

// Carries the program's path from the thread that finishes the installation to the code that runs
// after the application has ended. An empty `executable` means that no restart was asked for.
struct RestartSlot {
  std::mutex mutex;
  std::optional<std::filesystem::path> executable;
};

RestartSlot& restart_slot() {
  static RestartSlot slot;
  return slot;
}

// The kernel gives the arguments as one run of text, each ended by a zero byte. Empty arguments
// are kept: "a\0\0b\0" splits at 1, 2 and 4 into "a", "" and "b". If the file cannot be opened,
// the result is empty and the caller supplies a first argument.
std::vector<std::string> own_arguments() {
  std::string all;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0)
      all.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
  }
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

void emit_update_phase(const shell::App& app, UpdatePhase phase,
                       const std::optional<std::string>& message) {
  nlohmann::ordered_json payload;
  payload["phase"] = phase_name(phase);
  // Without a message the key is still sent, with a JSON null, so the payload has the same shape
  // in every phase.
  payload["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json();
  app.emit_to(kUpdateWindowLabel, "update://phase", payload);
}

void emit_update_progress(const shell::App& app, std::uint64_t downloaded,
                          std::optional<std::uint64_t> total) {
  nlohmann::ordered_json payload;
  payload["downloaded"] = downloaded;
  payload["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json();
  app.emit_to(kUpdateWindowLabel, "update://progress", payload);
}

bool is_program_for_this_machine(std::string_view head) {
  const std::size_t header_size =
      kBuildTarget.elf_class == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  // The size test must come first, since the reads below index the header without further checks.
  if (head.size() < header_size || head.substr(0, SELFMAG) != std::string_view(ELFMAG, SELFMAG))
    return false;
  if (static_cast<unsigned char>(head[EI_CLASS]) != kBuildTarget.elf_class ||
      static_cast<unsigned char>(head[EI_DATA]) != kBuildTarget.elf_data ||
      static_cast<unsigned char>(head[EI_VERSION]) != EV_CURRENT)
    return false;
  // e_type, e_machine and e_version lie at the same places in both classes.
  const std::uint32_t type = read_number(head, 16, 2);
  // ET_DYN is accepted beside ET_EXEC because position-independent executables carry that type.
  return (type == ET_EXEC || type == ET_DYN) &&
         read_number(head, 18, 2) == kBuildTarget.elf_machine &&
         read_number(head, 20, 4) == EV_CURRENT;
}

// Clears packages left by processes with other ids. For an executable named "app" it matches
// ".app.update-123" but not ".app.update-12x" or ".app.update-". This is best effort: a folder
// that cannot be listed is skipped silently.
void remove_earlier_packages(const std::filesystem::path& executable) {
  const std::string prefix = fmt::format(".{}.update-", executable.filename().string());
  const std::string own = staging_sibling(executable).filename().string();
  const auto folder = executable.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  // `fdopendir` takes over the descriptor only on success, so it is closed by hand here and by
  // `closedir` below.
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  // Names are gathered first and removed afterwards, because deleting entries while `readdir`
  // walks the folder may disturb the listing.
  std::vector<std::string> earlier;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (!name.starts_with(prefix) || name == own) continue;
    const std::string_view pid = name.substr(prefix.size());
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    earlier.emplace_back(name);
  }
  for (const auto& name : earlier) {
    struct stat info {};
    // Only files are packages; a link or folder of that name is not ours to remove.
    if (::fstatat(::dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    if (::unlinkat(::dirfd(listing), name.c_str(), 0) != 0) {
      log::warn(kUpdatesTarget, "[desktop] {}",
                errno_text("could not remove", folder / name, errno));
    } else {
      log::info(kUpdatesTarget, "[desktop] removed the package of an earlier attempt: {}",
                (folder / name).string());
    }
  }
  ::closedir(listing);
}

// The package sits in the executable's own folder because `rename` cannot cross file systems. The
// process id keeps two running copies from writing to the same file.
std::filesystem::path staging_sibling(const std::filesystem::path& executable) {
  return executable.parent_path() /
         fmt::format(".{}.update-{}", executable.filename().string(), ::getpid());
}

// Resolved on the first call and then kept. That call must come before the rename, since the
// kernel's link afterwards names the replaced file with " (deleted)" added. The path is empty if
// the link cannot be read.
const std::filesystem::path& running_executable() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : resolved;
  }();
  return path;
}

// Runs the whole installation on the calling thread. The failure and abandon paths clear
// `installing`; on success it stays set while the restart is under way.
void install_update(const shell::App& app, const Release& release) {
  const auto config = updater_config(app);
  emit_update_phase(app, UpdatePhase::Downloading, std::nullopt);
  const std::filesystem::path executable =
      config->executable.empty() ? running_executable() : config->executable;
  if (executable.empty())
    return fail(app, {FailureKind::FileSystem, "the running executable cannot be found"});
  // The two removals complement each other: the first takes this process's own staging name, which
  // a reused process id can leave occupied, and the second skips that name.
  const auto staged = staging_sibling(executable);
  remove_staging(staged);  // a leftover of an attempt that died
  remove_earlier_packages(executable);

  DownloadRequest request;
  request.url = release.url;
  request.destination = staged;
  // Ending the program stops the download through this token; the resulting `Abandoned` kind is
  // handled apart below, so that quitting shows no error.
  request.stop = app.runtime().stop_token();
  request.clock = &app.clock();
  request.on_progress = [&app](const DownloadProgress& progress) {
    emit_update_progress(app, progress.downloaded, progress.total);
  };
  auto downloaded = download_release(*config, request);
  if (!downloaded) {
    // No part of the package stays behind.
    remove_staging(staged);
    if (downloaded.error().kind == FailureKind::Abandoned) return abandon(app);
    return fail(app, downloaded.error());
  }
  emit_update_phase(app, UpdatePhase::Installing, std::nullopt);
  // Verification precedes any use of the content: until it succeeds, the file is neither parsed
  // nor made executable.
  if (auto verified =
          verify_minisign_file(staged, release.signature, config->public_key, release.version);
      !verified) {
    remove_staging(staged);
    return fail(app, verified.error());
  }
  // A signed package of another kind (another platform's installer, another architecture)
  // would leave no program that can start.
  auto head = package_head(staged);
  // A wrong format is folded into `head` as an error, so it shares the clean-up below with a
  // failed read.
  if (head && !is_program_for_this_machine(*head))
    head = std::unexpected(UpdateFailure{FailureKind::InvalidInstallerFormat,
                                         "the package is no executable for this machine"});
  if (!head) {
    remove_staging(staged);
    return fail(app, head.error());
  }
  if (auto placed = put_in_place(staged, executable); !placed) {
    remove_staging(staged);
    return fail(app, placed.error());
  }
  log::info(kUpdatesTarget, "[desktop] update {} installed; restarting", release.version);
  emit_update_phase(app, UpdatePhase::Restarting, std::nullopt);
  // A restart function in the configuration replaces the built-in way, and then the slot stays
  // empty.
  if (config->restart) {
    config->restart(app);
  } else {
    request_restart(app, executable);
  }
}

// The path is stored before the exit is requested, so the code that runs at the end finds it.
void request_restart(const shell::App& app, std::filesystem::path executable) {
  {
    std::lock_guard lock(restart_slot().mutex);
    restart_slot().executable = std::move(executable);
  }
  app.exit(0);
}

// Belongs at the very end of the process, because a successful `execv` does not return and runs no
// destructors. Without a stored path it does nothing.
void restart_if_requested() {
  std::optional<std::filesystem::path> executable;
  {
    std::lock_guard lock(restart_slot().mutex);
    executable = std::move(restart_slot().executable);
    // A moved-from optional still counts as filled, so the reset is what makes the request apply
    // once.
    restart_slot().executable.reset();
  }
  if (!executable) return;
  auto args = own_arguments();
  if (args.empty()) args.push_back(executable->string());
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not change or go away before
  // `execv`.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // `execv` discards unwritten stdio buffers along with the old image, so all output streams are
  // flushed first.
  std::fflush(nullptr);
  ::execv(executable->c_str(), argv.data());
  // Reached only when `execv` failed; the error is kept because logging may change `errno`.
  const int error = errno;
  log::error(kUpdatesTarget, "[desktop] the updated program could not be started: {}",
             std::strerror(error));
  std::fprintf(stderr, "diver-desktop: the updated program could not be started: %s\n",
               std::strerror(error));
}

}  // namespace diver::updates
