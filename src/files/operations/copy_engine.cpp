#include "files/operations/copy_engine.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "files/common/text.h"
#include "files/operations/selection_checks.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using platform::FdCloser;
using platform::FileKind;
using platform::FileStatus;
using platform::FileSystem;
using platform::OpenIntent;
using platform::RenameMode;

std::unexpected<std::string> system_error(const std::error_code& error) {
  return std::unexpected(os_error_text(error));
}

std::unexpected<std::string> cancelled() {
  return std::unexpected(std::string(copy_messages::kCancelled));
}

std::string display(const fs::path& path) { return to_display_text(path.native()); }

CopiedEntry entry_of(const fs::path& path, const FileStatus& status) {
  return {path,         status.kind,     status.device, status.inode,
          status.size, status.modified, status.modified_nsec};
}

// The kernel cannot copy between these two files; reading and writing still can.
bool kernel_copy_unavailable(const std::error_code& error) {
  return error == std::errc::cross_device_link || error == std::errc::invalid_argument ||
         error == std::errc::function_not_supported || error == std::errc::operation_not_supported ||
         error == std::errc::bad_file_descriptor || error == std::errc::operation_not_permitted;
}

std::expected<void, std::string> flush_folder(FileSystem& fs, const fs::path& folder) {
  auto fd = fs.open(folder, OpenIntent::Directory);
  if (!fd) return system_error(fd.error());
  FdCloser closer(fs, *fd);
  if (auto synced = fs.fsync(*fd); !synced) return system_error(synced.error());
  return {};
}

std::expected<void, std::string> copy_content(const CopyEngine& engine, int source, int target) {
  bool kernel = true;
  std::unique_ptr<std::byte[]> buffer;
  for (;;) {
    if (engine.state.cancel_requested.load()) return cancelled();
    if (kernel) {
      auto copied = engine.fs.copy_range(source, target, kCopyChunk);
      if (copied) {
        if (*copied == 0) return {};
        engine.state.bytes_copied.fetch_add(*copied);
        continue;
      }
      if (!kernel_copy_unavailable(copied.error())) return system_error(copied.error());
      // Offsets moved only as far as the kernel copied, so the loop goes on where it stopped.
      kernel = false;
    }
    if (!buffer) buffer = std::make_unique<std::byte[]>(kCopyChunk);
    auto got = engine.fs.read(source, std::span<std::byte>(buffer.get(), kCopyChunk));
    if (!got) return system_error(got.error());
    if (*got == 0) return {};
    std::span<const std::byte> rest(buffer.get(), *got);
    while (!rest.empty()) {
      auto wrote = engine.fs.write(target, rest);
      if (!wrote) return system_error(wrote.error());
      rest = rest.subspan(*wrote);
    }
    engine.state.bytes_copied.fetch_add(*got);
  }
}

std::unexpected<std::string> not_copyable(const fs::path& path) {
  return std::unexpected(fmt::format("Only files, folders and links can be copied: {}", display(path)));
}

// How the items of one copy reach the disk: a lone file by its own fsync; the files and
// folders of a tree by one flush of their file system once all are written, far cheaper than
// one journal commit per file, and still before the staging item takes its name. The tree's
// files are written back one by one first, so that a cancel is seen between them.
enum class Flush { EachItem, AtTheEnd };

// The files of a tree that still have to reach the disk, in the order they were written.
using PendingFiles = std::vector<fs::path>;

// How much of a large file is written back between two looks at the cancel flag.
constexpr std::uint64_t kWriteBackRange = 64ull << 20;

bool write_back_unavailable(const std::error_code& error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
         error == std::errc::operation_not_supported;
}

std::expected<void, std::string> write_back_files(const CopyEngine& engine,
                                                  const PendingFiles& files) {
  FileSystem& fs = engine.fs;
  for (const auto& file : files) {
    if (engine.state.cancel_requested.load()) return cancelled();
    auto fd = fs.open(file, OpenIntent::ReadFollow);
    if (!fd) return system_error(fd.error());
    FdCloser closer(fs, *fd);
    auto status = fs.fstat(*fd);
    if (!status) return system_error(status.error());
    for (std::uint64_t offset = 0; offset < status->size; offset += kWriteBackRange) {
      if (offset > 0 && engine.state.cancel_requested.load()) return cancelled();
      const std::uint64_t length = std::min(kWriteBackRange, status->size - offset);
      if (auto written = fs.write_back(*fd, offset, length); !written) {
        // Where the file system cannot, the flush of the whole file system does it all.
        if (write_back_unavailable(written.error())) return {};
        return system_error(written.error());
      }
    }
  }
  return {};
}

std::expected<void, std::string> copy_file(const CopyEngine& engine, const fs::path& from,
                                           const fs::path& to, CopyManifest* manifest,
                                           Flush flush, PendingFiles* pending) {
  FileSystem& fs = engine.fs;
  // Examine the very file that will be read: a handle that opens nothing (so no FIFO or device
  // can block), then a reopen of that inode for reading.
  auto probe = fs.open(from, OpenIntent::StatOnly);
  if (!probe) return system_error(probe.error());
  FdCloser probe_closer(fs, *probe);
  auto status = fs.fstat(*probe);
  if (!status) return system_error(status.error());
  if (status->kind != FileKind::Regular) return not_copyable(from);
  auto source = fs.reopen_for_reading(*probe);
  if (!source) return system_error(source.error());
  FdCloser source_closer(fs, *source);

  auto target = fs.open(to, OpenIntent::CreateExclusive, 0600);
  if (!target) return system_error(target.error());
  FdCloser target_closer(fs, *target);
  if (auto copied = copy_content(engine, *source, *target); !copied) return copied;
  if (flush == Flush::EachItem) {
    if (auto synced = fs.fsync(*target); !synced) return system_error(synced.error());
  } else if (pending != nullptr) {
    pending->push_back(to);
  }
  // The permission bits only: a copy never becomes set-user-id or set-group-id.
  if (auto moded = fs.fchmod(*target, status->mode & 0777); !moded)
    return system_error(moded.error());
  if (manifest != nullptr) manifest->push_back(entry_of(from, *status));
  return {};
}

bool same_item(const FileStatus& now, const CopiedEntry& copied) {
  if (now.kind != copied.kind || now.device != copied.device || now.inode != copied.inode)
    return false;
  if (copied.kind == FileKind::Directory) return true;
  return now.size == copied.size && now.modified == copied.modified &&
         now.modified_nsec == copied.modified_nsec;
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", platform::error_text(error), error.value());
}

fs::path staging_path_for(const fs::path& destination) {
  return destination.parent_path() /
         fmt::format(".filesSystem-part-{}-{}", ::getpid(), next_staging_number());
}

namespace {

std::expected<void, std::string> copy_entry(const CopyEngine& engine, const fs::path& from,
                                            const fs::path& to, CopyManifest* manifest,
                                            Flush flush, PendingFiles* pending) {
  FileSystem& fs = engine.fs;
  if (engine.state.cancel_requested.load()) return cancelled();
  auto status = fs.lstat(from);
  if (!status) return system_error(status.error());
  switch (status->kind) {
    case FileKind::Regular:
      return copy_file(engine, from, to, manifest, flush, pending);
    case FileKind::Symlink: {
      auto target = fs.read_link(from);
      if (!target) return system_error(target.error());
      if (auto made = fs.make_symlink(*target, to); !made) return system_error(made.error());
      if (manifest != nullptr) manifest->push_back(entry_of(from, *status));
      return {};
    }
    case FileKind::Directory: {
      // Folders take no attribute bits from their sources: a read-only one would refuse its
      // own content.
      if (auto made = fs.make_directory(to, 0777); !made) return system_error(made.error());
      if (manifest != nullptr) manifest->push_back(entry_of(from, *status));
      auto names = fs.list_names(from);
      if (!names) return system_error(names.error());
      for (const auto& name : *names) {
        if (engine.state.cancel_requested.load()) return cancelled();
        if (auto copied =
                copy_entry(engine, from / name, to / name, manifest, Flush::AtTheEnd, pending);
            !copied)
          return copied;
      }
      if (flush == Flush::EachItem) return flush_folder(fs, to);
      return {};
    }
    case FileKind::Other:
      break;
  }
  return not_copyable(from);
}

}  // namespace

std::expected<void, std::string> copy_tree(const CopyEngine& engine, const fs::path& from,
                                           const fs::path& to, CopyManifest* manifest) {
  // A folder's tree is flushed as a whole at the end; a file or link by itself.
  auto status = engine.fs.lstat(from);
  const bool folder = status && status->kind == FileKind::Directory;
  if (!folder) return copy_entry(engine, from, to, manifest, Flush::EachItem, nullptr);
  PendingFiles pending;
  if (auto copied = copy_entry(engine, from, to, manifest, Flush::AtTheEnd, &pending); !copied)
    return copied;
  if (auto written = write_back_files(engine, pending); !written) return written;
  if (engine.state.cancel_requested.load()) return cancelled();
  auto fd = engine.fs.open(to, OpenIntent::Directory);
  if (!fd) return system_error(fd.error());
  FdCloser closer(engine.fs, *fd);
  if (auto synced = engine.fs.sync_file_system(*fd); !synced) return system_error(synced.error());
  return {};
}

std::expected<void, std::string> place_staging(FileSystem& fs, const fs::path& staging,
                                               const fs::path& destination) {
  auto placed = fs.rename(staging, destination, RenameMode::NoReplace);
  if (!placed) {
    if (placed.error() == std::errc::file_exists)
      return std::unexpected(fmt::format("Destination already exists: {}", display(destination)));
    return system_error(placed.error());
  }
  if (auto flushed = flush_folder(fs, destination.parent_path()); !flushed) {
    spdlog::warn("[desktop] the folder of {} was not flushed: {}", display(destination),
                 flushed.error());
    return flushed;
  }
  return {};
}

namespace {

void clean_up(FileSystem& fs, const fs::path& staging) {
  if (!fs.lstat(staging)) return;
  if (auto removed = remove_tree(fs, staging); !removed)
    spdlog::warn("[desktop] the staging item {} could not be removed: {}", display(staging),
                 removed.error());
}

std::expected<fs::path, std::string> staging_for(const fs::path& destination) {
  if (!destination.has_parent_path() || destination.parent_path() == destination ||
      !destination.has_filename())
    return std::unexpected(std::string(copy_messages::kInvalidDestination));
  return staging_path_for(destination);
}

}  // namespace

std::expected<void, std::string> copy_via_staging(const CopyEngine& engine, const fs::path& from,
                                                  const fs::path& to, CopyManifest* manifest) {
  auto staging = staging_for(to);
  if (!staging) return std::unexpected(staging.error());
  std::expected<void, std::string> outcome = copy_tree(engine, from, *staging, manifest);
  if (outcome && engine.state.cancel_requested.load()) outcome = cancelled();
  if (outcome && engine.fs.lstat(to))
    outcome = std::unexpected(fmt::format("Destination already exists: {}", display(to)));
  if (outcome) {
    outcome = place_staging(engine.fs, *staging, to);
    // Placed, but the folder was not flushed: the copy stays under its name.
    if (outcome || !engine.fs.lstat(*staging)) return outcome;
  }
  clean_up(engine.fs, *staging);
  return outcome;
}

std::expected<void, std::string> check_replaceable(FileSystem& fs, const fs::path& source,
                                                   const fs::path& destination) {
  auto existing = fs.lstat(destination);
  if (!existing) return {};
  // The source's own last name stays unresolved: a link is the item, not its target.
  auto folder = fs.canonical(source.parent_path());
  if (!folder) return system_error(folder.error());
  fs::path at = *folder / source.filename();
  for (;;) {
    auto status = fs.lstat(at);
    if (status && status->device == existing->device && status->inode == existing->inode)
      return std::unexpected(fmt::format(
          "{} cannot be replaced: it is the source or holds it", display(destination)));
    if (!at.has_relative_path()) return {};
    at = at.parent_path();
  }
}

std::expected<void, std::string> copy_replacing_destination(const CopyEngine& engine,
                                                            platform::Trash& trash,
                                                            const fs::path& from,
                                                            const fs::path& to) {
  auto staging = staging_for(to);
  if (!staging) return std::unexpected(staging.error());
  if (auto replaceable = check_replaceable(engine.fs, from, to); !replaceable) return replaceable;
  std::expected<void, std::string> outcome = copy_tree(engine, from, *staging);
  if (outcome && engine.state.cancel_requested.load()) outcome = cancelled();
  // The old item goes only once the new one is complete.
  if (outcome && engine.fs.lstat(to)) {
    if (auto replaceable = check_replaceable(engine.fs, from, to); !replaceable)
      outcome = replaceable;
    else if (auto trashed = platform::move_one_to_trash(trash, to); !trashed)
      outcome = std::unexpected(std::move(trashed.error()));
  }
  if (outcome) {
    outcome = place_staging(engine.fs, *staging, to);
    if (outcome || !engine.fs.lstat(*staging)) return outcome;
  }
  clean_up(engine.fs, *staging);
  return outcome;
}

std::expected<void, std::string> remove_tree(FileSystem& fs, const fs::path& path) {
  auto status = fs.lstat(path);
  if (!status) return system_error(status.error());
  if (status->kind != FileKind::Directory) {
    if (auto removed = fs.remove_file(path); !removed) return system_error(removed.error());
    return {};
  }
  auto names = fs.list_names(path);
  if (!names) return system_error(names.error());
  for (const auto& name : *names) {
    if (auto removed = remove_tree(fs, path / name); !removed) return removed;
  }
  if (auto removed = fs.remove_directory(path); !removed) return system_error(removed.error());
  return {};
}

std::expected<std::vector<fs::path>, std::string> remove_copied(FileSystem& fs,
                                                                const CopyManifest& manifest) {
  std::set<fs::path> copied;
  for (const auto& entry : manifest) copied.insert(entry.path);
  std::vector<fs::path> kept;
  for (auto entry = manifest.rbegin(); entry != manifest.rend(); ++entry) {
    auto now = fs.lstat(entry->path);
    if (!now) {
      if (now.error() == std::errc::no_such_file_or_directory) continue;  // gone already
      return system_error(now.error());
    }
    if (!same_item(*now, *entry)) {
      kept.push_back(entry->path);
      continue;
    }
    if (entry->kind != FileKind::Directory) {
      if (auto removed = fs.remove_file(entry->path); !removed)
        return system_error(removed.error());
      continue;
    }
    auto removed = fs.remove_directory(entry->path);
    if (removed) continue;
    if (removed.error() != std::errc::directory_not_empty && removed.error() != std::errc::file_exists)
      return system_error(removed.error());
    // What holds the folder open arrived after the copy (or changed, and was kept above).
    auto names = fs.list_names(entry->path);
    if (!names) return system_error(names.error());
    for (const auto& name : *names) {
      if (!copied.contains(entry->path / name)) kept.push_back(entry->path / name);
    }
  }
  return kept;
}

std::expected<fs::path, std::string> find_free_copy_name(FileSystem& fs, const fs::path& source,
                                                         const fs::path& folder,
                                                         std::string_view name) {
  const auto free = [&](const fs::path& candidate) { return !fs.lstat(candidate); };
  const fs::path plain(join_path_text(folder.native(), name));
  if (free(plain)) return plain;
  const std::string text = to_display_text(name);
  auto followed = fs.stat(source);
  const bool folder_source = followed && followed->kind == FileKind::Directory;
  std::string stem = text;
  std::optional<std::string> extension;
  if (!folder_source) {
    if (auto dot = text.rfind('.'); dot != std::string::npos && dot != 0) {
      stem = text.substr(0, dot);
      extension = text.substr(dot + 1);
    }
  }
  const std::string suffix = extension ? "." + *extension : std::string();
  // "<stem> - Copy" first, then the numbers 2 to 9999.
  for (int n = 1; n <= 9999; ++n) {
    const std::string candidate_name = n == 1 ? fmt::format("{} - Copy{}", stem, suffix)
                                              : fmt::format("{} - Copy ({}){}", stem, n, suffix);
    const fs::path candidate(join_path_text(folder.native(), candidate_name));
    if (free(candidate)) return candidate;
  }
  return std::unexpected(
      fmt::format("Could not find a free copy name for {}", display(source)));
}

std::expected<fs::path, std::string> keep_both_destination(FileSystem& fs, const fs::path& source,
                                                           const fs::path& folder) {
  auto name = last_normal_component(source.native());
  if (!name)
    return std::unexpected(fmt::format("Invalid source path: {}", display(source)));
  return find_free_copy_name(fs, source, folder, *name);
}

}  // namespace diver::files
