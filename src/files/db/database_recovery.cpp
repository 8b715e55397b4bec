/*
 * Decides whether a failed open or integrity check means a damaged index file, and if so renames
 * the file with its companions and starts an empty one. The error text is the link between the
 * steps: damage_reason reads an SQL code out of it, and only a reason leads on to
 * move_damaged_aside. At opening no pool is in use yet, so the move is followed by a plain second
 * open. While a pool serves, the same move runs inside pool.renew, and the schema is applied once
 * renew has returned.
 */
#include "files/db/database_recovery.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "files/db/schema.h"
#include "files/index/log_targets.h"
#include "logging/log.h"

namespace diver::files::db {

namespace {

// The order is the order of the moves: the empty suffix, the database itself, comes last, so a
// failed companion move leaves the database under its own name.
constexpr std::string_view kCompanions[] = {"-wal", "-shm", ""};

// Looks at the entry itself and not at a link's target, so a dangling symlink counts as present. A
// status that can't be read also counts as present, which keeps a doubtful name from being taken
// as free.
bool present(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
         std::filesystem::file_type::not_found;
}

// Appends to the last path component; the / operator would name an entry inside a folder instead.
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += std::string(suffix);
  return out;
}

// rename(2) that fails rather than replace an existing entry.
std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) {
  int error = 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Saved at once, because the calls that follow may overwrite errno.
  error = errno;
  // A file system without the flag: the name was checked free just before.
  if (error == EINVAL && !present(to)) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    error = errno;
  }
  return std::unexpected(fmt::format("could not move {} to {}: {} (os error {})", from.string(),
                                     to.string(), std::strerror(error), error));
}

std::int64_t system_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The entry's type is tested before the error text, since a folder in the file's place counts as
// damage whatever the SQL layer reported. A file that doesn't exist passes this test and is judged
// by the code alone.
std::optional<std::string> damage_reason(const std::filesystem::path& file,
                                         std::string_view error) {
  std::error_code status_error;
  auto status = std::filesystem::status(file, status_error);
  if (status.type() != std::filesystem::file_type::not_found &&
      status.type() != std::filesystem::file_type::regular && !status_error)
    return fmt::format("{} is no regular file", file.filename().string());
  auto code = sql_error_code(error);
  if (!code) return std::nullopt;
  // The low byte of an extended SQLite code is its primary code: 779 (SQLITE_CORRUPT_INDEX) is 3 *
  // 256 + 11, so it gives 11, SQLITE_CORRUPT.
  const int primary = *code & 0xFF;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return std::string(error);
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> move_damaged_aside(
    const std::filesystem::path& file, std::int64_t unix_time) {
  std::filesystem::path aside;
  // For time 1700 the names tried are ".corrupt-1700", then ".corrupt-1700-1" up to
  // ".corrupt-1700-99"; after these 100 the move is given up with nothing renamed.
  for (int n = 0; n < 100 && aside.empty(); ++n) {
    std::filesystem::path candidate =
        with_suffix(file, n == 0 ? fmt::format(".corrupt-{}", unix_time)
                                 : fmt::format(".corrupt-{}-{}", unix_time, n));
    bool free = true;
    // A candidate is free only when its "-wal" and "-shm" names are free too, so the three files
    // keep one common stem.
    for (std::string_view companion : kCompanions)
      free = free && !present(with_suffix(candidate, companion));
    if (free) aside = std::move(candidate);
  }
  if (aside.empty())
    return std::unexpected(fmt::format("no free name to move {} aside", file.string()));
  for (std::string_view companion : kCompanions) {
    const std::filesystem::path from = with_suffix(file, companion);
    // A companion that doesn't exist is no failure: a database closed in good order usually has
    // none.
    if (!present(from)) continue;
    if (auto moved = rename_no_replace(from, with_suffix(aside, companion)); !moved)
      return std::unexpected(moved.error());
  }
  return aside;
}

SqlResult<std::shared_ptr<ConnectionPool>> open_file_database_renewing_damage(
    const std::filesystem::path& folder, PoolOptions options,
    const std::function<std::int64_t()>& unix_now, DamageCheck check) {
  auto opened = open_file_database(folder, options, check);
  if (opened) return opened;
  const std::filesystem::path file = folder / std::string(kDatabaseFileName);
  auto reason = damage_reason(file, opened.error());
  // A locked file, for example, ends here: its error goes back unchanged and the file stays where
  // it is.
  if (!reason) return opened;
  auto aside = move_damaged_aside(file, unix_now ? unix_now() : system_unix_now());
  if (!aside) {
    log::error(kCommandsTarget,
               "the file index {} is damaged ({}) and could not be moved aside: {}", file.string(),
               *reason, aside.error());
    return opened;
  }
  log::error(kCommandsTarget,
             "the file index {} is damaged ({}); it was moved aside to {} and a new index is "
             "created, whose roots are scanned again",
             file.string(), *reason, aside->string());
  return open_file_database(folder, options);
}

// False means that the pool still uses the file it had, either because it is sound or because it
// couldn't be moved.
SqlResult<bool> check_renewing_damage(ConnectionPool& pool, const std::filesystem::path& folder,
                                      const std::function<std::int64_t()>& unix_now) {
  auto sound = check_integrity(pool);
  if (sound) return false;
  const std::filesystem::path file = folder / std::string(kDatabaseFileName);
  auto reason = damage_reason(file, sound.error());
  if (!reason) return std::unexpected(sound.error());
  // Set only after a successful move; it tells the two successful outcomes of renew apart.
  std::optional<std::filesystem::path> aside;
  auto renewed = pool.renew([&]() -> SqlResult<void> {
    auto moved = move_damaged_aside(file, unix_now ? unix_now() : system_unix_now());
    if (!moved) {
      log::error(kCommandsTarget,
                 "the file index {} is damaged ({}) and could not be moved aside: {}",
                 file.string(), *reason, moved.error());
      // Success on purpose: renew then lets the pool go on with the old file, and the empty aside
      // makes the result false.
      return {};
    }
    aside = std::move(*moved);
    log::error(kCommandsTarget,
               "the file index {} is damaged ({}); it was moved aside to {} and a new index is "
               "created, whose roots are scanned again",
               file.string(), *reason, aside->string());
    // Creates the file under the old name before renew returns, so that the pool finds a database
    // there.
    auto created = Connection::open(file, Connection::OpenMode::Create);
    if (!created) return std::unexpected(created.error());
    return {};
  });
  if (!renewed) return std::unexpected(renewed.error());
  if (!aside) return false;
  // The new file has no tables yet, so this must succeed before true is returned.
  if (auto applied = apply_schema(pool); !applied) return std::unexpected(applied.error());
  return true;
}

}  // namespace diver::files::db
