#include "files/commands/item_ops.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using platform::FileKind;
using platform::FileSystem;
using platform::OpenIntent;

std::unexpected<std::string> system_error(const std::error_code& error) {
  return std::unexpected(platform::error_text(error));
}

constexpr std::size_t kChunk = 1 << 20;

std::expected<void, std::string> copy_file(FileSystem& fs, FileOperationState& state,
                                           const fs::path& from, const fs::path& to) {
  // Examine the very file that will be read: a handle that opens nothing, then a reopen of it.
  auto probe = fs.open(from, OpenIntent::StatOnly);
  if (!probe) return system_error(probe.error());
  platform::FdCloser probe_closer(fs, *probe);
  auto status = fs.fstat(*probe);
  if (!status) return system_error(status.error());
  if (status->kind != FileKind::Regular) return std::unexpected(std::string(kNotRegularFile));
  auto source = fs.reopen_for_reading(*probe);
  if (!source) return system_error(source.error());
  platform::FdCloser source_closer(fs, *source);

  auto target = fs.open(to, OpenIntent::CreateExclusive, status->mode);
  if (!target) return system_error(target.error());
  platform::FdCloser target_closer(fs, *target);

  std::vector<std::byte> buffer(kChunk);
  for (;;) {
    if (state.cancel_requested.load()) return std::unexpected(std::string(kOperationCancelled));
    auto got = fs.read(*source, buffer);
    if (!got) return system_error(got.error());
    if (*got == 0) break;
    std::span<const std::byte> rest(buffer.data(), *got);
    while (!rest.empty()) {
      auto wrote = fs.write(*target, rest);
      if (!wrote) return system_error(wrote.error());
      rest = rest.subspan(*wrote);
    }
    state.bytes_copied.fetch_add(*got);
  }
  if (auto synced = fs.fsync(*target); !synced) return system_error(synced.error());
  return {};
}

std::expected<void, std::string> copy_tree(FileSystem& fs, FileOperationState& state,
                                           const fs::path& from, const fs::path& to) {
  if (state.cancel_requested.load()) return std::unexpected(std::string(kOperationCancelled));
  auto status = fs.lstat(from);
  if (!status) return system_error(status.error());
  switch (status->kind) {
    case FileKind::Regular:
      return copy_file(fs, state, from, to);
    case FileKind::Symlink: {
      auto target = fs.read_link(from);
      if (!target) return system_error(target.error());
      if (auto made = fs.make_symlink(*target, to); !made) return system_error(made.error());
      return {};
    }
    case FileKind::Directory: {
      if (auto made = fs.make_directory(to, status->mode); !made) return system_error(made.error());
      auto names = fs.list_names(from);
      if (!names) return system_error(names.error());
      for (const auto& name : *names) {
        if (auto copied = copy_tree(fs, state, from / name, to / name); !copied) return copied;
      }
      return {};
    }
    case FileKind::Other:
      break;
  }
  return std::unexpected(std::string(kNotRegularFile));
}

}  // namespace

std::expected<RenameOutcome, std::string> try_rename_item(FileSystem& fs, const fs::path& from,
                                                          const fs::path& to) {
  auto renamed = fs.rename(from, to, platform::RenameMode::NoReplace);
  if (renamed) return RenameOutcome::Moved;
  if (renamed.error() == std::errc::cross_device_link) return RenameOutcome::OtherDevice;
  if (renamed.error() == std::errc::file_exists)
    return std::unexpected(std::string(kDestinationExists));
  return system_error(renamed.error());
}

fs::path staging_sibling(const fs::path& destination) {
  return destination.parent_path() /
         fmt::format(".filesSystem-part-{}-{}", ::getpid(), next_staging_number());
}

std::expected<void, std::string> copy_via_staging(FileSystem& fs, FileOperationState& state,
                                                  const fs::path& from, const fs::path& to) {
  if (to.parent_path().empty() || to.parent_path() == to)
    return std::unexpected(std::string(kInvalidDestination));
  const fs::path staging = staging_sibling(to);
  auto copied = copy_tree(fs, state, from, staging);
  if (copied && state.cancel_requested.load())
    copied = std::unexpected(std::string(kOperationCancelled));
  if (copied) {
    auto placed = fs.rename(staging, to, platform::RenameMode::NoReplace);
    if (placed) return {};
    copied = placed.error() == std::errc::file_exists
                 ? std::unexpected(fmt::format("Destination already exists: {}", to.native()))
                 : system_error(placed.error());
  }
  (void)remove_item(fs, staging);
  return copied;
}

std::expected<void, std::string> remove_item(FileSystem& fs, const fs::path& path) {
  auto status = fs.lstat(path);
  if (!status) return system_error(status.error());
  if (status->kind != FileKind::Directory) {
    if (auto removed = fs.remove_file(path); !removed) return system_error(removed.error());
    return {};
  }
  auto names = fs.list_names(path);
  if (!names) return system_error(names.error());
  for (const auto& name : *names) {
    if (auto removed = remove_item(fs, path / name); !removed) return removed;
  }
  if (auto removed = fs.remove_directory(path); !removed) return system_error(removed.error());
  return {};
}

}  // namespace diver::files
