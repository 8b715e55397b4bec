#include "files/index/root_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "files/common/text.h"
#include "files/db/cache_size.h"
#include "files/db/file_rows.h"
#include "files/index/file_system.h"
#include "files/index/full_text_fill.h"
#include "files/index/log_targets.h"
#include "files/index/path_key.h"
#include "logging/log.h"
#include "shell/runtime.h"

namespace diver::files::index {

namespace {

using watcher::is_excluded_index_path;

// From this many new rows on, the full-text entries are added in one pass after the inserts
// rather than row by row by the insert trigger.
constexpr std::size_t kBulkInsertRows = 256;
// From this many new rows on, the side build of their full-text entries runs in four parts at
// once: in one it takes about twice as long as the inserts and their indexes together, and the
// parts' segments are put together as they are.
constexpr std::size_t kFullTextPartsFrom = 4096;
constexpr std::size_t kFullTextParts = 4;
// Page cache of the scan's connection while it upserts changed rows (KiB; the default is 2 MiB):
// the table, its seven indexes and the full-text segments of a large root do not fit the default.
constexpr std::int64_t kScanCacheKib = 64 * 1024;
// Page cache while the bulk of new rows goes in, its indexes are built and its full-text entries
// copied in (KiB). Small on purpose: measured, the large one made the inserts and the index
// builds slower (every page it holds is fresh memory, and an index build sorts runs as large as
// the cache) and took 60 MiB more at the peak.
constexpr std::int64_t kBulkCacheKib = 4 * 1024;

// Rows read, inserted or written between two looks at the stop: a few milliseconds of work.
constexpr std::size_t kRowsBetweenStops = 2048;

std::unexpected<std::string> scan_stopped() { return std::unexpected(std::string(kScanStopped)); }

constexpr std::string_view kRowsAtOrBelow =
    "SELECT id, path, name, size, last_modified, is_directory, added_at FROM files\n"
    "WHERE path = ? OR (path >= ? AND path < ?)";
// The same rows read in table order: quicker than through the path index when the root holds
// a large part of the table.
constexpr std::string_view kRowsAtOrBelowByScan =
    "SELECT id, path, name, size, last_modified, is_directory, added_at FROM files NOT INDEXED\n"
    "WHERE path = ? OR (path >= ? AND path < ?)";

// The same rows within one range of ids, for one of several readers.
constexpr std::string_view kRowsInIdRange =
    "SELECT id, path, name, size, last_modified, is_directory, added_at FROM files NOT INDEXED\n"
    "WHERE id BETWEEN ? AND ? AND (path = ? OR (path >= ? AND path < ?))";
constexpr std::string_view kIdOfPath = "SELECT id FROM files WHERE path = ?";
// Rows are read on up to this many connections, each taking a range of at least this many ids:
// for fewer rows another connection costs more than it saves.
constexpr std::int64_t kMostReaders = 4;
constexpr std::int64_t kIdsPerReader = 4096;
// Page cache of a further reader's connection while it reads (KiB).
constexpr std::int64_t kReaderCacheKib = 100;

// Rows known to be new (the scan holds the write lock and has read every row below the root),
// with the id the upsert would have given them.
constexpr std::string_view kInsertNew =
    "INSERT INTO files (id, path, name, size, last_modified, is_directory, added_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// Every upsert takes the next id of the table's sequence, also when it meets an existing row and
// inserts nothing: the k-th entry of a walk takes (or uses up) the k-th id after this one.
constexpr std::string_view kLastId =
    "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'files'), 0),\n"
    "coalesce((SELECT max(id) FROM files), 0))";

// What the insert trigger would have added, for the rows inserted with triggers off.
constexpr std::string_view kAddFullText =
    "INSERT INTO file_search(rowid, name, path)\n"
    "SELECT id, name, path FROM files WHERE id BETWEEN ? AND ?";

std::optional<std::int64_t> integer_column(const db::Statement& row, int column) {
  if (row.column_type(column) != db::ColumnType::Integer) return std::nullopt;
  return row.column_int(column);
}

// True when the plain upsert of `entry` would leave the stored row (columns 2 to 6 of the row
// statement) as it is. A stored value of another type than the scan writes counts as different,
// and the upsert decides.
bool unchanged(const db::Statement& row, const WalkedEntry& entry) {
  return row.column_type(2) == db::ColumnType::Text && row.column_view(2) == entry.name &&
         integer_column(row, 3) == entry.size && integer_column(row, 4) == entry.last_modified &&
         integer_column(row, 5) == std::int64_t{entry.is_directory ? 1 : 0} &&
         integer_column(row, 6) == entry.added_at;
}

// The byte-wise bound just above every text that starts with `prefix` (which ends in "/").
std::string prefix_end(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

enum class RowOrder { ByPath, ByTable };

// What the stored rows at and below the root say about the walked entries.
enum class Stored : std::uint8_t { None, Equal, Different };

// The walked entries by path. Rows read in table order mostly come in the walk order of the
// scan that wrote them, so each is first tried against the entry after the last one its reader
// found; the table of all paths is built only when that fails. While a path may be walked
// twice, the table alone answers once built: only the entries found before it are sure to be
// the first of their paths.
class EntryFinder {
 public:
  EntryFinder(const WalkedEntries& entries, bool unique_paths)
      : entries_(entries), unique_(unique_paths) {}

  // Where one reader of rows is in the walk.
  struct Cursor {
    std::size_t next = 0;
  };

  // Safe on several threads at once, each with its own cursor, when paths are unique.
  std::optional<std::size_t> find(Cursor& cursor, std::string_view path) {
    if ((unique_ || !built_) && cursor.next < entries_.size() && entries_[cursor.next].path == path)
      return cursor.next++;
    auto found = lookup(path);
    if (found) cursor.next = *found + 1;
    return found;
  }

  // The first entry with this path (which an entry has).
  std::size_t first_of(std::string_view path) { return *lookup(path); }

  bool unique_paths() const { return unique_; }

 private:
  // Open addressing over entry numbers plus one (0 is a free slot), the first entry of each
  // path only: no allocation per entry.
  std::optional<std::size_t> lookup(std::string_view path) {
    std::call_once(build_once_, [this] { build(); });
    for (std::size_t at = std::hash<std::string_view>{}(path)&mask_; slots_[at] != 0;
         at = (at + 1) & mask_) {
      if (entries_[slots_[at] - 1].path == path) return slots_[at] - 1;
    }
    return std::nullopt;
  }

  void build() {
    std::size_t size = 16;
    while (size < entries_.size() * 2) size <<= 1;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      std::size_t at = std::hash<std::string_view>{}(entries_[k].path) & mask_;
      while (slots_[at] != 0 && entries_[slots_[at] - 1].path != entries_[k].path)
        at = (at + 1) & mask_;
      if (slots_[at] == 0) slots_[at] = k + 1;
    }
    built_ = true;  // read only while paths may repeat, when one reader alone asks
  }

  const WalkedEntries& entries_;
  const bool unique_;
  std::once_flag build_once_;
  bool built_ = false;
  std::vector<std::size_t> slots_;
  std::size_t mask_ = 0;
};

struct UnwalkedRow {
  std::int64_t id;
  std::string path;
};

// One reader's share of the rows: `rows` bound and ready to step.
struct RowsToCompare {
  db::Statement& rows;
  EntryFinder::Cursor cursor;
  // The row id of the walk's first entry: the scan that wrote the rows gave the k-th entry the
  // k-th id after it, so a reader that starts in the middle guesses its first entry from it.
  std::optional<std::int64_t> first_id;
};

db::SqlResult<std::vector<UnwalkedRow>> compare_part(RowsToCompare part,
                                                     const WalkedEntries& entries,
                                                     EntryFinder& finder,
                                                     std::vector<Stored>& stored,
                                                     const std::stop_token& stop) {
  db::Statement& s = part.rows;
  std::vector<UnwalkedRow> unwalked;
  for (std::size_t read = 1;; ++read) {
    if (read % kRowsBetweenStops == 0 && stop.stop_requested()) {
      s.reset();
      return scan_stopped();
    }
    auto more = s.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (part.first_id) {
      part.cursor.next =
          static_cast<std::size_t>(std::max<std::int64_t>(0, s.column_int(0) - *part.first_id));
      part.first_id.reset();
    }
    const std::string_view path = s.column_view(1);
    if (auto found = finder.find(part.cursor, path))
      stored[*found] = unchanged(s, entries[*found]) ? Stored::Equal : Stored::Different;
    else
      unwalked.push_back({s.column_int(0), std::string(path)});
  }
  s.reset();
  return unwalked;
}

// Reads the rows at and below the root once, comparing each with the entry of its exact path
// (`stored[k]` for entry k) and keeping the rows that no entry has. Many rows in table order
// are read in id ranges on further connections at once: the scan holds the write lock and has
// written nothing yet, so every connection sees the rows it would.
db::SqlResult<std::vector<UnwalkedRow>> compare_rows(
    db::ConnectionPool& pool, db::Connection& connection, const std::string& trimmed,
    RowOrder order, std::int64_t last_id, const WalkedEntries& entries, EntryFinder& finder,
    std::vector<Stored>& stored, const std::stop_token& stop) {
  const std::string prefix = trimmed + "/";
  const std::vector<db::SqlValue> below = {trimmed, prefix, prefix_end(prefix)};
  std::vector<db::PooledConnection> more;
  if (order == RowOrder::ByTable && finder.unique_paths() && !entries.empty()) {
    const std::int64_t wanted = std::min<std::int64_t>(kMostReaders, last_id / kIdsPerReader) - 1;
    while (static_cast<std::int64_t>(more.size()) < wanted) {
      auto taken = pool.try_acquire();
      if (!taken) {
        log::warn(kCommandsTarget, "scan reads the stored rows on fewer connections: {}",
                  taken.error());
        break;
      }
      if (!*taken) break;
      more.push_back(std::move(**taken));
    }
  }
  if (more.empty()) {
    auto statement =
        connection.prepare(order == RowOrder::ByTable ? kRowsAtOrBelowByScan : kRowsAtOrBelow);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_all(below); !bound) return std::unexpected(bound.error());
    return compare_part({**statement, {}, std::nullopt}, entries, finder, stored, stop);
  }

  std::int64_t first_id = 0;
  {
    auto statement = connection.prepare(kIdOfPath);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_text(1, entries[0].path); !bound)
      return std::unexpected(bound.error());
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (*row) first_id = (*statement)->column_int(0);
    (*statement)->reset();
  }
  const std::size_t readers = more.size() + 1;
  const auto readers_count = static_cast<std::int64_t>(readers);
  std::vector<db::Connection*> connections{&connection};
  for (auto& pooled : more) connections.push_back(&*pooled);
  std::vector<db::SqlResult<std::vector<UnwalkedRow>>> parts(readers);
  auto read = [&](std::size_t r) {
    auto statement = connections[r]->prepare(kRowsInIdRange);
    if (!statement) {
      parts[r] = std::unexpected(statement.error());
      return;
    }
    // The first and last ranges are open, so that a row with an id of its own choosing (below
    // 1, say) is read all the same.
    const std::int64_t step = last_id / readers_count;
    const std::int64_t from =
        r == 0 ? std::numeric_limits<std::int64_t>::min() : step * static_cast<std::int64_t>(r) + 1;
    const std::int64_t to = r + 1 == readers ? std::numeric_limits<std::int64_t>::max()
                                             : step * static_cast<std::int64_t>(r + 1);
    std::vector<db::SqlValue> values = {from, to};
    values.insert(values.end(), below.begin(), below.end());
    if (auto bound = (*statement)->bind_all(values); !bound) {
      parts[r] = std::unexpected(bound.error());
      return;
    }
    std::optional<std::int64_t> guess;
    if (r > 0 && first_id > 0) guess = first_id;
    // A further reader passes over its range once: a few pages of cache do, and every page
    // more is an allocation that, on a thread of its own, also grows that thread's heap.
    std::optional<db::CacheSize> cache;
    if (r > 0) cache.emplace(*connections[r], kReaderCacheKib);
    parts[r] = compare_part({**statement, {}, guess}, entries, finder, stored, stop);
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t r = 1; r < readers; ++r) threads.emplace_back(read, r);
    read(0);
  }
  std::vector<UnwalkedRow> unwalked;
  for (auto& part : parts) {
    if (!part) return std::unexpected(part.error());
    std::move(part->begin(), part->end(), std::back_inserter(unwalked));
  }
  return unwalked;
}

struct NewRow {
  std::int64_t id;
  const WalkedEntry* entry;
};

// Into an empty full-text table the entries are built beside the inserts, on threads of their
// own: tokenizing the texts costs more than inserting the rows and building their indexes. None
// when the table holds entries already or the build cannot start (the fill then runs in place,
// after the rows).
std::unique_ptr<SideFullTextFill> start_side_fill(db::Connection& connection,
                                                  std::span<const db::FileRowValues> rows) {
  auto empty = full_text_is_empty(connection);
  if (!empty) {
    log::warn(kCommandsTarget, "scan fills the search index after its rows: {}", empty.error());
    return nullptr;
  }
  if (!*empty) return nullptr;
  auto started = SideFullTextFill::start(connection, rows,
                                         rows.size() >= kFullTextPartsFrom ? kFullTextParts : 1);
  if (!started) {
    log::warn(kCommandsTarget, "scan fills the search index after its rows: {}", started.error());
    return nullptr;
  }
  return std::move(*started);
}

// Into an empty table the rows go in without the indexes of its own definition, which are
// created again afterwards, from the same text: one sort per index instead of an insert per row
// and index at a random place (the UNIQUE path stays, so a path twice fails as before). Inside
// the scan's transaction, a failure brings them back with the rollback.
class IndexesAfterInsert {
 public:
  explicit IndexesAfterInsert(db::Connection& connection) : connection_(connection) {}

  db::SqlResult<void> drop() {
    auto empty = connection_.prepare("SELECT NOT EXISTS (SELECT 1 FROM files)");
    if (!empty) return std::unexpected(empty.error());
    auto row = (*empty)->step();
    if (!row) return std::unexpected(row.error());
    empty_ = *row && (*empty)->column_int(0) == 1;
    (*empty)->reset();
    if (!empty_) return {};
    // A partial index stays: it takes only the rows with a source id, which a scan never writes,
    // so keeping it costs nothing while building it again would read the whole table.
    auto listed = connection_.prepare(
        "SELECT s.name, s.sql FROM sqlite_schema AS s\n"
        "JOIN pragma_index_list('files') AS l ON l.name = s.name\n"
        "WHERE s.type = 'index' AND s.tbl_name = 'files' AND s.sql IS NOT NULL AND l.partial = 0");
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::string> names;
    while (true) {
      auto listed_row = (*listed)->step();
      if (!listed_row) return std::unexpected(listed_row.error());
      if (!*listed_row) break;
      names.push_back((*listed)->column_text(0));
      definitions_.push_back((*listed)->column_text(1));
    }
    (*listed)->reset();
    for (const std::string& name : names)
      if (auto dropped = connection_.execute_batch("DROP INDEX " + db::double_quoted(name));
          !dropped)
        return dropped;
    return {};
  }

  // Whether the table held no row before the inserts.
  bool into_empty_table() const { return empty_; }

  db::SqlResult<void> create() {
    for (const std::string& definition : definitions_)
      if (auto created = connection_.execute_batch(definition); !created) return created;
    return {};
  }

 private:
  db::Connection& connection_;
  bool empty_ = false;
  std::vector<std::string> definitions_;
};

db::SqlResult<void> insert_new(db::Connection& connection, const std::vector<NewRow>& rows,
                               const std::stop_token& stop) {
  if (rows.empty()) return {};
  auto insert = [&]() -> db::SqlResult<void> {
    auto statement = connection.prepare(kInsertNew);
    if (!statement) return std::unexpected(statement.error());
    db::Statement& s = **statement;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (k % kRowsBetweenStops == kRowsBetweenStops - 1 && stop.stop_requested())
        return scan_stopped();
      const NewRow& row = rows[k];
      const WalkedEntry& c = *row.entry;
      // The walk's texts stay put until the scan ends: bound without a copy.
      for (auto bound :
           {s.bind_int(1, row.id), s.bind_text_in_place(2, c.path), s.bind_text_in_place(3, c.name),
            s.bind_int(4, c.size), s.bind_int(5, c.last_modified),
            s.bind_int(6, c.is_directory ? 1 : 0), s.bind_int(7, c.added_at)}) {
        if (!bound) return std::unexpected(bound.error());
      }
      if (auto done = s.step(); !done) return std::unexpected(done.error());
      s.reset();
    }
    return {};
  };
  if (rows.size() < kBulkInsertRows) return insert();
  // What the inserts and the full-text build read; outlives both.
  std::vector<db::FileRowValues> values;
  values.reserve(rows.size());
  for (const NewRow& row : rows) {
    const WalkedEntry& c = *row.entry;
    values.push_back({row.id, c.path, c.name, c.size, c.last_modified, c.is_directory, c.added_at});
  }
  db::CacheSize cache(connection, kBulkCacheKib);
  BulkFullTextSettings settings(connection);
  // Only quicker, so the fill goes on without them (what was set is still set back).
  auto applied = settings.apply();
  if (!applied)
    log::warn(kCommandsTarget, "scan fills the search index with its usual settings: {}",
              applied.error());
  // Setting the settings back afterwards also stamps copied entries with this table's settings
  // version (so every connection reads its settings again): a side fill only with them set.
  std::unique_ptr<SideFullTextFill> side;
  if (applied && settings.changed_any()) side = start_side_fill(connection, values);
  IndexesAfterInsert indexes(connection);
  if (auto dropped = indexes.drop(); !dropped) return dropped;
  {
    db::TriggersOff triggers(connection);
    if (auto off = triggers.start(); !off) return off;
    if (indexes.into_empty_table()) {
      // Into an empty table in one statement. Into a filled one row by row: one statement would
      // first copy every page of the table and its indexes that it changes aside (to undo them
      // should a later row fail).
      if (auto inserted = db::insert_file_rows(connection, values); !inserted) return inserted;
    } else if (auto inserted = insert(); !inserted) {
      return inserted;
    }
  }
  if (stop.stop_requested()) return scan_stopped();
  if (auto created = indexes.create(); !created) return created;
  // Stopped, the side build ends with its fill, which stops it between two rows.
  if (stop.stop_requested()) return scan_stopped();
  if (side) {
    if (auto built = side->wait(); !built) {
      log::warn(kCommandsTarget, "scan fills the search index after its rows: {}", built.error());
      side.reset();
    } else if (auto copied = side->copy_into(connection); !copied) {
      return copied;
    }
  }
  // Every existing row has a smaller id: the new rows are exactly this range.
  if (!side) {
    if (auto added = connection.execute(kAddFullText, {rows.front().id, rows.back().id}); !added)
      return std::unexpected(added.error());
  }
  return settings.restore();
}

db::SqlResult<std::int64_t> single_integer(db::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = (*statement)->step();
  if (!row) return std::unexpected(row.error());
  std::int64_t id = *row ? (*statement)->column_int(0) : 0;
  (*statement)->reset();
  return id;
}

// Leaves the table's sequence where one upsert per entry would have left it.
db::SqlResult<void> use_up_ids(db::Connection& connection, std::int64_t last) {
  auto updated =
      connection.execute("UPDATE sqlite_sequence SET seq = ? WHERE name = 'files'", {last});
  if (!updated) return std::unexpected(updated.error());
  if (*updated == 0) {
    auto inserted =
        connection.execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('files', ?)", {last});
    if (!inserted) return std::unexpected(inserted.error());
  }
  return {};
}

// Where the pending moves take `path`, one after another.
std::string moved_path(std::string path, const std::vector<PendingMove>& moves) {
  for (const PendingMove& move : moves) {
    if (path == move.from)
      path = move.to;
    else if (path.size() > move.from.size() && path.starts_with(move.from) &&
             path[move.from.size()] == '/')
      path = move.to + path.substr(move.from.size());
  }
  return path;
}

// The rows the pending moves will carry elsewhere, and the paths they will have then.
struct MovingRows {
  std::unordered_set<std::int64_t> ids;
  std::unordered_set<std::string> targets;
};

db::SqlResult<MovingRows> rows_to_be_moved(db::Connection& connection,
                                           const std::vector<PendingMove>& moves) {
  MovingRows moving;
  if (moves.empty()) return moving;
  auto statement = connection.prepare(kRowsAtOrBelow);
  if (!statement) return std::unexpected(statement.error());
  db::Statement& s = **statement;
  for (const PendingMove& move : moves) {
    if (move.from.empty() || move.from == move.to) continue;
    const std::string below = move.from + "/";
    if (auto bound = s.bind_all({move.from, below, prefix_end(below)}); !bound)
      return std::unexpected(bound.error());
    while (true) {
      auto row = s.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      const std::int64_t id = s.column_int(0);
      if (moving.ids.contains(id)) continue;
      std::string path = s.column_text(1);
      std::string to = moved_path(path, moves);
      if (to == path) continue;
      moving.ids.insert(id);
      moving.targets.insert(std::move(to));
    }
    s.reset();
  }
  return moving;
}

}  // namespace

db::SqlResult<void> delete_rows_by_id(db::Connection& connection,
                                      const std::vector<std::int64_t>& ids) {
  constexpr std::size_t kChunk = 400;
  for (std::size_t start = 0; start < ids.size(); start += kChunk) {
    std::string list;
    for (std::size_t i = start; i < std::min(ids.size(), start + kChunk); ++i) {
      if (!list.empty()) list += ',';
      list += std::to_string(ids[i]);
    }
    for (const std::string& sql :
         {fmt::format("DELETE FROM {} WHERE file_id IN ({})", "file_tags", list),
          fmt::format("DELETE FROM {} WHERE file_id IN ({})", "file_projects", list),
          fmt::format("DELETE FROM files WHERE id IN ({})", list)}) {
      if (auto done = connection.execute_batch(sql); !done) return done;
    }
  }
  return {};
}

std::expected<ScanCounts, std::string> sync_index_root(db::ConnectionPool& pool,
                                                       const std::string& given_root,
                                                       const ScanOptions& options) {
  // "/x/Data/" and "/x/Data" are one folder: walked under one text, it gets one row.
  const std::string root = normalize_root_path(given_root);
  const std::stop_token stop =
      options.stop.stop_possible() ? options.stop : shell::current_stop_token();
  WalkResult walk = walk_index_root(root, stop);
  if (walk.stopped || stop.stop_requested()) return scan_stopped();
  // A rename during the walk shows the new name, or both, or neither: the walk alone cannot
  // tell a moved row from a gone one and a new one.
  std::vector<PendingMove> moves;
  if (options.pending_moves) moves = options.pending_moves();

  // From here on a stop returns before the commit: the transaction goes, and with it every row
  // the scan wrote so far.
  auto transaction = db::Transaction::begin(pool);
  if (!transaction) return std::unexpected(transaction.error());
  db::Connection& connection = transaction->connection();
  auto moving = rows_to_be_moved(connection, moves);
  if (!moving) return std::unexpected(moving.error());

  // Paths are case-sensitive here, so rows at and below the root are matched exactly.
  std::string trimmed = root == "/" ? std::string() : root;
  auto rows_in_table = single_integer(connection, "SELECT max(id) FROM files");
  if (!rows_in_table) return std::unexpected(rows_in_table.error());
  const auto walked = static_cast<std::int64_t>(walk.entries.size());
  EntryFinder finder(walk.entries, walk.unique_paths);
  std::vector<Stored> stored(walk.entries.size(), Stored::None);
  auto unwalked = compare_rows(pool, connection, trimmed,
                               walked * 4 >= *rows_in_table ? RowOrder::ByTable : RowOrder::ByPath,
                               *rows_in_table, walk.entries, finder, stored, stop);
  if (!unwalked) return std::unexpected(unwalked.error());

  // Rows the walk did not meet by their exact path may still be seen under their key.
  std::vector<std::int64_t> stale;
  std::optional<std::unordered_set<std::string>> seen_keys;
  for (std::size_t k = 0; k < unwalked->size(); ++k) {
    if (!walk.complete) break;
    if (k % kRowsBetweenStops == kRowsBetweenStops - 1 && stop.stop_requested())
      return scan_stopped();
    const UnwalkedRow& row = (*unwalked)[k];
    if (moving->ids.contains(row.id)) continue;  // the rename writes it
    // A second text of a walked folder ("/x/Data/" beside "/x/Data"), written before roots
    // were normalised: the folder has its row under the walked text, this one only doubles it.
    if (row.path != normalize_root_path(row.path)) {
      stale.push_back(row.id);
      continue;
    }
    if (!seen_keys) {
      seen_keys.emplace();
      seen_keys->reserve(walk.entries.size() * 2);
      for (const WalkedEntry& entry : walk.entries)
        seen_keys->insert(normalize_path_key(entry.path));
    }
    if (seen_keys->contains(normalize_path_key(row.path))) continue;
    // The walk is over before the rows are read: a path the watcher wrote or moved in the
    // meantime exists now and is no stale row.
    auto now = file_system().metadata(row.path, FollowLinks::No);
    if (now && (now->kind == FileKind::File || now->kind == FileKind::Directory) &&
        !is_excluded_index_path(row.path) && is_valid_utf8(row.path))
      continue;
    stale.push_back(row.id);
  }

  // Entries in walk order: new ones are inserted with the ids the upserts would have given
  // them, changed ones go through the upsert, equal ones need no statement.
  auto before = single_integer(connection, kLastId);
  if (!before) return std::unexpected(before.error());
  std::vector<NewRow> fresh;
  std::vector<const WalkedEntry*> changed;
  for (std::size_t k = 0; k < walk.entries.size(); ++k) {
    const WalkedEntry& entry = walk.entries[k];
    // A new path that a pending rename fills with its moved row.
    if (stored[k] == Stored::None && !moving->targets.empty() &&
        moving->targets.contains(std::string(entry.path)))
      continue;
    if (stored[k] == Stored::Different) {
      changed.push_back(&entry);
    } else if (stored[k] == Stored::None) {
      // With unique paths every entry is the first of its own: no table of paths to build.
      if (finder.unique_paths() || finder.first_of(entry.path) == k)
        fresh.push_back({*before + 1 + static_cast<std::int64_t>(k), &entry});
      else
        changed.push_back(&entry);  // the same path twice in one walk
    }
  }
  // Only for writing: reading the rows needs no more than the default, and a cache that keeps
  // every page read costs an allocation per page.
  std::optional<db::CacheSize> cache;
  if (!fresh.empty() || !changed.empty()) cache.emplace(connection, kScanCacheKib);
  if (stop.stop_requested()) return scan_stopped();
  if (auto inserted = insert_new(connection, fresh, stop); !inserted)
    return std::unexpected(inserted.error());
  for (std::size_t k = 0; k < changed.size(); ++k) {
    if (k % kRowsBetweenStops == kRowsBetweenStops - 1 && stop.stop_requested())
      return scan_stopped();
    if (auto written = watcher::upsert_plain(connection, changed[k]->columns()); !written)
      return std::unexpected(written.error());
  }
  if (!walk.entries.empty()) {
    auto used = use_up_ids(connection, *before + static_cast<std::int64_t>(walk.entries.size()));
    if (!used) return std::unexpected(used.error());
  }
  if (stop.stop_requested()) return scan_stopped();
  if (auto removed = delete_rows_by_id(connection, stale); !removed)
    return std::unexpected(removed.error());
  if (stop.stop_requested()) return scan_stopped();
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());

  log::info(kCommandsTarget,
            "scan synchronized {} entries and removed {} stale entries below {}; traversal "
            "errors: {}",
            walk.entries.size(), stale.size(), given_root, walk.errors);
  return ScanCounts{walk.entries.size(), stale.size()};
}

}  // namespace diver::files::index
