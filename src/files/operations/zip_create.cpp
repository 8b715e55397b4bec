#include "files/operations/zip_create.h"

#include <fmt/format.h>
#include <glib.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "files/common/text.h"
#include "files/operations/copy_engine.h"
#include "files/operations/log_target.h"
#include "files/operations/selection_checks.h"
#include "files/operations/zip_deflate.h"
#include "files/operations/zip_extract.h"
#include "logging/log.h"
#include "shell/runtime.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using platform::FileKind;
namespace msg = zip_create_messages;

// Files are packed as rw-r--r--, folders as rwxr-xr-x with the MS-DOS folder bit; every entry
// carries 1980-01-01 00:00, so the same tree always gives the same archive.
constexpr zip_uint32_t kFileAttributes = 0100644u << 16;
constexpr zip_uint32_t kFolderAttributes = (040755u << 16) | 0x10u;
constexpr zip_uint16_t kDosDate = 0x0021;
constexpr zip_uint16_t kDosTime = 0x0000;
// Output of the deflater's threads that waits for the writer is held up to this size.
constexpr std::size_t kDeflateBudget = 64u << 20;
// The stretch of the archive gathered before it is written.
constexpr std::size_t kOutputBuffer = 1u << 20;

// The first failure of our own sources, which libzip reports only as its own code.
struct Failure {
  std::optional<std::string> text;
  void set(std::string value) {
    if (!text) text = std::move(value);
  }
};

std::string writer_text(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  if (zip_error_system_type(error) == ZIP_ET_SYS)
    return fmt::format("i/o error: {}", os_error_text(std::error_code(zip_error_code_system(error),
                                                                      std::generic_category())));
  zip_error_t plain;
  zip_error_init_with_code(&plain, code);
  std::string text = fmt::format("invalid Zip archive: {}", zip_error_strerror(&plain));
  zip_error_fini(&plain);
  return text;
}

// The staging file as libzip's output. libzip writes each entry in small pieces and seeks back
// to complete its local header, so its writes are gathered here: one buffer holds a stretch of
// the file, a write or seek inside it costs no call, and only a write elsewhere (or the commit
// at the end) writes the stretch out.
struct Output {
  platform::FileSystem& fs;
  int fd;
  Failure& failure;
  zip_error_t error;
  std::vector<std::byte> buffer = std::vector<std::byte>(kOutputBuffer);
  std::uint64_t start = 0;     // where the buffered stretch begins in the file
  std::size_t length = 0;      // how much of the buffer it fills
  std::uint64_t position = 0;  // where libzip writes next
  std::uint64_t end = 0;       // the file's size as libzip wrote it
  std::uint64_t offset = 0;    // the descriptor's own offset

  bool write_at(std::uint64_t at, std::span<const std::byte> rest) {
    if (at != offset) {
      if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) {
        zip_error_set(&error, ZIP_ER_SEEK, errno);
        return false;
      }
      offset = at;
    }
    while (!rest.empty()) {
      auto wrote = fs.write(fd, rest);
      if (!wrote) {
        failure.set(os_error_text(wrote.error()));
        zip_error_set(&error, ZIP_ER_WRITE, wrote.error().value());
        return false;
      }
      rest = rest.subspan(*wrote);
      offset += *wrote;
    }
    return true;
  }

  bool flush() {
    if (length == 0) return true;
    if (!write_at(start, std::span(buffer.data(), length))) return false;
    start += length;
    length = 0;
    return true;
  }

  bool write(std::span<const std::byte> data) {
    const bool inside = position >= start && position <= start + length &&
                        position + data.size() - start <= buffer.size();
    if (inside) {
      std::memcpy(buffer.data() + (position - start), data.data(), data.size());
      length =
          std::max<std::size_t>(length, static_cast<std::size_t>(position + data.size() - start));
    } else {
      if (!flush()) return false;
      start = position;
      if (data.size() > buffer.size()) {
        if (!write_at(position, data)) return false;
        start = position + data.size();
      } else {
        std::memcpy(buffer.data(), data.data(), data.size());
        length = data.size();
      }
    }
    position += data.size();
    end = std::max(end, position);
    return true;
  }
};

zip_int64_t output_callback(void* userdata, void* data, zip_uint64_t length,
                            zip_source_cmd_t command) {
  auto& out = *static_cast<Output*>(userdata);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
          ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
          ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT: {
      // An empty archive, which ZIP_TRUNCATE starts afresh.
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &out.error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = 0;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&out.error, data, length);
    case ZIP_SOURCE_WRITE:
      if (!out.write(std::span(static_cast<const std::byte*>(data), length))) return -1;
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &out.error);
      if (args == nullptr) return -1;
      const std::int64_t base = args->whence == SEEK_SET   ? 0
                                : args->whence == SEEK_CUR ? static_cast<std::int64_t>(out.position)
                                                           : static_cast<std::int64_t>(out.end);
      if (args->whence != SEEK_SET && args->whence != SEEK_CUR && args->whence != SEEK_END) {
        zip_error_set(&out.error, ZIP_ER_INVAL, 0);
        return -1;
      }
      const std::int64_t to = base + args->offset;
      if (to < 0) {
        zip_error_set(&out.error, ZIP_ER_SEEK, EINVAL);
        return -1;
      }
      out.position = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(out.position);
    case ZIP_SOURCE_COMMIT_WRITE:
      return out.flush() ? 0 : -1;
    default:
      // Opening, closing, beginning, rolling back and removing: the staging file is ours and
      // is placed or removed by the caller.
      return 0;
  }
}

// One file's entry data: the deflater's output for it, which libzip copies as it is because it
// is already compressed with the entry's method.
struct Deflated {
  ParallelDeflater& deflater;
  std::size_t job;
  std::uint64_t size;  // as the walk saw it; once read, the size the data had
  Failure& failure;
  const std::stop_token& stop;
  zip_error_t error;
};

zip_int64_t deflated_callback(void* userdata, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
  auto* in = static_cast<Deflated*>(userdata);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &in->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = in->size;
      st->comp_method = ZIP_CM_DEFLATE;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
      if (auto summary = in->deflater.summary(in->job)) {
        st->size = summary->size;
        st->crc = summary->crc;
        st->valid |= ZIP_STAT_CRC;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_READ: {
      // The program is ending: stop between pieces; the caller removes the staging file.
      if (in->stop.stop_requested()) {
        in->failure.set(std::string(copy_messages::kCancelled));
        zip_error_set(&in->error, ZIP_ER_CANCELLED, 0);
        return -1;
      }
      auto got = in->deflater.read(in->job, std::span(static_cast<std::byte*>(data), length));
      if (!got) {
        in->failure.set(got.error());
        zip_error_set(&in->error, ZIP_ER_READ, 0);
        return -1;
      }
      return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_CLOSE:
      in->deflater.finish(in->job);
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&in->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&in->error);
      delete in;
      return 0;
    default:
      return 0;
  }
}

std::string lower_case(const std::string& text) {
  gchar* lowered = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = lowered;
  g_free(lowered);
  return out;
}

struct Packer {
  platform::FileSystem& fs;
  zip_t* archive;
  Failure& failure;
  platform::FileStatus staging;
  ParallelDeflater& deflater;
  const std::stop_token& stop;
  std::set<std::string> names{};
  std::vector<fs::path> files{};

  std::expected<void, std::string> add(const fs::path& item, const fs::path& base) {
    if (stop.stop_requested()) return std::unexpected(std::string(copy_messages::kCancelled));
    auto status = fs.lstat(item);
    if (!status)
      return std::unexpected(fmt::format("IO error for operation on {}: {}", item.string(),
                                         os_error_text(status.error())));
    // The archive being written may lie inside a selected folder.
    if (status->device == staging.device && status->inode == staging.inode) return {};
    if (status->kind == FileKind::Symlink)
      return std::unexpected(fmt::format(fmt::runtime(msg::kLink), item.string()));
    const std::string item_text = item.string();
    const std::string base_text = base.string();
    if (!item_text.starts_with(base_text)) return std::unexpected(std::string("prefix not found"));
    std::string name = item.lexically_relative(base).string();
    // Here '\' is a character of a name, but the readers of the archive, this program's
    // extraction included, take it for a folder separator (the entries say they were made on
    // MS-DOS): kept or turned into '/', the item would come back as a folder that was not there.
    if (name.find('\\') != std::string::npos)
      return std::unexpected(fmt::format(fmt::runtime(msg::kBackslash), item_text));
    name = to_display_text(name);
    if (!names.insert(lower_case(name)).second)
      return std::unexpected(fmt::format(fmt::runtime(msg::kDuplicate), name));
    if (status->kind == FileKind::Directory) {
      if (!name.ends_with('/')) name += '/';
      const zip_int64_t index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0) return std::unexpected(writer_text(zip_get_error(archive)));
      if (auto set = settle(index, ZIP_CM_STORE, kFolderAttributes); !set) return set;
      auto children = fs.list_names(item);
      if (!children)
        return std::unexpected(fmt::format("IO error for operation on {}: {}", item_text,
                                           os_error_text(children.error())));
      for (const auto& child : *children) {
        if (auto added = add(item / child, base); !added) return added;
      }
      return {};
    }
    if (status->kind != FileKind::Regular)
      return std::unexpected(fmt::format("IO error for operation on {}: {}", item_text,
                                         "not a regular file or folder"));
    return add_file(item, name, *status);
  }

  std::expected<void, std::string> add_file(const fs::path& item, const std::string& name,
                                            const platform::FileStatus& status) {
    // The file is opened and read when its entry is written, or ahead on a deflater thread.
    const std::uint64_t size = status.size;
    const std::size_t job = deflater.add(item, size, FileIdentity{status.device, status.inode});
    files.push_back(item);
    auto* input = new Deflated{deflater, job, size, failure, stop, {}};
    zip_error_init(&input->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(deflated_callback, input, &error);
    if (source == nullptr) {
      deflated_callback(input, nullptr, 0, ZIP_SOURCE_FREE);
      std::string text = writer_text(&error);
      zip_error_fini(&error);
      return std::unexpected(text);
    }
    zip_error_fini(&error);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return std::unexpected(writer_text(zip_get_error(archive)));
    }
    return settle(index, ZIP_CM_DEFLATE, kFileAttributes);
  }

  // A walk that stops at an item answers with the failure of a file before it that cannot be
  // opened, as if each file had been opened when the walk reached it.
  std::string earlier_failure(std::string walk_failure) {
    if (stop.stop_requested()) return walk_failure;
    for (const auto& file : files) {
      auto fd = open_for_packing(fs, file);
      if (!fd) return fd.error();
      fs.close(*fd);
    }
    return walk_failure;
  }

  std::expected<void, std::string> settle(zip_int64_t index, zip_int32_t method,
                                          zip_uint32_t attributes) {
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, method, method == ZIP_CM_DEFLATE ? 6 : 0) != 0 ||
        zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, attributes) != 0)
      return std::unexpected(writer_text(zip_get_error(archive)));
    return {};
  }
};

std::expected<void, std::string> write_archive(platform::FileSystem& fs, int fd,
                                               const std::vector<std::string>& sources,
                                               const std::stop_token& stop) {
  Failure failure;
  // Declared before the archive: its entries' sources read from it until the archive is gone.
  ParallelDeflater deflater(fs, std::clamp(std::thread::hardware_concurrency(), 1u, 8u),
                            kDeflateBudget);
  Output output{fs, fd, failure, {}};
  zip_error_init(&output.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_function_create(output_callback, &output, &error);
  zip_t* archive =
      target == nullptr ? nullptr : zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    if (target != nullptr) zip_source_free(target);
    std::string text = writer_text(&error);
    zip_error_fini(&error);
    zip_error_fini(&output.error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  auto staging = fs.fstat(fd);
  std::expected<void, std::string> packed;
  if (!staging) packed = std::unexpected(os_error_text(staging.error()));
  Packer packer{fs, archive, failure, staging ? *staging : platform::FileStatus{}, deflater, stop};
  for (const auto& source : sources) {
    if (!packed) break;
    // "/a/Trip/" is the folder Trip in /a, named after itself like "/a/Trip".
    std::string_view trimmed = source;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const fs::path item(trimmed);
    if (!fs.lstat(item)) {
      packed = std::unexpected(fmt::format(fmt::runtime(msg::kSourceGone), source));
      break;
    }
    auto name = last_normal_component(source);
    if (!name || item.lexically_normal().parent_path() == item.lexically_normal()) {
      packed = std::unexpected(std::string(msg::kInvalidSource));
      break;
    }
    packed = packer.add(item, item.parent_path());
  }
  if (!packed) {
    zip_discard(archive);
    packed = std::unexpected(packer.earlier_failure(packed.error()));
  } else if (zip_close(archive) != 0) {
    packed = std::unexpected(failure.text ? *failure.text : writer_text(zip_get_error(archive)));
    zip_discard(archive);
  }
  zip_error_fini(&output.error);
  return packed;
}

}  // namespace

std::expected<std::string, std::string> create_zip_archive_blocking(
    platform::FileSystem& fs, const std::vector<std::string>& sources,
    const std::string& destination, const std::string& archive_name) {
  return create_zip_archive_blocking(fs, sources, destination, archive_name,
                                     shell::current_stop_token());
}

std::expected<std::string, std::string> create_zip_archive_blocking(
    platform::FileSystem& fs, const std::vector<std::string>& sources,
    const std::string& destination, const std::string& archive_name, std::stop_token stop) {
  auto folder = fs.stat(destination);
  if (sources.empty() || !folder || folder->kind != FileKind::Directory)
    return std::unexpected(std::string(msg::kChoose));
  if (auto valid = validate_file_name_component(archive_name); !valid)
    return std::unexpected(valid.error());
  std::string lowered = archive_name;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lowered.size() < 4 || !lowered.ends_with(".zip"))
    return std::unexpected(std::string(msg::kNeedsZip));
  const std::string target = join_path_text(destination, archive_name);
  if (path_exists_no_follow(fs, target))
    return std::unexpected(fmt::format(fmt::runtime(msg::kExists), target));
  const fs::path staging = make_staging_name(destination);
  auto fd = fs.open(staging, platform::OpenIntent::CreateExclusive, 0666);
  if (!fd) return std::unexpected(os_error_text(fd.error()));
  std::expected<void, std::string> done;
  {
    platform::FdCloser closer(fs, *fd);
    done = write_archive(fs, *fd, sources, stop);
    if (done) {
      if (auto synced = fs.fsync(*fd); !synced)
        done = std::unexpected(os_error_text(synced.error()));
    }
    if (done && path_exists_no_follow(fs, target))
      done = std::unexpected(std::string(msg::kAppeared));
    if (done) {
      if (auto renamed = fs.rename(staging, target, platform::RenameMode::NoReplace); !renamed)
        done = std::unexpected(os_error_text(renamed.error()));
    }
  }
  if (!done) {
    if (auto removed = fs.remove_file(staging);
        !removed && removed.error() != std::errc::no_such_file_or_directory)
      log::warn(kOperationsTarget, "[desktop] the staging file {} could not be removed: {}",
                staging.string(), os_error_text(removed.error()));
    return std::unexpected(done.error());
  }
  return to_display_text(target);
}

}  // namespace diver::files
