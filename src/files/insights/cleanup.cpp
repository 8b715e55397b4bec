#include "files/insights/cleanup.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <thread>

#include "files/index/default_roots.h"

namespace diver::files::insights {
namespace {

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
// schema's, a NUL inside a text, a sum that overflows), the pass gives up and the statements
// answer.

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
bool ends_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equal_ci(text.substr(text.size() - suffix.size()), suffix);
}
// substr(text, 1, length(prefix)) = prefix COLLATE NOCASE, for a prefix that ends in ASCII.
bool starts_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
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

// `user_file_filter` on the texts of a row whose is_directory is 0 and added_at not null.
bool passes_user_filter(std::string_view name, std::string_view path) {
  if (name.starts_with('.') || name.starts_with("~$")) return false;
  if (equal_ci(name, "desktop.ini") || equal_ci(name, "thumbs.db") || equal_ci(name, "icon\r"))
    return false;
  // Every clause on the path turns on a dot: one after a separator (a hidden folder), or one
  // that begins a bundle's extension followed by a separator.
  for (std::size_t at = path.find('.'); at != std::string_view::npos; at = path.find('.', at + 1)) {
    if (at > 0 && (path[at - 1] == '/' || path[at - 1] == '\\')) return false;
    const std::string_view rest = path.substr(at + 1);
    for (std::string_view bundle : {"app", "framework", "bundle", "photoslibrary", "download"}) {
      if (rest.size() > bundle.size() && (rest[bundle.size()] == '/' || rest[bundle.size()] == '\\') &&
          equal_ci(rest.substr(0, bundle.size()), bundle))
        return false;
    }
  }
  for (std::string_view partial : {".crdownload", ".part", ".partial", ".download", ".tmp"})
    if (ends_ci(name, partial)) return false;
  return true;
}

bool is_installer(std::string_view name) {
  for (std::string_view suffix : {".dmg", ".pkg", ".mpkg", ".iso", ".img", ".exe", ".msi", ".msix",
                                  ".appx", ".appimage", ".deb", ".rpm", ".xip"})
    if (ends_ci(name, suffix)) return true;
  return false;
}

bool is_screenshot(std::string_view name) {
  bool named = false;
  for (std::string_view prefix : {"screenshot ", "screen shot ", "bildschirmfoto ", "schermata ",
                                  "captura de pantalla ", "schermafbeelding "})
    named = named || starts_ci(name, prefix);
  // 'Capture d%cran %': the % between stands for any run, the apostrophe and accent included.
  named = named || (starts_ci(name, "capture d") &&
                    find_ci(name, "cran ", std::string_view("capture d").size()) !=
                        std::string_view::npos);
  if (!named) return false;
  for (std::string_view suffix : {".png", ".jpg", ".jpeg", ".heic", ".tiff", ".gif"})
    if (ends_ci(name, suffix)) return true;
  return false;
}

std::string_view column_text(sqlite3_stmt* statement, int column) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

// The first `limit` files of a list ordered by a key and then the id, both descending, as rows
// arrive in any order: a heap whose top is the one that would go first.
class LargestFiles {
 public:
  explicit LargestFiles(std::size_t limit = kCategoryListLimit) : limit_(limit) {}
  struct Entry {
    std::int64_t size;
    std::int64_t id;
    CleanupFile file;
  };
  // ORDER BY size DESC, id DESC: `a` comes before `b`.
  static bool before(std::int64_t a_size, std::int64_t a_id, std::int64_t b_size,
                     std::int64_t b_id) {
    return a_size != b_size ? a_size > b_size : a_id > b_id;
  }
  bool wants(std::int64_t size, std::int64_t id) const {
    if (limit_ == 0) return false;
    return heap_.size() < limit_ || before(size, id, heap_.front().size, heap_.front().id);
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
      if (wants(entry.size, entry.id)) add(std::move(entry));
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
  static bool order(const Entry& a, const Entry& b) { return before(a.size, a.id, b.size, b.id); }
  std::size_t limit_;
  std::vector<Entry> heap_;
};

constexpr std::size_t kCategories = 4;

// Counts, byte totals and largest files of the rows in one id range.
struct OverviewPart {
  struct Totals {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
  };
  Totals potential;
  std::array<Totals, kCategories> totals{};
  std::array<LargestFiles, kCategories> largest;
  bool unsupported = false;  // a row the pass does not read, or a total that overflows
  db::SqlResult<void> done;

  // False when the database's SUM would fail with an overflow.
  static bool add(Totals& into, const Totals& more) {
    into.count += more.count;
    return !__builtin_add_overflow(into.bytes, more.bytes, &into.bytes);
  }
};

void scan_overview_part(db::Connection& connection, std::int64_t first_id, std::int64_t last_id,
                        const std::optional<std::string>& prefix, std::int64_t cutoff,
                        OverviewPart& part) {
  auto prepared = connection.prepare(
      "SELECT id, is_directory, added_at, size, name, path, last_modified FROM files "
      "WHERE id BETWEEN ?1 AND ?2");
  if (!prepared) {
    part.done = std::unexpected(prepared.error());
    return;
  }
  db::Statement& row = **prepared;
  if (auto bound = row.bind_all({first_id, last_id}); !bound) {
    part.done = bound;
    return;
  }
  sqlite3_stmt* statement = row.handle();
  while (true) {
    auto more = row.step();
    if (!more) {
      part.done = std::unexpected(more.error());
      break;
    }
    if (!*more) break;
    if (sqlite3_column_type(statement, 1) != SQLITE_INTEGER ||
        sqlite3_column_int64(statement, 1) != 0)
      continue;
    const int added_type = sqlite3_column_type(statement, 2);
    if (added_type == SQLITE_NULL) continue;
    if (added_type != SQLITE_INTEGER || sqlite3_column_type(statement, 3) != SQLITE_INTEGER ||
        sqlite3_column_type(statement, 4) != SQLITE_TEXT ||
        sqlite3_column_type(statement, 5) != SQLITE_TEXT) {
      part.unsupported = true;
      break;
    }
    const std::string_view name = column_text(statement, 4);
    const std::string_view path = column_text(statement, 5);
    if (name.find('\0') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
      part.unsupported = true;
      break;
    }
    if (!passes_user_filter(name, path)) continue;
    const std::int64_t size = sqlite3_column_int64(statement, 3);
    const std::int64_t added_at = sqlite3_column_int64(statement, 2);
    const std::array<bool, kCategories> in = {
        size >= 104857600,
        is_installer(name),
        prefix && starts_nocase(path, *prefix) && added_at < cutoff,
        is_screenshot(name),
    };
    if (!in[0] && !in[1] && !in[2] && !in[3]) continue;
    const OverviewPart::Totals one{1, size};
    if (!OverviewPart::add(part.potential, one)) part.unsupported = true;
    const std::int64_t id = sqlite3_column_int64(statement, 0);
    for (std::size_t i = 0; i < kCategories; ++i) {
      if (!in[i]) continue;
      if (!OverviewPart::add(part.totals[i], one)) part.unsupported = true;
      if (part.largest[i].wants(size, id))
        part.largest[i].add({size, id,
                             CleanupFile{std::string(path), std::string(name), non_negative(size),
                                         added_at, sqlite3_column_int64(statement, 6)}});
    }
    if (part.unsupported) break;
  }
  row.reset();
}

// The overview without its roots, or none when a row leaves the rules above.
db::SqlResult<std::optional<CleanupOverview>> scan_cleanup_overview(db::ConnectionPool& pool,
                                                                    const CleanupInput& input) {
  const db::SqlValue prefix_value = downloads_prefix(input.downloads);
  std::optional<std::string> prefix;
  if (const auto* text = std::get_if<std::string>(&prefix_value)) {
    // substr() counts characters: a prefix that ends in an ASCII byte ends where its bytes do.
    if (text->empty() || static_cast<unsigned char>(text->back()) >= 0x80 ||
        text->find('\0') != std::string::npos)
      return std::nullopt;
    prefix = *text;
  }
  const std::int64_t cutoff = old_download_cutoff(input.now);

  // The table is read in id ranges, one a connection, on as many connections as the pool gives
  // at once (it never waits for a second one), each range on its own thread.
  auto first = pool.acquire();
  if (!first) return std::unexpected(first.error());
  std::vector<db::PooledConnection> connections;
  connections.push_back(std::move(*first));
  std::int64_t low = 0, high = -1;
  {
    auto bounds = connections[0]->prepare("SELECT min(id), max(id) FROM files");
    if (!bounds) return std::unexpected(bounds.error());
    auto more = (*bounds)->step();
    if (!more) {
      (*bounds)->reset();
      return std::unexpected(more.error());
    }
    if (*more && (*bounds)->column_type(0) != db::ColumnType::Null) {
      low = (*bounds)->column_int(0);
      high = (*bounds)->column_int(1);
    }
    (*bounds)->reset();
  }
  const std::size_t wanted = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  while (high >= low && connections.size() < wanted) {
    auto extra = pool.try_acquire();
    if (!extra || !*extra) break;
    connections.push_back(std::move(**extra));
  }
  const std::size_t count = connections.size();
  std::vector<OverviewPart> parts(count);
  // Range i runs from start(i) to start(i + 1) - 1, the last one to the highest id.
  const std::uint64_t width =
      high >= low ? static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) : 0;
  const auto start = [&](std::size_t i) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + width / count * i);
  };
  const auto scan = [&](std::size_t i) {
    const std::int64_t last = i + 1 == count ? high : start(i + 1) - 1;
    scan_overview_part(*connections[i], start(i), last, prefix, cutoff, parts[i]);
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(scan, i);
    scan(0);
  }
  for (const OverviewPart& part : parts)
    if (part.unsupported) return std::nullopt;
  for (const OverviewPart& part : parts)
    if (!part.done) return std::unexpected(part.done.error());
  OverviewPart& all = parts[0];
  for (std::size_t i = 1; i < count; ++i) {
    if (!all.add(all.potential, parts[i].potential)) return std::nullopt;
    for (std::size_t c = 0; c < kCategories; ++c) {
      if (!all.add(all.totals[c], parts[i].totals[c])) return std::nullopt;
      all.largest[c].merge(std::move(parts[i].largest[c]));
    }
  }

  CleanupOverview overview;
  overview.potential_count = non_negative(all.potential.count);
  overview.potential_bytes = non_negative(all.potential.bytes);
  const auto& rules = cleanup_categories();
  overview.categories.reserve(kCategories);
  for (std::size_t i = 0; i < kCategories; ++i)
    overview.categories.push_back(CleanupCategory{std::string(rules[i].id),
                                                  non_negative(all.totals[i].count),
                                                  non_negative(all.totals[i].bytes),
                                                  all.largest[i].take_sorted()});
  return overview;
}

// The new files without their roots, or none as for the overview. The rows come from the index
// on added_at; the filter is evaluated in code.
db::SqlResult<std::optional<NewFilesResult>> scan_new_files(db::ConnectionPool& pool,
                                                            std::int64_t since,
                                                            std::uint32_t limit) {
  NewFilesResult result;
  result.since = since;
  std::int64_t count = 0;
  std::int64_t bytes = 0;
  LargestFiles newest(limit);
  bool unsupported = false;
  auto done = pool.query(
      "SELECT id, is_directory, added_at, size, name, path, last_modified FROM files "
      "WHERE added_at >= ?1",
      {since}, [&](db::Statement& row) -> db::SqlResult<void> {
        sqlite3_stmt* statement = row.handle();
        if (sqlite3_column_type(statement, 1) != SQLITE_INTEGER ||
            sqlite3_column_int64(statement, 1) != 0)
          return {};
        if (sqlite3_column_type(statement, 2) != SQLITE_INTEGER ||
            sqlite3_column_type(statement, 3) != SQLITE_INTEGER ||
            sqlite3_column_type(statement, 4) != SQLITE_TEXT ||
            sqlite3_column_type(statement, 5) != SQLITE_TEXT) {
          unsupported = true;
          return std::unexpected(std::string("stopped"));
        }
        const std::string_view name = column_text(statement, 4);
        const std::string_view path = column_text(statement, 5);
        if (name.find('\0') != std::string_view::npos ||
            path.find('\0') != std::string_view::npos) {
          unsupported = true;
          return std::unexpected(std::string("stopped"));
        }
        if (!passes_user_filter(name, path)) return {};
        const std::int64_t size = sqlite3_column_int64(statement, 3);
        const std::int64_t added_at = sqlite3_column_int64(statement, 2);
        ++count;
        if (__builtin_add_overflow(bytes, size, &bytes)) {
          unsupported = true;
          return std::unexpected(std::string("stopped"));
        }
        const std::int64_t id = sqlite3_column_int64(statement, 0);
        if (newest.wants(added_at, id))
          newest.add({added_at, id,
                      CleanupFile{std::string(path), std::string(name), non_negative(size),
                                  added_at, sqlite3_column_int64(statement, 6)}});
        return {};
      });
  if (unsupported) return std::nullopt;
  if (!done) return std::unexpected(done.error());
  result.total_count = non_negative(count);
  result.total_bytes = non_negative(bytes);
  result.files = newest.take_sorted();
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

db::SqlResult<std::vector<CleanupFile>> fetch_cleanup_rows(db::ConnectionPool& pool,
                                                           std::string_view sql,
                                                           const std::vector<db::SqlValue>& params) {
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
                                                                        std::uint32_t limit) {
  auto scanned = scan_new_files(pool, since, limit);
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
