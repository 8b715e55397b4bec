#include "files/operations/zip_extract.h"

#include <fmt/format.h>
#include <limits.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "files/operations/copy_engine.h"
#include "files/operations/log_target.h"
#include "files/operations/selection_checks.h"
#include "files/operations/staging_name.h"
#include "files/operations/zip_reader.h"
#include "files/path_safety.h"
#include "logging/log.h"
#include "shell/runtime.h"
#include "text/utf8.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using platform::FdCloser;
using platform::FileKind;
using platform::FileSystem;
using platform::OpenIntent;

// Code page 437 from 0x80 on; below it is ASCII.
constexpr std::string_view kCp437High =
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

const std::array<std::string_view, 128>& cp437_table() {
  static const auto table = [] {
    std::array<std::string_view, 128> out{};
    std::size_t pos = 0;
    for (auto& slot : out) {
      const std::size_t start = pos;
      text::next_code_point(kCp437High, pos);
      slot = kCp437High.substr(start, pos - start);
    }
    return out;
  }();
  return table;
}

std::unexpected<std::string> system_error(const std::error_code& error) {
  return std::unexpected(os_error_text(error));
}

bool is_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

bool is_drive(std::string_view component) {
  return component.size() == 2 && component[1] == ':' &&
         ((component[0] >= 'a' && component[0] <= 'z') ||
          (component[0] >= 'A' && component[0] <= 'Z'));
}

// Opens one folder below `parent`, never through a link; with `create`, makes it first when
// it is missing.
std::expected<int, std::string> enter_folder(FileSystem& fs, int parent, const std::string& name,
                                             bool create) {
  if (create) {
    auto made = fs.make_directory_at(parent, name, 0777);
    if (!made && made.error() != std::errc::file_exists) return system_error(made.error());
  }
  auto fd = fs.open_at(parent, name, OpenIntent::DirectoryNoFollow);
  if (!fd) return system_error(fd.error());
  return *fd;
}

// A descriptor of the folder that the first `count` of `components` lead to below `root`,
// made where missing unless `create` is false: each step is one name opened relative to the
// step before, refusing links, so nothing is created outside `root` whatever appears in it
// meanwhile.
std::expected<int, std::string> walk_folders(FileSystem& fs, int root,
                                             const std::vector<std::string>& components,
                                             std::size_t count, bool create = true) {
  if (count == 0) {
    auto self = fs.open_at(root, ".", OpenIntent::DirectoryNoFollow);
    if (!self) return system_error(self.error());
    return *self;
  }
  int current = root;
  for (std::size_t i = 0; i < count; ++i) {
    auto next = enter_folder(fs, current, components[i], create);
    if (current != root) fs.close(current);
    if (!next) return std::unexpected(next.error());
    current = *next;
  }
  return current;
}

struct Totals {
  std::uint64_t declared = 0;
  std::uint64_t written = 0;
};

// How what is written reaches the disk before the final rename.
enum class Flush {
  AsAWhole,  // one flush of the file system and of the staging folder at the end
  EachItem,  // each file by its writer, then each folder
};

std::expected<void, std::string> write_entry(FileSystem& fs, ZipReader& reader, std::uint64_t index,
                                             const ZipEntryInfo& entry, int folder,
                                             const std::string& name, std::uint64_t budget,
                                             Flush flush, Totals& totals,
                                             const std::stop_token& stop) {
  if (stop.stop_requested()) return std::unexpected(std::string(copy_messages::kCancelled));
  auto stream = reader.open(index);
  if (!stream) return std::unexpected(stream.error());
  auto opened = fs.open_at(folder, name, OpenIntent::CreateExclusive, 0666);
  if (!opened) return system_error(opened.error());
  const int fd = *opened;
  FdCloser closer(fs, fd);
  const std::uint64_t remaining = totals.written > budget ? 0 : budget - totals.written;
  const std::uint64_t bound = std::min(entry.size, remaining);
  const std::uint64_t limit = bound == UINT64_MAX ? bound : bound + 1;
  std::vector<std::byte> chunk(256 * 1024);
  std::uint64_t copied = 0;
  while (copied < limit) {
    // The program is ending: stop between pieces; the caller removes the staging folder.
    if (stop.stop_requested()) return std::unexpected(std::string(copy_messages::kCancelled));
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - copied));
    auto got = stream->read(std::span(chunk.data(), want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    std::span<const std::byte> rest(chunk.data(), *got);
    while (!rest.empty()) {
      auto wrote = fs.write(fd, rest);
      if (!wrote) return std::unexpected(os_error_text(wrote.error()));
      rest = rest.subspan(*wrote);
    }
    copied += *got;
  }
  if (copied > remaining) return std::unexpected(std::string(zip_messages::kTooLarge));
  if (copied > entry.size) return std::unexpected(std::string(zip_messages::kLongerThanDeclared));
  // The checksum is compared only once the data has ended.
  if (copied == entry.size) {
    if (auto end = stream->finish(); !end) return std::unexpected(end.error());
  }
  if (flush == Flush::EachItem) {
    if (auto synced = fs.fsync(fd); !synced) return system_error(synced.error());
  }
  totals.written += copied;
  return {};
}

// One entry that passed its checks, with its place below the extraction folder.
struct Checked {
  std::uint64_t index = 0;
  ZipEntryInfo entry;
  std::vector<std::string> components;
  bool directory = false;
};

// The entries in order up to the first that fails its checks (whose text `refusal` then holds).
// `target_size` is the length of the extraction folder's path, which every entry's path starts
// with once the staging folder has its final name.
std::expected<std::vector<Checked>, std::string> check_entries(
    ZipReader& reader, std::uint64_t budget, std::size_t target_size,
    std::optional<std::string>& refusal) {
  std::vector<Checked> out;
  std::uint64_t declared = 0;
  for (std::uint64_t index = 0; index < reader.entry_count(); ++index) {
    auto entry = reader.entry(index);
    if (!entry) return std::unexpected(entry.error());
    auto fail = [&](std::string text) {
      refusal = std::move(text);
      return out;
    };
    if (entry->encrypted) return fail(std::string(zip_messages::kPasswordRequired));
    if (entry->method != 0 && entry->method != 8)
      return fail(fmt::format(fmt::runtime(zip_messages::kMethodUnsupported), entry->method));
    const std::string name = decode_entry_name(entry->raw_name);
    auto components = safe_relative_path(name);
    if (!components) return fail(std::string(zip_messages::kUnsafePath));
    if (is_link_entry(entry->host_system, entry->external_attributes))
      return fail(std::string(zip_messages::kSymlink));
    declared = entry->size > UINT64_MAX - declared ? UINT64_MAX : declared + entry->size;
    if (declared > budget) return fail(std::string(zip_messages::kTooLarge));
    // Folders are made one name at a time, so nothing stops a tree from growing past what a
    // path can name; such an entry could be neither used nor removed by its path.
    std::size_t path_size = target_size;
    for (const auto& component : *components) path_size += 1 + component.size();
    if (path_size >= PATH_MAX)
      return fail(os_error_text(std::make_error_code(std::errc::filename_too_long)));
    const bool directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // A name that reduces to the extraction folder itself adds nothing to it.
    if (!directory && components->empty()) continue;
    out.push_back(Checked{index, std::move(*entry), std::move(*components), directory});
  }
  return out;
}

std::string joined(const std::vector<std::string>& components, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += components[i];
    out.push_back('/');
  }
  return out;
}

// Whether two entries would meet at one name (a file twice, or a file where a folder goes);
// then only the order of the entries decides which fails, so they are written one by one.
bool names_meet(const std::vector<Checked>& entries) {
  std::set<std::string> files;
  std::set<std::string> folders;
  for (const auto& checked : entries) {
    const std::size_t own =
        checked.directory ? checked.components.size() : checked.components.size() - 1;
    for (std::size_t count = 1; count <= own; ++count) {
      std::string folder = joined(checked.components, count);
      if (files.contains(folder)) return true;
      folders.insert(std::move(folder));
    }
    if (checked.directory) continue;
    std::string file = joined(checked.components, checked.components.size());
    if (folders.contains(file) || !files.insert(std::move(file)).second) return true;
  }
  return false;
}

// Below this much data an archive is extracted on the calling thread alone.
constexpr std::uint64_t kParallelBytes = 4u << 20;
constexpr unsigned kMaxExtractThreads = 8;

struct FileTask {
  const Checked* checked;
  std::uint64_t written_before;  // what the entries before it write, as their sizes say
};

// Writes the files on a few threads, each with its own reader; the answer is the failure of the
// first file in entry order that fails, as one thread would have met it.
std::expected<void, std::string> write_files(FileSystem& fs, ZipReader& reader, int root,
                                             const std::vector<FileTask>& tasks,
                                             std::uint64_t budget, std::uint64_t bytes, Flush flush,
                                             const std::stop_token& stop) {
  std::vector<std::optional<std::string>> failures(tasks.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{tasks.size()};
  auto work = [&](ZipReader& mine) {
    for (std::size_t i = next++; i < tasks.size() && i < first_failure.load(); i = next++) {
      const Checked& checked = *tasks[i].checked;
      auto done = [&]() -> std::expected<void, std::string> {
        auto folder = walk_folders(fs, root, checked.components, checked.components.size() - 1);
        if (!folder) return std::unexpected(folder.error());
        FdCloser folder_closer(fs, *folder);
        Totals totals{0, tasks[i].written_before};
        return write_entry(fs, mine, checked.index, checked.entry, *folder,
                           checked.components.back(), budget, flush, totals, stop);
      }();
      if (!done) {
        failures[i] = std::move(done.error());
        std::size_t seen = first_failure.load();
        while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };
  const unsigned threads =
      bytes < kParallelBytes
          ? 1u
          : static_cast<unsigned>(std::min<std::size_t>(
                {std::clamp(std::thread::hardware_concurrency(), 1u, kMaxExtractThreads),
                 tasks.size()}));
  {
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
      helpers.emplace_back([&] {
        auto own = reader.another(fs);
        if (!own) {
          // The other threads take its share.
          log::warn(kOperationsTarget,
                    "[desktop] a second reader of the archive could not be opened: {}",
                    own.error());
          return;
        }
        work(*own);
      });
    }
    work(reader);
  }
  for (auto& failure : failures)
    if (failure) return std::unexpected(std::move(*failure));
  return {};
}

// Entry by entry on one thread: for archives whose names meet, where the order decides.
std::expected<void, std::string> write_in_order(FileSystem& fs, ZipReader& reader, int root,
                                                const std::vector<Checked>& entries,
                                                std::uint64_t budget, Flush flush,
                                                const std::stop_token& stop) {
  Totals totals;
  for (const auto& checked : entries) {
    if (stop.stop_requested()) return std::unexpected(std::string(copy_messages::kCancelled));
    const std::size_t folders =
        checked.directory ? checked.components.size() : checked.components.size() - 1;
    auto folder = walk_folders(fs, root, checked.components, folders);
    if (!folder) return std::unexpected(folder.error());
    FdCloser folder_closer(fs, *folder);
    if (checked.directory) continue;
    if (auto written = write_entry(fs, reader, checked.index, checked.entry, *folder,
                                   checked.components.back(), budget, flush, totals, stop);
        !written)
      return written;
  }
  return {};
}

// Puts everything written below `root` on the disk: by one flush of its file system where
// that flush is to be trusted (FileSystem::flushes_as_a_whole says where), else folder by
// folder, the files having had theirs when they were written; the staging folder itself last,
// which also flushes the device's cache.
std::expected<void, std::string> flush_tree(FileSystem& fs, int root,
                                            const std::vector<Checked>& entries, Flush flush) {
  if (flush == Flush::AsAWhole) {
    if (auto synced = fs.sync_file_system(root); !synced) return system_error(synced.error());
  } else {
    std::set<std::vector<std::string>> folders;
    for (const auto& checked : entries) {
      const std::size_t own =
          checked.directory ? checked.components.size() : checked.components.size() - 1;
      for (std::size_t count = 1; count <= own; ++count)
        folders.emplace(checked.components.begin(),
                        checked.components.begin() + static_cast<std::ptrdiff_t>(count));
    }
    for (const auto& folder : folders) {
      auto fd = walk_folders(fs, root, folder, folder.size(), false);
      if (!fd) return std::unexpected(fd.error());
      FdCloser closer(fs, *fd);
      if (auto synced = fs.fsync(*fd); !synced) return system_error(synced.error());
    }
  }
  if (auto synced = fs.fsync(root); !synced) return system_error(synced.error());
  return {};
}

std::expected<void, std::string> extract_to_staging(FileSystem& fs, const fs::path& staging,
                                                    int root, const std::string& archive,
                                                    std::uint64_t budget, const std::string& target,
                                                    const std::stop_token& stop) {
  auto reader = ZipReader::open(fs, archive);
  if (!reader) return std::unexpected(reader.error());
  if (reader->entry_count() > kMaxZipEntries)
    return std::unexpected(std::string(zip_messages::kTooManyEntries));
  auto whole = fs.flushes_as_a_whole(root);
  if (!whole) return system_error(whole.error());
  const Flush flush = *whole ? Flush::AsAWhole : Flush::EachItem;
  // Every entry is checked first; what passed is written, and the first refusal is the answer
  // unless writing an entry before it failed.
  std::optional<std::string> refusal;
  auto entries = check_entries(*reader, budget, target.size(), refusal);
  if (!entries) return std::unexpected(entries.error());
  std::expected<void, std::string> written;
  if (names_meet(*entries)) {
    written = write_in_order(fs, *reader, root, *entries, budget, flush, stop);
  } else {
    // The folders first, in entry order; then the files, which no longer depend on each other.
    std::vector<FileTask> tasks;
    std::uint64_t bytes = 0;
    for (const auto& checked : *entries) {
      if (stop.stop_requested()) return std::unexpected(std::string(copy_messages::kCancelled));
      const std::size_t folders =
          checked.directory ? checked.components.size() : checked.components.size() - 1;
      auto folder = walk_folders(fs, root, checked.components, folders);
      if (!folder) {
        refusal = folder.error();
        break;
      }
      fs.close(*folder);
      if (checked.directory) continue;
      tasks.push_back(FileTask{&checked, bytes});
      bytes += checked.entry.size;
    }
    written = write_files(fs, *reader, root, tasks, budget, bytes, flush, stop);
  }
  if (!written) return written;
  if (refusal) return std::unexpected(std::move(*refusal));
  if (stop.stop_requested()) return std::unexpected(std::string(copy_messages::kCancelled));
  // All of it is on the disk before the rename gives it its name.
  if (auto flushed = flush_tree(fs, root, *entries, flush); !flushed) return flushed;
  if (path_exists_no_follow(fs, target))
    return std::unexpected(std::string(zip_messages::kFolderAppeared));
  if (auto renamed = fs.rename(staging, target, platform::RenameMode::NoReplace); !renamed)
    return std::unexpected(os_error_text(renamed.error()));
  return {};
}

// One folder on the way down while its contents are removed, with its listing taken when it
// was entered. Folders near the top stay open; deeper ones are closed while a child is emptied
// (so a deep tree needs no more descriptors than this) and are found again through the
// child's "..", which must still be the same folder.
struct OpenFolder {
  int fd = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::vector<platform::FolderEntry> entries;
  std::size_t next = 0;
  std::string name;  // in its parent
};
constexpr std::size_t kHeldListings = 16;

// Enters the folder open as `fd`, which is closed when it cannot be.
std::expected<void, std::string> enter_level(FileSystem& fs, std::vector<OpenFolder>& path, int fd,
                                             std::string name) {
  auto info = fs.fstat(fd);
  auto entries = info ? fs.list_entries_of(fd) : std::unexpected(info.error());
  if (!entries) {
    fs.close(fd);
    return system_error(entries.error());
  }
  path.push_back(
      OpenFolder{fd, info->device, info->inode, std::move(*entries), 0, std::move(name)});
  return {};
}

// Opens again, through the ".." of `child`, the parent that was closed on the way down.
std::expected<void, std::string> reopen_parent(FileSystem& fs, const OpenFolder& child,
                                               OpenFolder& parent) {
  auto up = fs.open_at(child.fd, "..", OpenIntent::DirectoryNoFollow);
  if (!up) return system_error(up.error());
  auto info = fs.fstat(*up);
  if (!info || info->device != parent.device || info->inode != parent.inode) {
    fs.close(*up);
    return system_error(info ? std::make_error_code(std::errc::no_such_file_or_directory)
                             : info.error());
  }
  parent.fd = *up;
  return {};
}

}  // namespace

std::expected<void, std::string> remove_contents(FileSystem& fs, int folder) {
  std::vector<OpenFolder> path;
  struct Closer {
    FileSystem& fs;
    std::vector<OpenFolder>& path;
    ~Closer() {
      for (auto& level : path)
        if (level.fd >= 0) fs.close(level.fd);
    }
  } closer{fs, path};
  // A description of its own, so that its listing does not move the caller's offset.
  auto top = fs.open_at(folder, ".", OpenIntent::DirectoryNoFollow);
  if (!top) return system_error(top.error());
  if (auto entered = enter_level(fs, path, *top, {}); !entered) return entered;
  while (!path.empty()) {
    OpenFolder& current = path.back();
    if (current.next == current.entries.size()) {
      if (path.size() == 1) return {};
      // Emptied: remove it from its parent.
      OpenFolder& parent = path[path.size() - 2];
      if (parent.fd < 0) {
        if (auto reopened = reopen_parent(fs, current, parent); !reopened) return reopened;
      }
      const std::string name = std::move(current.name);
      fs.close(current.fd);
      path.pop_back();
      if (auto removed = fs.remove_directory_at(path.back().fd, name); !removed)
        return system_error(removed.error());
      continue;
    }
    const platform::FolderEntry& item = current.entries[current.next++];
    std::optional<FileKind> kind = item.kind;
    if (!kind) {
      auto probe = fs.open_at(current.fd, item.name, OpenIntent::Probe);
      if (!probe) return system_error(probe.error());
      FdCloser probe_closer(fs, *probe);
      auto info = fs.fstat(*probe);
      if (!info) return system_error(info.error());
      kind = info->kind;
    }
    if (kind != FileKind::Directory) {
      // Links are removed themselves, never followed.
      if (auto removed = fs.remove_file_at(current.fd, item.name); !removed)
        return system_error(removed.error());
      continue;
    }
    auto child = fs.open_at(current.fd, item.name, OpenIntent::DirectoryNoFollow);
    if (!child) return system_error(child.error());
    std::string child_name = item.name;
    if (path.size() > kHeldListings) {
      fs.close(current.fd);
      current.fd = -1;
    }
    // `current` may move with the vector from here.
    if (auto entered = enter_level(fs, path, *child, std::move(child_name)); !entered)
      return entered;
  }
  return {};
}

std::string decode_entry_name(std::string_view raw) {
  if (text::is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.append(cp437_table()[c - 0x80]);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> safe_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const bool verbatim = name.starts_with("\\\\?\\");
  std::vector<std::string> result;
  std::size_t pos = 0;
  std::size_t depth = 0;
  bool first = true;
  // A leading prefix: a share (\\server\share), a device or verbatim form (\\.\x, \\?\x)
  // swallows its first one or two components; a drive is one component.
  if (name.size() >= 2 && is_separator(name[0], verbatim) && is_separator(name[1], verbatim)) {
    std::size_t skip = 2;
    const bool device = name.size() > 2 && (name[2] == '.' || name[2] == '?') &&
                        (name.size() == 3 || is_separator(name[3], verbatim));
    if (verbatim)
      skip = 4;
    else if (device)
      skip = 4;
    int parts = device || verbatim ? 1 : 2;
    pos = std::min(skip, name.size());
    while (parts-- > 0 && pos < name.size()) {
      while (pos < name.size() && !is_separator(name[pos], verbatim)) ++pos;
      if (parts > 0 && pos < name.size()) ++pos;
    }
    first = false;
  }
  while (pos < name.size()) {
    if (is_separator(name[pos], verbatim)) {
      ++pos;  // the root and repeated separators
      first = false;
      continue;
    }
    std::size_t end = pos;
    while (end < name.size() && !is_separator(name[end], verbatim)) ++end;
    const std::string_view component = name.substr(pos, end - pos);
    pos = end;
    if (first && is_drive(component)) {
      first = false;
      continue;
    }
    first = false;
    if (component == ".") continue;
    if (component == "..") {
      if (depth == 0) return std::nullopt;
      result.pop_back();
      --depth;
      continue;
    }
    if (component.find('/') != std::string_view::npos) return std::nullopt;
    result.emplace_back(component);
    ++depth;
  }
  return result;
}

bool is_link_entry(std::uint8_t host_system, std::uint32_t external_attributes) {
  if (external_attributes == 0 || host_system == 0) return false;
  const std::uint32_t mode = external_attributes >> 16;
  if (host_system != 3 && mode == 0) return false;
  return (mode & 0xF000) == 0xA000;
}

std::string archive_stem(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

std::expected<std::string, std::string> validate_zip_archive_path(std::string_view archive,
                                                                  std::string_view destination) {
  auto file_name = last_normal_component(archive);
  if (!file_name) return std::unexpected(std::string(zip_messages::kInvalidZipName));
  const std::string stem = archive_stem(*file_name);
  if (!text::is_valid_utf8(stem))
    return std::unexpected(std::string(zip_messages::kInvalidZipName));
  if (auto valid = validate_file_name_component(stem); !valid)
    return std::unexpected(valid.error());
  return join_path_text(destination, stem);
}

fs::path make_staging_name(const fs::path& folder) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return staging_name(folder, static_cast<std::uint64_t>(nanos));
}

bool path_exists_no_follow(FileSystem& fs, const fs::path& path) {
  return fs.lstat(path).has_value();
}

std::expected<std::string, std::string> extract_zip_archive_blocking(
    FileSystem& fs, const std::string& archive, const std::string& destination) {
  return extract_zip_archive_blocking(fs, archive, destination, shell::current_stop_token());
}

std::expected<std::string, std::string> extract_zip_archive_blocking(FileSystem& fs,
                                                                     const std::string& archive,
                                                                     const std::string& destination,
                                                                     std::stop_token stop) {
  auto folder = fs.stat(destination);
  if (!folder || folder->kind != platform::FileKind::Directory)
    return std::unexpected(std::string(zip_messages::kNotAFolder));
  auto target = validate_zip_archive_path(archive, destination);
  if (!target) return std::unexpected(target.error());
  if (path_exists_no_follow(fs, *target))
    return std::unexpected(fmt::format(fmt::runtime(zip_messages::kFolderExists), *target));
  const fs::path staging = make_staging_name(destination);
  if (auto made = fs.make_directory(staging, 0777); !made)
    return std::unexpected(os_error_text(made.error()));
  // Everything below the staging folder is made and, on failure, removed through this handle,
  // so neither depends on what a path can name. It is opened before anything is written below
  // it, so that the flush through it reports every write-back error of the extraction.
  auto root = fs.open(staging, OpenIntent::DirectoryNoFollow);
  std::expected<void, std::string> extracted;
  if (!root) {
    extracted = system_error(root.error());
  } else {
    FdCloser root_closer(fs, *root);
    extracted = extract_to_staging(fs, staging, *root, archive, kExtractionBudget, *target, stop);
    if (!extracted) {
      if (auto removed = remove_contents(fs, *root); !removed)
        log::warn(kOperationsTarget, "[desktop] the staging folder {} could not be emptied: {}",
                  staging.string(), removed.error());
    }
  }
  if (!extracted) {
    if (auto removed = fs.remove_directory(staging); !removed)
      log::warn(kOperationsTarget, "[desktop] the staging folder {} could not be removed: {}",
                staging.string(), os_error_text(removed.error()));
    return std::unexpected(extracted.error());
  }
  // The new name itself reaches the disk with the folder that holds it.
  if (auto flushed = platform::flush_folder(fs, destination); !flushed) {
    const std::string text = os_error_text(flushed.error());
    log::warn(kOperationsTarget, "[desktop] the folder of {} was not flushed: {}", *target, text);
    return std::unexpected(text);
  }
  return *target;
}

}  // namespace diver::files
