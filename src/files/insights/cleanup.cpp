#include "files/insights/cleanup.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <thread>

#include "files/index/default_roots.h"
#include "logging/log.h"

namespace diver::files::insights {
namespace {

using log::kCleanupTarget;

constexpr std::string_view kUserFileFilter =
    "is_directory = 0"
    " AND added_at IS NOT NULL"
    " AND name NOT LIKE '.%'"
    " AND name NOT LIKE '~$%'"
    " AND lower(name) NOT IN ('desktop.ini', 'thumbs.db', 'icon' || char(13))"
    " AND path NOT LIKE '%/.%' AND path NOT LIKE '%\\.%'"
    " AND path NOT LIKE '%.app/%' AND path NOT LIKE '%.app\\%'"
    " AND path NOT LIKE '%.framework/%' AND path NOT LIKE '%.framework\\%'"
    " AND path NOT LIKE '%.bundle/%' AND path NOT LIKE '%.bundle\\%'"
    " AND path NOT LIKE '%.photoslibrary/%' AND path NOT LIKE '%.photoslibrary\\%'"
    " AND path NOT LIKE '%.download/%' AND path NOT LIKE '%.download\\%'"
    " AND name NOT LIKE '%.crdownload' AND name NOT LIKE '%.part'"
    " AND name NOT LIKE '%.partial' AND name NOT LIKE '%.download'"
    " AND name NOT LIKE '%.tmp'";

constexpr std::string_view kListColumns =
    "SELECT path, name, size, added_at, last_modified FROM files";

std::uint64_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

nlohmann::ordered_json files_json(const std::vector<CleanupFile>& files) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& file : files) out.push_back(to_json(file));
  return out;
}

// The single row of an aggregate statement, each column as a non-negative integer.
db::SqlResult<std::vector<std::uint64_t>> aggregate_row(db::ConnectionPool& pool,
                                                        std::string_view sql,
                                                        const std::vector<db::SqlValue>& params) {
  std::vector<std::uint64_t> values;
  auto done = pool.query(sql, params, [&](db::Statement& row) -> db::SqlResult<void> {
    values.clear();
    for (int column = 0; column < row.column_count(); ++column)
      values.push_back(non_negative(row.column_int(column)));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return values;
}

// --- The overview in one pass ------------------------------------------------------------
//
// The statements above evaluate some thirty LIKE patterns a row in the aggregate and then scan
// the table again for each category's list. The pass below reads every row once and evaluates
// the same conditions in code, keeping the 200 largest of each category as it goes. Its answer is
// the statements' answer: LIKE here matches ASCII letters in either case and every other byte
// exactly, which is the database's LIKE (and lower(), and NOCASE) without ICU; the patterns hold
// no "_". Where a row holds something those rules do not cover (a value of another type than the
// schema's, a NUL inside a text, a sum that could overflow), the pass gives up and the
// statements answer.

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `pattern` is lower case.
bool equal_ci(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != pattern[i]) return false;
  return true;
}
bool starts_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ci(text.substr(0, prefix.size()), prefix);
}
// The first place at or after `from` where `needle` (lower case) occurs.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  const char first = needle[0];
  const bool letter = first >= 'a' && first <= 'z';
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    const char c = text[i];
    if (c != first && !(letter && c == first - 32)) continue;
    if (equal_ci(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// Every suffix a rule names is a dot and an extension without a dot, so a name ends in one
// exactly when the part after its last dot is that extension: one look at the name answers
// all of them. Extensions of up to eight bytes are compared as one number each.
constexpr std::uint64_t packed(std::string_view extension) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < extension.size() && i < 8; ++i)
    value |= std::uint64_t{static_cast<unsigned char>(extension[i])} << (8 * i);
  return value;
}
constexpr std::uint64_t kInstallerExtensions[] = {
    packed("dmg"), packed("pkg"), packed("mpkg"), packed("iso"),  packed("img"),
    packed("exe"), packed("msi"), packed("msix"), packed("appx"), packed("appimage"),
    packed("deb"), packed("rpm"), packed("xip")};
constexpr std::uint64_t kPictureExtensions[] = {packed("png"),  packed("jpg"),  packed("jpeg"),
                                                packed("heic"), packed("tiff"), packed("gif")};
constexpr std::uint64_t kPartialExtensions[] = {packed("part"), packed("partial"),
                                                packed("download"), packed("tmp")};
constexpr std::string_view kLongPartialExtension = "crdownload";
constexpr std::string_view kBundleExtensions[] = {"app", "framework", "bundle", "photoslibrary",
                                                  "download"};

// The part of a name after its last dot, in ASCII lower case.
class Extension {
 public:
  explicit Extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.size() <= 8) {
      for (std::size_t i = 0; i < extension.size(); ++i)
        packed_ |= std::uint64_t{static_cast<unsigned char>(ascii_lower(extension[i]))} << (8 * i);
    } else {
      long_partial_ = equal_ci(extension, kLongPartialExtension);
    }
  }
  // Texts of up to eight bytes without a NUL have distinct numbers; longer ones have none here.
  template <std::size_t N>
  bool any_of(const std::uint64_t (&extensions)[N]) const {
    if (packed_ == 0) return false;
    for (std::uint64_t extension : extensions)
      if (packed_ == extension) return true;
    return false;
  }
  bool is_partial() const { return long_partial_ || any_of(kPartialExtensions); }

 private:
  std::uint64_t packed_ = 0;  // 0: no dot, nothing after it, or more than eight bytes
  bool long_partial_ = false;
};

// `user_file_filter` on the texts of a row whose is_directory is 0 and added_at not null.
bool passes_user_filter(std::string_view name, std::string_view path, const Extension& extension) {
  if (name.starts_with('.') || name.starts_with("~$")) return false;
  if (extension.is_partial()) return false;
  if (equal_ci(name, "desktop.ini") || equal_ci(name, "thumbs.db") || equal_ci(name, "icon\r"))
    return false;
  // Every clause on the path turns on a dot: one after a separator (a hidden folder), or one
  // that begins a bundle's extension followed by a separator.
  for (std::size_t at = path.find('.'); at != std::string_view::npos; at = path.find('.', at + 1)) {
    if (at > 0 && (path[at - 1] == '/' || path[at - 1] == '\\')) return false;
    const std::string_view rest = path.substr(at + 1);
    for (std::string_view bundle : kBundleExtensions) {
      if (rest.size() > bundle.size() &&
          (rest[bundle.size()] == '/' || rest[bundle.size()] == '\\') &&
          equal_ci(rest.substr(0, bundle.size()), bundle))
        return false;
    }
  }
  return true;
}

bool is_screenshot(std::string_view name, const Extension& extension) {
  if (!extension.any_of(kPictureExtensions) || name.empty()) return false;
  switch (ascii_lower(name[0])) {
    case 's':
      return starts_ci(name, "screenshot ") || starts_ci(name, "screen shot ") ||
             starts_ci(name, "schermata ") || starts_ci(name, "schermafbeelding ");
    case 'b':
      return starts_ci(name, "bildschirmfoto ");
    case 'c':
      // 'Capture d%cran %': the % between stands for any run, the apostrophe and accent included.
      return starts_ci(name, "captura de pantalla ") ||
             (starts_ci(name, "capture d") &&
              find_ci(name, "cran ", std::string_view("capture d").size()) !=
                  std::string_view::npos);
    default:
      return false;
  }
}

// The columns every pass reads, in this order; last_modified is read only for a listed row.
constexpr int kIdColumn = 0, kAddedColumn = 1, kSizeColumn = 2, kNameColumn = 3, kPathColumn = 4,
              kModifiedColumn = 5;

// The values of the current row that the rules read.
struct FileRow {
  std::int64_t added_at = 0;
  std::int64_t size = 0;
  std::string_view name;
  std::string_view path;
};

// False when the row holds what the rules do not cover: another type than the schema's, or a NUL
// inside a text (LIKE would stop at it). The values are taken once each and read directly, which
// is safe because the connection serves this thread alone while the statement runs.
bool read_row(sqlite3_stmt* statement, FileRow& row) {
  sqlite3_value* added = sqlite3_column_value(statement, kAddedColumn);
  sqlite3_value* size = sqlite3_column_value(statement, kSizeColumn);
  sqlite3_value* name = sqlite3_column_value(statement, kNameColumn);
  sqlite3_value* path = sqlite3_column_value(statement, kPathColumn);
  if (sqlite3_value_type(added) != SQLITE_INTEGER || sqlite3_value_type(size) != SQLITE_INTEGER ||
      sqlite3_value_type(name) != SQLITE_TEXT || sqlite3_value_type(path) != SQLITE_TEXT)
    return false;
  row.added_at = sqlite3_value_int64(added);
  row.size = sqlite3_value_int64(size);
  const auto* name_bytes = reinterpret_cast<const char*>(sqlite3_value_text(name));
  row.name = {name_bytes, static_cast<std::size_t>(sqlite3_value_bytes(name))};
  const auto* path_bytes = reinterpret_cast<const char*>(sqlite3_value_text(path));
  row.path = {path_bytes, static_cast<std::size_t>(sqlite3_value_bytes(path))};
  return row.name.find('\0') == std::string_view::npos &&
         row.path.find('\0') == std::string_view::npos;
}

CleanupFile listed_file(sqlite3_stmt* statement, const FileRow& row) {
  return CleanupFile{std::string(row.path), std::string(row.name), non_negative(row.size),
                     row.added_at, sqlite3_column_int64(statement, kModifiedColumn)};
}

// A count and a byte total as the database's COUNT and SUM give them. SUM fails when its running
// total leaves 64 bits, which depends on the order it meets the rows in; no order can make it
// fail while the positive and the negative sizes each add up inside 64 bits, so a total is only
// answered then.
struct Totals {
  std::int64_t count = 0;
  std::int64_t positive = 0;
  std::int64_t negative = 0;

  [[nodiscard]] bool add(std::int64_t size) {
    ++count;
    return size >= 0 ? !__builtin_add_overflow(positive, size, &positive)
                     : !__builtin_add_overflow(negative, size, &negative);
  }
  [[nodiscard]] bool add(const Totals& more) {
    count += more.count;
    return !__builtin_add_overflow(positive, more.positive, &positive) &&
           !__builtin_add_overflow(negative, more.negative, &negative);
  }
  std::uint64_t bytes() const { return non_negative(positive + negative); }
};

// The first `limit` files of a list ordered by a key and then the id, both descending, as rows
// arrive in any order: a heap whose top is the one that would go first.
class LargestFiles {
 public:
  explicit LargestFiles(std::size_t limit = kCategoryListLimit) : limit_(limit) {}
  struct Entry {
    std::int64_t key;
    std::int64_t id;
    CleanupFile file;
  };
  // ORDER BY key DESC, id DESC: `a` comes before `b`.
  static bool before(std::int64_t a_key, std::int64_t a_id, std::int64_t b_key, std::int64_t b_id) {
    return a_key != b_key ? a_key > b_key : a_id > b_id;
  }
  bool wants(std::int64_t key, std::int64_t id) const {
    if (limit_ == 0) return false;
    return heap_.size() < limit_ || before(key, id, heap_.front().key, heap_.front().id);
  }
  void add(Entry entry) {
    if (heap_.size() == limit_) {
      std::pop_heap(heap_.begin(), heap_.end(), order);
      heap_.pop_back();
    }
    heap_.push_back(std::move(entry));
    std::push_heap(heap_.begin(), heap_.end(), order);
  }
  void merge(LargestFiles&& other) {
    for (Entry& entry : other.heap_)
      if (wants(entry.key, entry.id)) add(std::move(entry));
    other.heap_.clear();
  }
  std::vector<CleanupFile> take_sorted() {
    std::sort(heap_.begin(), heap_.end(), order);
    std::vector<CleanupFile> files;
    files.reserve(heap_.size());
    for (Entry& entry : heap_) files.push_back(std::move(entry.file));
    return files;
  }

 private:
  static bool order(const Entry& a, const Entry& b) { return before(a.key, a.id, b.key, b.id); }
  std::size_t limit_;
  std::vector<Entry> heap_;
};

constexpr std::size_t kCategories = 4;
constexpr std::int64_t kLargeFileBytes = 104857600;

// --- Reading in id ranges on several connections ------------------------------------------

// The id ranges, first and last id, that the threads of a pass take in turn.
class IdRanges {
 public:
  explicit IdRanges(std::vector<std::pair<std::int64_t, std::int64_t>> ranges)
      : ranges_(std::move(ranges)) {}
  // `count` ranges of even width from `low` to `high`, none when high is below low. The first
  // and the last are open at their outer end, for rows written since the bounds were read.
  static IdRanges even(std::int64_t low, std::int64_t high, std::size_t count) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    if (high < low) return IdRanges(std::move(ranges));
    // In unsigned arithmetic, so that ids at either end of the 64-bit range do not overflow.
    const std::uint64_t width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    const auto start = [&](std::size_t i) {
      const std::uint64_t offset = width / count * i + width % count * i / count;
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset);
    };
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t first = i == 0 ? INT64_MIN : start(i);
      const std::int64_t last = i + 1 == count ? INT64_MAX : start(i + 1) - 1;
      if (last >= first) ranges.emplace_back(first, last);
    }
    return IdRanges(std::move(ranges));
  }
  std::optional<std::pair<std::int64_t, std::int64_t>> next() {
    const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= ranges_.size() || stopped_.load(std::memory_order_relaxed)) return std::nullopt;
    return ranges_[i];
  }
  // An error or a row the pass does not read: the other threads end after their current range.
  void stop() { stopped_.store(true, std::memory_order_relaxed); }

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopped_{false};
};

// How one thread's share of a pass ended.
struct PassEnd {
  bool unsupported = false;  // a row the pass does not read, or a total that could overflow
  db::SqlResult<void> done;
};

// One thread of a pass: `sql` for each range it takes, with the range's first and last id
// bound to ?1 and ?2 and `since` to ?3 when given; `row` answers false for a row the pass does
// not read, which ends the pass.
template <class Row>
void scan_ranges(db::Connection& connection, std::string_view sql,
                 std::optional<std::int64_t> since, IdRanges& ranges, PassEnd& end,
                 const Row& row) {
  auto prepared = connection.prepare(sql);
  if (!prepared) {
    end.done = std::unexpected(prepared.error());
    ranges.stop();
    return;
  }
  db::Statement& statement = **prepared;
  sqlite3_stmt* handle = statement.handle();
  while (const auto range = ranges.next()) {
    std::vector<db::SqlValue> params = {range->first, range->second};
    if (since) params.emplace_back(*since);
    if (auto bound = statement.bind_all(params); !bound) {
      end.done = bound;
      break;
    }
    while (true) {
      auto more = statement.step();
      if (!more) {
        end.done = std::unexpected(more.error());
        break;
      }
      if (!*more) break;
      if (!row(handle)) {
        end.unsupported = true;
        break;
      }
    }
    statement.reset();
    if (!end.done || end.unsupported) break;
  }
  if (!end.done || end.unsupported) ranges.stop();
  statement.reset();
}

// The connections a pass reads on: `first`, and as many more as the pool gives at once, up to
// `wanted` in all. It never waits for another, so a busy pool only makes the pass narrower.
std::vector<db::PooledConnection> pass_connections(db::ConnectionPool& pool,
                                                   db::PooledConnection first, std::size_t wanted) {
  std::vector<db::PooledConnection> connections;
  connections.push_back(std::move(first));
  while (connections.size() < wanted) {
    auto extra = pool.try_acquire();
    if (!extra || !*extra) break;
    connections.push_back(std::move(**extra));
  }
  return connections;
}

std::size_t pass_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

// `work(i)` for each of `count` connections at once: the first on this thread, the others on
// threads of their own, all ended before it returns. Work whose thread cannot be started runs
// here after the first.
template <class Work>
void on_each_connection(std::size_t count, const Work& work) {
  std::vector<std::jthread> threads;
  std::size_t started = 1;
  try {
    for (; started < count; ++started) threads.emplace_back(work, started);
  } catch (const std::system_error& error) {
    log::warn(kCleanupTarget, "reading the index on fewer threads: {}", error.what());
  }
  work(0);
  for (std::size_t i = started; i < count; ++i) work(i);
}

// The first and last id of the table; high below low when it is empty. Each bound comes from a
// statement of its own: the database finds a lone min() or max() of the id at an end of the
// table, but reads the whole table for both together.
db::SqlResult<std::pair<std::int64_t, std::int64_t>> id_bounds(db::Connection& connection) {
  std::pair<std::int64_t, std::int64_t> bounds{0, -1};
  auto statement =
      connection.prepare("SELECT (SELECT min(id) FROM files), (SELECT max(id) FROM files)");
  if (!statement) return std::unexpected(statement.error());
  auto more = (*statement)->step();
  if (!more) return std::unexpected(more.error());
  if (*more && (*statement)->column_type(0) != db::ColumnType::Null)
    bounds = {(*statement)->column_int(0), (*statement)->column_int(1)};
  (*statement)->reset();
  return bounds;
}

// Several times more ranges than threads, so that a thread that meets a dense stretch of the
// table, or loses its core for a while, does not hold back the answer: the others take over the
// ranges it has not begun.
constexpr std::size_t kRangesPerThread = 8;

// --- The overview -------------------------------------------------------------------------

// What the categories need besides the row: the Downloads prefix (none without the folder) and
// the cutoff of old downloads.
struct CategoryInput {
  // In ASCII lower case: substr(path, 1, length(prefix)) = prefix COLLATE NOCASE is then
  // starts_ci, for a prefix that ends in ASCII.
  std::optional<std::string> prefix;
  std::int64_t cutoff = 0;
};

// Counts, byte totals and largest files of the id ranges one thread read.
struct OverviewPart {
  Totals potential;
  std::array<Totals, kCategories> totals{};
  std::array<LargestFiles, kCategories> largest;
  PassEnd end;
};

// The filter's first two clauses stay in the statement: the database answers them as the
// aggregate does, and the rows they drop never reach the code. NOT INDEXED keeps the reading to
// the table itself, in id order, whatever the planner's statistics say.
constexpr std::string_view kOverviewScan =
    "SELECT id, added_at, size, name, path, last_modified FROM files NOT INDEXED "
    "WHERE id BETWEEN ?1 AND ?2 AND is_directory = 0 AND added_at IS NOT NULL";

// One row of the overview's pass: false when the row is one the pass does not read or a total
// could overflow.
bool add_overview_row(sqlite3_stmt* statement, const CategoryInput& input, OverviewPart& part) {
  FileRow row;
  if (!read_row(statement, row)) return false;
  // The categories first: they are cheap, and most rows are in none, so the filter's look at the
  // whole path is spent only on the few that are.
  const Extension extension(row.name);
  const std::array<bool, kCategories> in = {
      row.size >= kLargeFileBytes,
      extension.any_of(kInstallerExtensions),
      input.prefix && row.added_at < input.cutoff && starts_ci(row.path, *input.prefix),
      is_screenshot(row.name, extension),
  };
  if (!in[0] && !in[1] && !in[2] && !in[3]) return true;
  if (!passes_user_filter(row.name, row.path, extension)) return true;
  if (!part.potential.add(row.size)) return false;
  const std::int64_t id = sqlite3_column_int64(statement, kIdColumn);
  for (std::size_t i = 0; i < kCategories; ++i) {
    if (!in[i]) continue;
    if (!part.totals[i].add(row.size)) return false;
    if (part.largest[i].wants(row.size, id))
      part.largest[i].add({row.size, id, listed_file(statement, row)});
  }
  return true;
}

// The overview without its roots, or none when a row leaves the rules above.
db::SqlResult<std::optional<CleanupOverview>> scan_cleanup_overview(db::ConnectionPool& pool,
                                                                    const CleanupInput& input) {
  const db::SqlValue prefix_value = downloads_prefix(input.downloads);
  CategoryInput categories;
  if (const auto* text = std::get_if<std::string>(&prefix_value)) {
    // substr() counts characters: a prefix that ends in an ASCII byte ends where its bytes do.
    if (text->empty() || static_cast<unsigned char>(text->back()) >= 0x80 ||
        text->find('\0') != std::string::npos)
      return std::nullopt;
    categories.prefix.emplace(text->size(), '\0');
    std::transform(text->begin(), text->end(), categories.prefix->begin(), ascii_lower);
  }
  categories.cutoff = old_download_cutoff(input.now);

  auto first = pool.acquire();
  if (!first) return std::unexpected(first.error());
  auto bounds = id_bounds(**first);
  if (!bounds) return std::unexpected(bounds.error());
  const auto [low, high] = *bounds;
  std::vector<db::PooledConnection> connections =
      pass_connections(pool, std::move(*first), high >= low ? pass_threads() : 1);
  const std::size_t count = connections.size();
  IdRanges ranges = IdRanges::even(low, high, count * kRangesPerThread);
  std::vector<OverviewPart> parts(count);
  on_each_connection(count, [&](std::size_t i) {
    scan_ranges(*connections[i], kOverviewScan, std::nullopt, ranges, parts[i].end,
                [&](sqlite3_stmt* row) { return add_overview_row(row, categories, parts[i]); });
  });
  for (const OverviewPart& part : parts)
    if (part.end.unsupported) return std::nullopt;
  for (const OverviewPart& part : parts)
    if (!part.end.done) return std::unexpected(part.end.done.error());
  OverviewPart& all = parts[0];
  for (std::size_t i = 1; i < count; ++i) {
    if (!all.potential.add(parts[i].potential)) return std::nullopt;
    for (std::size_t c = 0; c < kCategories; ++c) {
      if (!all.totals[c].add(parts[i].totals[c])) return std::nullopt;
      all.largest[c].merge(std::move(parts[i].largest[c]));
    }
  }

  CleanupOverview overview;
  overview.potential_count = non_negative(all.potential.count);
  overview.potential_bytes = all.potential.bytes();
  const auto& rules = cleanup_categories();
  overview.categories.reserve(kCategories);
  for (std::size_t i = 0; i < kCategories; ++i)
    overview.categories.push_back(
        CleanupCategory{std::string(rules[i].id), non_negative(all.totals[i].count),
                        all.totals[i].bytes(), all.largest[i].take_sorted()});
  return overview;
}

// --- The new files ------------------------------------------------------------------------
//
// A first look at the index on added_at alone (no row is read) counts the matches, up to a
// bound, and samples their ids. A few matches are read through that index, newest first, so
// that the list fills at once and later rows are only counted; when there are many, the index
// would read the table a row at a time in no order, and reading the table in id ranges is
// cheaper. Either way enough matches are divided by id among several threads: a row's id never
// changes, so no row is counted twice while the index is updated.

constexpr std::string_view kNewFileIds = "SELECT id FROM files WHERE added_at >= ?1 LIMIT ?2";
// "+id" keeps the id range from being read through the table's own key: the rows come from the
// index on added_at, and the id is checked there before the row is read.
constexpr std::string_view kNewFilesByIndex =
    "SELECT id, added_at, size, name, path, last_modified FROM files "
    "WHERE +id BETWEEN ?1 AND ?2 AND added_at >= ?3 AND is_directory = 0 "
    "ORDER BY added_at DESC, id DESC";
constexpr std::string_view kNewFilesByTable =
    "SELECT id, added_at, size, name, path, last_modified FROM files NOT INDEXED "
    "WHERE id BETWEEN ?1 AND ?2 AND added_at >= ?3 AND is_directory = 0";

// The matches one thread read.
struct NewFilesPart {
  explicit NewFilesPart(std::uint32_t limit) : newest(limit) {}
  Totals totals;
  LargestFiles newest;
  PassEnd end;
};

bool add_new_file_row(sqlite3_stmt* statement, NewFilesPart& part) {
  FileRow row;
  if (!read_row(statement, row)) return false;
  if (!passes_user_filter(row.name, row.path, Extension(row.name))) return true;
  if (!part.totals.add(row.size)) return false;
  const std::int64_t id = sqlite3_column_int64(statement, kIdColumn);
  if (part.newest.wants(row.added_at, id))
    part.newest.add({row.added_at, id, listed_file(statement, row)});
  return true;
}

// One range a thread from the sampled ids at even steps, the first from the lowest id and the
// last to the highest.
IdRanges sampled_ranges(std::vector<std::int64_t> sample, std::size_t threads) {
  std::sort(sample.begin(), sample.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::int64_t first = INT64_MIN;
  for (std::size_t i = 1; i < threads; ++i) {
    const std::int64_t start = sample[i * sample.size() / threads];
    if (start <= first) continue;
    ranges.emplace_back(first, start - 1);
    first = start;
  }
  ranges.emplace_back(first, INT64_MAX);
  return IdRanges(std::move(ranges));
}

// The new files without their roots, or none as for the overview.
db::SqlResult<std::optional<NewFilesResult>> scan_new_files(db::ConnectionPool& pool,
                                                            std::int64_t since, std::uint32_t limit,
                                                            const NewFilesPass& pass) {
  auto first = pool.acquire();
  if (!first) return std::unexpected(first.error());
  auto bounds = id_bounds(**first);
  if (!bounds) return std::unexpected(bounds.error());
  const auto [low, high] = *bounds;
  // The table holds at most this many rows; beyond a share of them, the table is read.
  const std::uint64_t width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  const std::uint64_t span = high < low ? 0 : width == UINT64_MAX ? width : width + 1;
  const std::uint64_t index_limit = span / std::max<std::size_t>(pass.table_share, 1);
  const std::size_t rows_per_thread = std::max<std::size_t>(pass.rows_per_thread, 1);
  // About 256 samples a thread's share: enough for even ranges, few enough to sort at once.
  const std::size_t stride = std::max<std::size_t>(rows_per_thread / 256, 1);
  std::uint64_t matches = 0;
  std::vector<std::int64_t> sample;
  {
    auto ids = (*first)->prepare(kNewFileIds);
    if (!ids) return std::unexpected(ids.error());
    const auto bound_limit =
        static_cast<std::int64_t>(std::min<std::uint64_t>(index_limit, INT64_MAX - 1) + 1);
    if (auto bound = (*ids)->bind_all({since, bound_limit}); !bound)
      return std::unexpected(bound.error());
    while (true) {
      auto more = (*ids)->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (matches++ % stride == 0) sample.push_back((*ids)->column_int(0));
    }
    (*ids)->reset();
  }
  const bool by_table = matches > index_limit;
  const std::size_t wanted =
      by_table ? pass_threads()
               : std::min<std::size_t>(pass_threads(),
                                       std::max<std::uint64_t>(matches / rows_per_thread, 1));
  std::vector<db::PooledConnection> connections = pass_connections(pool, std::move(*first), wanted);
  // Through the index each range walks the whole index part, so each thread takes one.
  IdRanges ranges = by_table ? IdRanges::even(low, high, connections.size() * kRangesPerThread)
                             : sampled_ranges(std::move(sample), connections.size());
  const std::size_t count = connections.size();
  std::vector<NewFilesPart> parts(count, NewFilesPart(limit));
  on_each_connection(count, [&](std::size_t i) {
    scan_ranges(*connections[i], by_table ? kNewFilesByTable : kNewFilesByIndex, since, ranges,
                parts[i].end, [&](sqlite3_stmt* row) { return add_new_file_row(row, parts[i]); });
  });
  for (const NewFilesPart& part : parts)
    if (part.end.unsupported) return std::nullopt;
  for (const NewFilesPart& part : parts)
    if (!part.end.done) return std::unexpected(part.end.done.error());
  NewFilesPart& all = parts[0];
  for (std::size_t i = 1; i < count; ++i) {
    if (!all.totals.add(parts[i].totals)) return std::nullopt;
    all.newest.merge(std::move(parts[i].newest));
  }
  NewFilesResult result;
  result.since = since;
  result.total_count = non_negative(all.totals.count);
  result.total_bytes = all.totals.bytes();
  result.files = all.newest.take_sorted();
  return result;
}

}  // namespace

nlohmann::ordered_json to_json(const CleanupFile& file) {
  return nlohmann::ordered_json{{"path", file.path},
                                {"name", file.name},
                                {"size", file.size},
                                {"added_at", file.added_at},
                                {"modified_at", file.modified_at}};
}

nlohmann::ordered_json to_json(const CleanupOverview& overview) {
  nlohmann::ordered_json categories = nlohmann::ordered_json::array();
  for (const auto& category : overview.categories)
    categories.push_back(nlohmann::ordered_json{{"id", category.id},
                                                {"total_count", category.total_count},
                                                {"total_bytes", category.total_bytes},
                                                {"files", files_json(category.files)}});
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  return nlohmann::ordered_json{{"volume", volume_value(overview.volume)},
                                {"categories", categories},
                                {"potential_bytes", overview.potential_bytes},
                                {"potential_count", overview.potential_count},
                                {"roots", overview.roots},
                                {"downloads", optional_text(overview.downloads)},
                                {"home", optional_text(overview.home)}};
}

nlohmann::ordered_json to_json(const NewFilesResult& result) {
  return nlohmann::ordered_json{{"since", result.since},
                                {"total_count", result.total_count},
                                {"total_bytes", result.total_bytes},
                                {"files", files_json(result.files)},
                                {"roots", result.roots}};
}

std::string_view user_file_filter() { return kUserFileFilter; }

const std::vector<CategoryRule>& cleanup_categories() {
  static const std::vector<CategoryRule> categories = {
      {"large", "size >= 104857600"},
      {"installers",
       "(name LIKE '%.dmg' OR name LIKE '%.pkg' OR name LIKE '%.mpkg' OR name LIKE '%.iso' OR "
       "name LIKE '%.img' OR name LIKE '%.exe' OR name LIKE '%.msi' OR name LIKE '%.msix' OR "
       "name LIKE '%.appx' OR name LIKE '%.appimage' OR name LIKE '%.deb' OR name LIKE '%.rpm' "
       "OR name LIKE '%.xip')"},
      {"old_downloads",
       "(substr(path, 1, length(?1)) = ?1 COLLATE NOCASE AND COALESCE(added_at, last_modified) "
       "< ?2)"},
      {"screenshots",
       "((name LIKE 'Screenshot %' OR name LIKE 'Screen Shot %' OR name LIKE 'Bildschirmfoto %' "
       "OR name LIKE 'Capture d%cran %' OR name LIKE 'Schermata %' OR name LIKE 'Captura de "
       "pantalla %' OR name LIKE 'Schermafbeelding %') AND (name LIKE '%.png' OR name LIKE "
       "'%.jpg' OR name LIKE '%.jpeg' OR name LIKE '%.heic' OR name LIKE '%.tiff' OR name LIKE "
       "'%.gif'))"},
  };
  return categories;
}

db::SqlValue downloads_prefix(const std::optional<std::string>& downloads) {
  if (!downloads) return nullptr;
  std::string prefix = *downloads;
  while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\')) prefix.pop_back();
  // The index stores this machine's paths, whose separator is '/': a prefix ending in it keeps a
  // sibling such as Downloads-old out.
  prefix.push_back('/');
  return prefix;
}

std::int64_t old_download_cutoff(std::int64_t now) {
  return (now < 0 ? 0 : now) - kOldDownloadSeconds;
}

db::SqlResult<std::vector<CleanupFile>> fetch_cleanup_rows(
    db::ConnectionPool& pool, std::string_view sql, const std::vector<db::SqlValue>& params) {
  std::vector<CleanupFile> files;
  auto done = pool.query(sql, params, [&](db::Statement& row) -> db::SqlResult<void> {
    for (int column = 0; column < 5; ++column) {
      if (row.column_type(column) == db::ColumnType::Null)
        return std::unexpected(fmt::format(
            "error occurred while decoding column {}: unexpected null; try decoding as an "
            "`Option`",
            column));
    }
    files.push_back(CleanupFile{row.column_text(0), row.column_text(1),
                                non_negative(row.column_int(2)), row.column_int(3),
                                row.column_int(4)});
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return files;
}

db::SqlResult<std::vector<std::string>> load_enabled_roots(db::ConnectionPool& pool) {
  std::vector<std::string> roots;
  auto done = pool.query("SELECT path FROM index_roots WHERE enabled = 1 ORDER BY path", {},
                         [&](db::Statement& row) -> db::SqlResult<void> {
                           roots.push_back(row.column_text(0));
                           return {};
                         });
  if (!done) return std::unexpected(done.error());
  if (roots.empty()) return index::default_index_roots();
  return roots;
}

db::SqlResult<CleanupOverview> read_cleanup_overview_by_statements(db::ConnectionPool& pool,
                                                                   const CleanupInput& input) {
  const std::vector<db::SqlValue> params = {downloads_prefix(input.downloads),
                                            old_download_cutoff(input.now)};
  const auto& rules = cleanup_categories();
  std::string counts = "SELECT COUNT(*), COALESCE(SUM(size), 0)";
  std::string any;
  for (const auto& rule : rules) {
    counts += fmt::format(
        ", COALESCE(SUM(CASE WHEN {0} THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN {0} THEN "
        "size ELSE 0 END), 0)",
        rule.condition);
    if (!any.empty()) any += " OR ";
    any += rule.condition;
  }
  counts += fmt::format(" FROM files WHERE {} AND ({})", kUserFileFilter, any);
  auto row = aggregate_row(pool, counts, params);
  if (!row) return std::unexpected(row.error());
  if (row->size() != 2 + 2 * rules.size())
    return std::unexpected(std::string("the counts statement answered no row"));

  CleanupOverview overview;
  overview.potential_count = (*row)[0];
  overview.potential_bytes = (*row)[1];
  overview.categories.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    CleanupCategory category{std::string(rules[i].id), (*row)[2 + 2 * i], (*row)[3 + 2 * i], {}};
    if (category.total_count > 0) {
      const std::string list =
          fmt::format("{} WHERE {} AND {} ORDER BY +size DESC, id DESC LIMIT {}", kListColumns,
                      kUserFileFilter, rules[i].condition, kCategoryListLimit);
      const bool bound = rules[i].id == "old_downloads";
      auto files = fetch_cleanup_rows(pool, list, bound ? params : std::vector<db::SqlValue>{});
      if (!files) return std::unexpected(files.error());
      category.files = std::move(*files);
    }
    overview.categories.push_back(std::move(category));
  }
  auto roots = load_enabled_roots(pool);
  if (!roots) return std::unexpected(roots.error());
  overview.roots = std::move(*roots);
  return overview;
}

db::SqlResult<std::optional<CleanupOverview>> read_cleanup_overview_in_one_pass(
    db::ConnectionPool& pool, const CleanupInput& input) {
  auto scanned = scan_cleanup_overview(pool, input);
  if (!scanned || !*scanned) return scanned;
  auto roots = load_enabled_roots(pool);
  if (!roots) return std::unexpected(roots.error());
  (*scanned)->roots = std::move(*roots);
  return scanned;
}

db::SqlResult<CleanupOverview> read_cleanup_overview(db::ConnectionPool& pool,
                                                     const CleanupInput& input) {
  auto scanned = read_cleanup_overview_in_one_pass(pool, input);
  if (!scanned) return std::unexpected(scanned.error());
  if (!*scanned) return read_cleanup_overview_by_statements(pool, input);
  return std::move(**scanned);
}

std::uint32_t effective_new_files_limit(std::optional<std::uint32_t> limit) {
  if (!limit) return kDefaultNewFilesLimit;
  return std::min(*limit, kMaxNewFilesLimit);
}

db::SqlResult<std::optional<NewFilesResult>> read_new_files_in_one_pass(db::ConnectionPool& pool,
                                                                        std::int64_t since,
                                                                        std::uint32_t limit,
                                                                        const NewFilesPass& pass) {
  auto scanned = scan_new_files(pool, since, limit, pass);
  if (!scanned || !*scanned) return scanned;
  auto roots = load_enabled_roots(pool);
  if (!roots) return std::unexpected(roots.error());
  (*scanned)->roots = std::move(*roots);
  return scanned;
}

db::SqlResult<NewFilesResult> read_new_files(db::ConnectionPool& pool, std::int64_t since,
                                             std::uint32_t limit) {
  auto scanned = read_new_files_in_one_pass(pool, since, limit);
  if (!scanned) return std::unexpected(scanned.error());
  if (!*scanned) return read_new_files_by_statements(pool, since, limit);
  return std::move(**scanned);
}

db::SqlResult<NewFilesResult> read_new_files_by_statements(db::ConnectionPool& pool,
                                                           std::int64_t since,
                                                           std::uint32_t limit) {
  NewFilesResult result;
  result.since = since;
  auto row = aggregate_row(
      pool,
      fmt::format("SELECT COUNT(*), COALESCE(SUM(size), 0) FROM files WHERE {} AND added_at >= ?",
                  kUserFileFilter),
      {since});
  if (!row) return std::unexpected(row.error());
  if (row->size() != 2) return std::unexpected(std::string("the counts statement answered no row"));
  result.total_count = (*row)[0];
  result.total_bytes = (*row)[1];
  if (limit > 0) {
    auto files = fetch_cleanup_rows(
        pool,
        fmt::format("{} WHERE {} AND added_at >= ? ORDER BY added_at DESC, id DESC LIMIT ?",
                    kListColumns, kUserFileFilter),
        {since, static_cast<std::int64_t>(limit)});
    if (!files) return std::unexpected(files.error());
    result.files = std::move(*files);
  }
  auto roots = load_enabled_roots(pool);
  if (!roots) return std::unexpected(roots.error());
  result.roots = std::move(*roots);
  return result;
}

}  // namespace diver::files::insights
