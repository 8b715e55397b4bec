#include "files/operations/copy_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>

#include "files/common/text.h"
#include "files/operations/log_target.h"
#include "files/operations/selection_checks.h"
#include "files/operations/staging_name.h"
#include "logging/log.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using platform::FdCloser;
using platform::FileKind;
using platform::FileStatus;
using platform::FileSystem;
using platform::OpenIntent;
using platform::RenameMode;
using platform::WriteBack;

std::unexpected<std::string> system_error(const std::error_code& error) {
  return std::unexpected(os_error_text(error));
}

std::unexpected<std::string> cancelled() {
  return std::unexpected(std::string(copy_messages::kCancelled));
}

std::string display(const fs::path& path) { return to_display_text(path.native()); }

CopiedEntry entry_of(const fs::path& path, const FileStatus& status) {
  return {path,        status.kind,     status.device,       status.inode,
          status.size, status.modified, status.modified_nsec};
}

// The kernel cannot copy between these two files; reading and writing still can.
bool kernel_copy_unavailable(const std::error_code& error) {
  return error == std::errc::cross_device_link || error == std::errc::invalid_argument ||
         error == std::errc::function_not_supported ||
         error == std::errc::operation_not_supported || error == std::errc::bad_file_descriptor ||
         error == std::errc::operation_not_permitted;
}

std::expected<void, std::string> flush_folder_as_text(FileSystem& fs, const fs::path& folder) {
  if (auto flushed = platform::flush_folder(fs, folder); !flushed)
    return system_error(flushed.error());
  return {};
}

std::unexpected<std::string> not_copyable(const fs::path& path) {
  return std::unexpected(
      fmt::format("Only files, folders and links can be copied: {}", display(path)));
}

// How much of a file is written back at a time while it is copied. The range before is waited
// for when the next one starts, so that no more than two ranges of a large file wait for the
// disk when its copy ends, and a cancel is seen between them.
constexpr std::uint64_t kWriteBackRange = 32ull << 20;
// The content of a tree's files waits for one flush of the whole file system, which no cancel
// can stop; when that much is waiting, the walk flushes before it goes on, so that the last
// flush stays short also on a slow disk. The first budget is a guess; then it is what the disk
// wrote in kFlushTarget at the last flush, within the bounds.
constexpr std::uint64_t kFirstBudget = 64ull << 20;
constexpr std::uint64_t kLeastBudget = 32ull << 20;
constexpr std::uint64_t kMostBudget = 2ull << 30;
constexpr std::chrono::duration<double> kFlushTarget{1.0};
// Folders this deep into a tree are walked by whole paths, so that the walk holds two
// descriptors per level for this many levels at most.
constexpr int kHeldLevels = 64;

bool write_back_unavailable(const std::error_code& error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
         error == std::errc::operation_not_supported || error == std::errc::invalid_seek;
}

// A folder of the walk, open as `fd`; kNoFolder at the top and deeper than kHeldLevels, where
// its entries are named by whole paths.
struct Place {
  int fd = platform::kNoFolder;
  fs::path path;  // the folder's whole path; empty at the top, whose names are whole paths
};

// The entry `name` of `folder` as the calls take it.
fs::path call_name(const Place& folder, const std::string& name) {
  if (folder.fd == platform::kNoFolder && !folder.path.empty()) return folder.path / name;
  return fs::path(name);
}

fs::path whole_path(const Place& folder, const std::string& name) {
  return folder.path.empty() ? fs::path(name) : folder.path / name;
}

// One copy of a lone file or link, or of a tree, and how it reaches the disk:
// - a lone file: written back in ranges while it is copied, then its fsync;
// - a tree on a file system that flushes as a whole: a large file is written back in ranges
//   while it is copied; the rest waits for one flush of the file system and an fsync of the
//   tree's top folder (which also flushes the device's cache) once everything is written: one
//   journal commit in place of one per file and folder, with the same outcome. When more than
//   a budget waits, the walk flushes before it goes on;
// - a tree elsewhere: each file and each folder by its own fsync.
// Either way all of it is on the disk before the caller renames it into place. The walk opens
// the entries relative to their open folders, so that no whole path is built or resolved per
// file, and it never opens a FIFO or device: an entry listed as a file is opened for reading
// without blocking and examined before a byte is read, anything else through a handle that
// opens nothing.
class Walk {
 public:
  Walk(const CopyEngine& engine, CopyManifest* manifest) : engine_(engine), manifest_(manifest) {}

  // Copies the entry `from_name` of `from` to `to_name` in `to` (whole paths at the top);
  // `listed` is its kind as the folder's listing told it.
  std::expected<void, std::string> copy_entry(const Place& from, const Place& to,
                                              const std::string& from_name,
                                              const std::string& to_name, int depth,
                                              std::optional<FileKind> listed = {}) {
    FileSystem& fs = engine_.fs;
    if (cancel_requested()) return cancelled();
    const fs::path source_name = call_name(from, from_name);
    if (listed == FileKind::Regular) {
      // Listed as a file: opened for reading at once (without blocking, a final link not
      // followed), then examined; what is no file by now is examined afresh below.
      auto source = fs.open_at(from.fd, source_name, OpenIntent::ReadNoFollow);
      if (source) {
        FdCloser source_closer(fs, *source);
        auto status = fs.fstat(*source);
        if (!status) return system_error(status.error());
        if (status->kind == FileKind::Regular)
          return copy_file(*source, *status, from, to, from_name, to_name);
      } else if (source.error() != std::errc::too_many_symbolic_link_levels &&
                 source.error() != std::errc::no_such_device_or_address) {
        return system_error(source.error());
      }
    }
    // A handle that opens nothing, so that no FIFO or device is ever opened, of the item
    // itself, not a link's target.
    auto probe = fs.open_at(from.fd, source_name, OpenIntent::Probe);
    if (!probe) return system_error(probe.error());
    FdCloser probe_closer(fs, *probe);
    auto status = fs.fstat(*probe);
    if (!status) return system_error(status.error());
    switch (status->kind) {
      case FileKind::Regular: {
        // The very file that was examined is read.
        auto source = fs.reopen_for_reading(*probe);
        if (!source) return system_error(source.error());
        FdCloser source_closer(fs, *source);
        return copy_file(*source, *status, from, to, from_name, to_name);
      }
      case FileKind::Symlink: {
        auto target = fs.read_link_of(*probe);
        if (!target) return system_error(target.error());
        if (auto made = fs.make_symlink_at(*target, to.fd, call_name(to, to_name)); !made)
          return system_error(made.error());
        record(from, from_name, *status);
        return {};
      }
      case FileKind::Directory:
        return copy_folder(*probe, *status, from, to, from_name, to_name, depth);
      case FileKind::Other:
        break;
    }
    return not_copyable(whole_path(from, from_name));
  }

 private:
  struct Content {
    std::uint64_t size = 0;          // bytes copied
    std::uint64_t written_back = 0;  // of them, written back and waited for
  };

  bool cancel_requested() const { return is_cancel_requested(engine_.state); }

  void record(const Place& from, const std::string& name, const FileStatus& status) {
    if (manifest_ != nullptr) manifest_->push_back(entry_of(whole_path(from, name), status));
  }

  // Flushes the tree's file system. The next budget is what this disk writes in
  // kFlushTarget, as measured by this flush.
  std::expected<void, std::string> flush_file_system() {
    const auto start = std::chrono::steady_clock::now();
    if (auto synced = engine_.fs.sync_file_system(top_); !synced)
      return system_error(synced.error());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (unflushed_ > 0 && seconds > 0) {
      const double fits = static_cast<double>(unflushed_) / seconds * kFlushTarget.count();
      budget_ = static_cast<std::uint64_t>(
          std::clamp(fits, static_cast<double>(kLeastBudget), static_cast<double>(kMostBudget)));
    }
    unflushed_ = 0;
    return {};
  }

  std::expected<void, std::string> copy_folder(int probe, const FileStatus& status,
                                               const Place& from, const Place& to,
                                               const std::string& from_name,
                                               const std::string& to_name, int depth) {
    FileSystem& fs = engine_.fs;
    // Folders take no attribute bits from their sources: a read-only one would refuse its
    // own content.
    const fs::path target_name = call_name(to, to_name);
    if (auto made = fs.make_directory_at(to.fd, target_name, 0777); !made)
      return system_error(made.error());
    record(from, from_name, status);
    // The very folder that was examined is listed.
    auto source = fs.reopen_for_reading(probe);
    if (!source) return system_error(source.error());
    std::optional<FdCloser> source_closer(std::in_place, fs, *source);
    // The top folder is opened before anything is written below it, so that its flush reports
    // every write-back error of the copy.
    auto target = fs.open_at(to.fd, target_name, OpenIntent::Directory);
    if (!target) return system_error(target.error());
    std::optional<FdCloser> target_closer(std::in_place, fs, *target);
    if (depth == 0) {
      auto whole = fs.flushes_as_a_whole(*target);
      if (!whole) return system_error(whole.error());
      each_item_ = !*whole;
      top_ = *target;
      creation_mask_ = fs.creation_mask(*target);
    }
    auto entries = fs.list_entries_of(*source);
    if (!entries) return system_error(entries.error());
    const fs::path inner_from_path = whole_path(from, from_name);
    const fs::path inner_to_path = whole_path(to, to_name);
    const bool held = depth < kHeldLevels;
    if (!held) {
      source_closer.reset();
      target_closer.reset();
    }
    const Place inner_from{held ? *source : platform::kNoFolder, inner_from_path};
    const Place inner_to{held ? *target : platform::kNoFolder, inner_to_path};
    for (const auto& entry : *entries) {
      if (cancel_requested()) return cancelled();
      if (auto copied =
              copy_entry(inner_from, inner_to, entry.name, entry.name, depth + 1, entry.kind);
          !copied)
        return copied;
    }
    if (each_item_) {
      if (!held) return flush_folder_as_text(fs, inner_to_path);
      if (auto synced = fs.fsync(*target); !synced) return system_error(synced.error());
      return {};
    }
    if (depth > 0) return {};
    if (cancel_requested()) return cancelled();
    if (auto flushed = flush_file_system(); !flushed) return flushed;
    if (auto synced = fs.fsync(*target); !synced) return system_error(synced.error());
    return {};
  }

  // Copies the file open for reading as `source`, whose status is `status`.
  std::expected<void, std::string> copy_file(int source, const FileStatus& status,
                                             const Place& from, const Place& to,
                                             const std::string& from_name,
                                             const std::string& to_name) {
    FileSystem& fs = engine_.fs;
    // The permission bits only: a copy never becomes set-user-id or set-group-id. In a tree
    // the file is made with them, and they are set again only where the creation may have
    // taken some away.
    const std::uint32_t mode = status.mode & 0777;
    const bool lone = top_ == platform::kNoFolder;
    auto target =
        fs.open_at(to.fd, call_name(to, to_name), OpenIntent::CreateExclusive, lone ? 0600 : mode);
    if (!target) return system_error(target.error());
    FdCloser target_closer(fs, *target);
    auto content = copy_content(source, *target, status.device);
    if (!content) return std::unexpected(std::move(content.error()));
    if (lone || (mode & creation_mask_) != 0) {
      if (auto moded = fs.fchmod(*target, mode); !moded) return system_error(moded.error());
    }
    if (lone || each_item_) {
      if (auto synced = fs.fsync(*target); !synced) return system_error(synced.error());
    } else {
      // What is not written back yet waits for a flush of the file system, which writes many
      // files in one go: a write-back started file by file costs more than the copy itself.
      unflushed_ += content->size - content->written_back;
      if (unflushed_ >= budget_) {
        if (cancel_requested()) return cancelled();
        if (auto flushed = flush_file_system(); !flushed) return flushed;
      }
    }
    record(from, from_name, status);
    return {};
  }

  std::expected<void, std::string> write_back(int fd, std::uint64_t offset, std::uint64_t length,
                                              WriteBack how) {
    if (!write_back_) return {};
    auto written = engine_.fs.write_back(fd, offset, length, how);
    if (written) return {};
    // Where the file system cannot, its flush does all of it.
    if (write_back_unavailable(written.error())) {
      write_back_ = false;
      return {};
    }
    return system_error(written.error());
  }

  // Copies the content, in the kernel where it can, else through the walk's one buffer; looks
  // at the cancel request and counts the bytes at least every kCopyChunk, and writes back each
  // kWriteBackRange behind it.
  std::expected<Content, std::string> copy_content(int source, int target,
                                                   std::uint64_t source_device) {
    FileSystem& fs = engine_.fs;
    bool kernel = !kernel_refused_ || *kernel_refused_ != source_device;
    Content content;
    std::uint64_t started = 0;  // write-back started up to here
    for (;;) {
      if (cancel_requested()) return cancelled();
      std::size_t got = 0;
      if (kernel) {
        auto copied = fs.copy_range(source, target, kCopyChunk);
        if (copied) {
          got = *copied;
        } else if (kernel_copy_unavailable(copied.error())) {
          // The offsets moved only as far as the kernel copied: reading goes on there. The
          // next files from this device are read at once.
          kernel = false;
          kernel_refused_ = source_device;
          continue;
        } else {
          return system_error(copied.error());
        }
      } else {
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::byte[]>(kCopyChunk);
        auto read = fs.read(source, std::span<std::byte>(buffer_.get(), kCopyChunk));
        if (!read) return system_error(read.error());
        got = *read;
        std::span<const std::byte> rest(buffer_.get(), got);
        while (!rest.empty()) {
          auto wrote = fs.write(target, rest);
          if (!wrote) return system_error(wrote.error());
          rest = rest.subspan(*wrote);
        }
      }
      if (got == 0) return content;
      engine_.state.bytes_copied.fetch_add(got);
      content.size += got;
      if (content.size - started >= kWriteBackRange) {
        if (started > content.written_back) {
          if (auto waited = write_back(target, content.written_back, started - content.written_back,
                                       WriteBack::StartAndWait);
              !waited)
            return std::unexpected(std::move(waited.error()));
          content.written_back = started;
        }
        if (auto begun = write_back(target, started, content.size - started, WriteBack::Start);
            !begun)
          return std::unexpected(std::move(begun.error()));
        started = content.size;
      }
    }
  }

  const CopyEngine& engine_;
  CopyManifest* manifest_;
  int top_ = platform::kNoFolder;                // the top folder, once a tree's copy has begun
  bool each_item_ = false;                       // each file and folder by its own fsync
  std::uint32_t creation_mask_ = 0777;           // what creating a file in the tree takes away
  bool write_back_ = true;                       // false once the file system has refused it
  std::uint64_t unflushed_ = 0;                  // content waiting for the next flush
  std::uint64_t budget_ = kFirstBudget;          // how much may wait
  std::optional<std::uint64_t> kernel_refused_;  // the source device the kernel cannot copy from
  // One buffer for all files of the copy, allocated at the first that the kernel cannot copy.
  std::unique_ptr<std::byte[]> buffer_;
};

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
  return staging_name(destination.parent_path(), next_staging_number());
}

std::expected<void, std::string> copy_tree(const CopyEngine& engine, const fs::path& from,
                                           const fs::path& to, CopyManifest* manifest) {
  Walk walk(engine, manifest);
  return walk.copy_entry({}, {}, from.native(), to.native(), 0);
}

std::expected<void, std::string> place_staging(FileSystem& fs, const fs::path& staging,
                                               const fs::path& destination) {
  auto placed = fs.rename(staging, destination, RenameMode::NoReplace);
  if (!placed) {
    if (placed.error() == std::errc::file_exists)
      return std::unexpected(fmt::format("Destination already exists: {}", display(destination)));
    return system_error(placed.error());
  }
  if (auto flushed = flush_folder_as_text(fs, destination.parent_path()); !flushed) {
    log::warn(kOperationsTarget, "[desktop] the folder of {} was not flushed: {}",
              display(destination), flushed.error());
    return flushed;
  }
  return {};
}

namespace {

void clean_up(FileSystem& fs, const fs::path& staging) {
  if (!fs.lstat(staging)) return;
  if (auto removed = remove_tree(fs, staging); !removed)
    log::warn(kOperationsTarget, "[desktop] the staging item {} could not be removed: {}",
              display(staging), removed.error());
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
  if (outcome && is_cancel_requested(engine.state)) outcome = cancelled();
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
      return std::unexpected(
          fmt::format("{} cannot be replaced: it is the source or holds it", display(destination)));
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
  if (outcome && is_cancel_requested(engine.state)) outcome = cancelled();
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
    if (removed.error() != std::errc::directory_not_empty &&
        removed.error() != std::errc::file_exists)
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
  return std::unexpected(fmt::format("Could not find a free copy name for {}", display(source)));
}

std::expected<fs::path, std::string> keep_both_destination(FileSystem& fs, const fs::path& source,
                                                           const fs::path& folder) {
  auto name = last_normal_component(source.native());
  if (!name) return std::unexpected(fmt::format("Invalid source path: {}", display(source)));
  return find_free_copy_name(fs, source, folder, *name);
}

}  // namespace diver::files
