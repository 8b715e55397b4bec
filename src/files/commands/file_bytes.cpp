#include "files/commands/file_bytes.h"

#include <fmt/format.h>

#include <cerrno>

#include "files/commands/item_ops.h"
#include "files/common/file_name_rules.h"
#include "files/operations/copy_engine.h"
#include "files/path_safety.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using platform::FileKind;
using platform::OpenIntent;

std::unexpected<std::string> system_error(const std::error_code& error) {
  return std::unexpected(platform::error_text(error));
}

std::unexpected<std::string> refuse(std::string_view message) {
  return std::unexpected(std::string(message));
}

std::expected<void, std::string> write_all(platform::FileSystem& fs, int fd,
                                           const std::vector<std::uint8_t>& bytes) {
  std::span<const std::byte> rest(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
  while (!rest.empty()) {
    auto wrote = fs.write(fd, rest);
    if (!wrote) return system_error(wrote.error());
    rest = rest.subspan(*wrote);
  }
  return {};
}

// Where a new file cannot take the old one's place as the same file, the content is written
// into the old one: a file with several names (a new file under one name would part it from the
// others), a file in a folder the user may not write (no new file can be made there), and a
// file of another owner or group (a new file would be the writer's). Unlike the staged write, a
// failure part way leaves the file partly written: the new bytes up to the failure, then what
// is left of the old ones.
std::expected<void, std::string> write_in_place(platform::FileSystem& fs, const fs::path& target,
                                                const platform::FileStatus& examined,
                                                const std::vector<std::uint8_t>& bytes) {
  auto fd = fs.open(target, OpenIntent::WriteExisting);
  if (!fd) return system_error(fd.error());
  platform::FdCloser closer(fs, *fd);
  auto opened = fs.fstat(*fd);
  if (!opened) return system_error(opened.error());
  if (opened->kind != FileKind::Regular || opened->device != examined.device ||
      opened->inode != examined.inode)
    return refuse(kNotRegularFile);
  if (auto written = write_all(fs, *fd, bytes); !written) return written;
  if (auto cut = fs.truncate(*fd, bytes.size()); !cut) return system_error(cut.error());
  if (auto synced = fs.fsync(*fd); !synced) return system_error(synced.error());
  return {};
}

}  // namespace

std::string too_large_message() {
  return fmt::format("Die Datei ist zu gross zum Einlesen (höchstens {} MB).", 64);
}

std::expected<fs::path, std::string> prepare_read(std::string_view path) {
  return validate_readable_path(path);
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_blocking(platform::FileSystem& fs,
                                                                         const fs::path& path,
                                                                         std::uint64_t limit) {
  auto status = fs.stat(path);
  if (!status) return system_error(status.error());
  if (status->kind != FileKind::Regular) return refuse(kNotRegularFile);
  // The handle that is examined is the one that is read: O_PATH opens no device or FIFO, and
  // the reopen through it reads that very file even if the path changed in between.
  auto probe = fs.open(path, OpenIntent::StatOnly);
  if (!probe) return system_error(probe.error());
  platform::FdCloser probe_closer(fs, *probe);
  auto opened = fs.fstat(*probe);
  if (!opened) return system_error(opened.error());
  if (opened->kind != FileKind::Regular) return refuse(kNotRegularFile);
  if (opened->size > limit) return std::unexpected(too_large_message());
  auto fd = fs.reopen_for_reading(*probe);
  if (!fd) return system_error(fd.error());
  platform::FdCloser closer(fs, *fd);

  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(opened->size));
  const std::uint64_t ceiling = limit + 1;
  std::vector<std::byte> chunk(1 << 16);
  while (bytes.size() < ceiling) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), ceiling - bytes.size()));
    auto got = fs.read(*fd, std::span(chunk.data(), want));
    if (!got) return system_error(got.error());
    if (*got == 0) break;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(chunk.data());
    bytes.insert(bytes.end(), begin, begin + *got);
  }
  if (bytes.size() > limit) return std::unexpected(too_large_message());
  return bytes;
}

std::expected<void, std::string> write_file_bytes(platform::FileSystem& fs, std::string_view path,
                                                  const std::vector<std::uint8_t>& bytes) {
  auto target = validate_path_text(path);
  if (!target) return std::unexpected(target.error());
  if (auto checked = check_path_in_mode(protected_location_rules(), *target, ProtectionMode::Write);
      !checked)
    return std::unexpected(checked.error());
  if (is_symbolic_link(*target)) return refuse(kLinkTarget);

  // What the replaced file keeps: its permission bits, and its extended attributes with the
  // ACLs among them.
  std::optional<platform::FileStatus> replaced;
  if (auto existing = fs.lstat(*target)) {
    if (existing->kind == FileKind::Directory)
      return system_error(std::make_error_code(std::errc::is_a_directory));
    if (existing->kind != FileKind::Regular) return refuse(kNotRegularFile);
    if (existing->links > 1) return write_in_place(fs, *target, *existing, bytes);
    replaced = *existing;
  } else if (existing.error() != std::errc::no_such_file_or_directory) {
    return system_error(existing.error());
  } else {
    // Only a new file takes the name rules: an existing file keeps its name.
    const fs::path name = fs::path(path_compare_key(target->native(), PathStyle::Posix)).filename();
    if (auto valid = validate_windows_file_name(name.native()); !valid)
      return std::unexpected(valid.error());
  }

  const fs::path temporary = staging_path_for(*target);
  auto fd = fs.open(temporary, OpenIntent::CreateExclusive, 0666);
  if (!fd) {
    if (replaced && (fd.error() == std::errc::permission_denied ||
                     fd.error() == std::errc::operation_not_permitted))
      return write_in_place(fs, *target, *replaced, bytes);
    return system_error(fd.error());
  }
  if (replaced) {
    auto made = fs.fstat(*fd);
    if (!made || made->owner != replaced->owner || made->group != replaced->group) {
      fs.close(*fd);
      (void)fs.remove_file(temporary);
      if (!made) return system_error(made.error());
      return write_in_place(fs, *target, *replaced, bytes);
    }
  }
  std::expected<void, std::string> outcome;
  {
    platform::FdCloser closer(fs, *fd);
    if (replaced) {
      if (auto kept = fs.fchmod(*fd, replaced->mode); !kept) outcome = system_error(kept.error());
      // After the mode: an access ACL sets the group bits to its mask.
      if (outcome) {
        if (auto kept = fs.copy_extended_attributes(*target, *fd); !kept)
          outcome = system_error(kept.error());
      }
    }
    if (outcome) outcome = write_all(fs, *fd, bytes);
    if (outcome) {
      if (auto synced = fs.fsync(*fd); !synced) outcome = system_error(synced.error());
    }
  }
  if (outcome) {
    if (auto renamed = fs.rename(temporary, *target, platform::RenameMode::Replace); !renamed)
      outcome = system_error(renamed.error());
  }
  if (!outcome) {
    (void)fs.remove_file(temporary);
    return outcome;
  }
  // The folder's fsync makes the rename durable where the file system honours it; after a power
  // cut the target holds the old or the new bytes, never a part.
  if (auto folder = fs.open(target->parent_path(), OpenIntent::Directory)) {
    platform::FdCloser closer(fs, *folder);
    (void)fs.fsync(*folder);
  }
  return {};
}

std::string encode_bytes_json(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    fmt::format_to(std::back_inserter(out), "{}", bytes[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace diver::files
