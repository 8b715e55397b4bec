#include "files/index/full_text_fill.h"

#include <sqlite3.h>

#include <string>

namespace diver::files::index {

namespace {

// The full-text table gathers new terms in memory and writes them out as a segment whenever
// they pass its hash size (1 MiB unless set); after each segment it merges the segments of a
// level once 'automerge' of them (4 unless set) have piled up. For the bulk fill a large buffer
// and no automatic merges write the new rows as a few large segments, once: merging them as
// they came rewrote most of the full-text data again, and the buffer keeps their number below
// what the merges used to leave, so searches look up no more segments than before. A level that
// reaches 'crisismerge' segments (a far larger fill) is still merged. Both settings are set back
// (the stored settings as they were) before the transaction ends; later writes merge the new
// segments a little at a time, as they do with any.
struct FullTextSetting {
  std::string_view key;
  std::int64_t bulk;
  std::int64_t when_unset;
};
constexpr FullTextSetting kBulkFullTextSettings[] = {
    {"hashsize", 32 * 1024 * 1024, 1024 * 1024},
    {"automerge", 0, 4},
};

db::SqlResult<void> write_setting(db::Connection& connection, std::string_view key,
                                  const db::SqlValue& value) {
  auto set = connection.execute("INSERT INTO file_search(file_search, rank) VALUES (?, ?)",
                                {std::string(key), value});
  if (!set) return std::unexpected(set.error());
  return {};
}

// Every row `select` gives on `from`, through `insert` (a placeholder per column) on `to`, each
// value with the type it is stored with.
db::SqlResult<void> copy_rows(db::Connection& from, std::string_view select, db::Connection& to,
                              std::string_view insert) {
  auto read = from.prepare(select);
  if (!read) return std::unexpected(read.error());
  auto write = to.prepare(insert);
  if (!write) return std::unexpected(write.error());
  sqlite3_stmt* source = (*read)->handle();
  sqlite3_stmt* target = (*write)->handle();
  const int columns = sqlite3_column_count(source);
  while (true) {
    auto more = (*read)->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    for (int column = 0; column < columns; ++column) {
      const int code = sqlite3_bind_value(target, column + 1, sqlite3_column_value(source, column));
      if (code != SQLITE_OK) return std::unexpected(to.error_text(code));
    }
    if (auto done = (*write)->step(); !done) return std::unexpected(done.error());
    (*write)->reset();
  }
  (*read)->reset();
  return {};
}

}  // namespace

db::SqlResult<void> BulkFullTextSettings::apply() {
  for (const FullTextSetting& setting : kBulkFullTextSettings) {
    auto statement = connection_.prepare("SELECT v FROM file_search_config WHERE k = ?");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_all({std::string(setting.key)}); !bound)
      return std::unexpected(bound.error());
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    const bool stored = *row;
    std::optional<std::int64_t> before;
    if (stored && (*statement)->column_type(0) == db::ColumnType::Integer)
      before = (*statement)->column_int(0);
    (*statement)->reset();
    if (stored && !before) continue;  // a setting of another kind: left as it is
    if (auto set = write_setting(connection_, setting.key, setting.bulk); !set) return set;
    changed_.push_back({setting.key, setting.when_unset, before});
  }
  return {};
}

db::SqlResult<void> BulkFullTextSettings::restore() {
  std::vector<Changed> changed = std::move(changed_);
  changed_.clear();
  for (const Changed& c : changed) {
    if (auto set = write_setting(connection_, c.key, c.before.value_or(c.when_unset)); !set)
      return set;
    if (c.before) continue;
    // No setting was stored: the table's configuration goes back to having none.
    auto removed =
        connection_.execute("DELETE FROM file_search_config WHERE k = ?", {std::string(c.key)});
    if (!removed) return std::unexpected(removed.error());
  }
  return {};
}

db::SqlResult<bool> full_text_is_empty(db::Connection& connection) {
  // An empty table keeps only its averages (1) and its structure (10) among its data.
  auto statement = connection.prepare(
      "SELECT NOT EXISTS (SELECT 1 FROM file_search_data WHERE id NOT IN (1, 10))\n"
      "AND NOT EXISTS (SELECT 1 FROM file_search_idx)\n"
      "AND NOT EXISTS (SELECT 1 FROM file_search_docsize)");
  if (!statement) return std::unexpected(statement.error());
  auto row = (*statement)->step();
  if (!row) return std::unexpected(row.error());
  const bool empty = *row && (*statement)->column_int(0) == 1;
  (*statement)->reset();
  return empty;
}

db::SqlResult<std::unique_ptr<SideFullTextFill>> SideFullTextFill::start(
    db::Connection& connection, std::vector<FullTextRow> rows) {
  auto schema = connection.prepare(
      "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'file_search'");
  if (!schema) return std::unexpected(schema.error());
  auto found = (*schema)->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string("no full-text table"));
  std::string definition = (*schema)->column_text(0);
  (*schema)->reset();

  // The stored settings, which decide how the entries are written (the version is the table's).
  std::vector<std::pair<std::string, db::SqlValue>> settings;
  auto config = connection.prepare("SELECT k, v FROM file_search_config WHERE k <> 'version'");
  if (!config) return std::unexpected(config.error());
  while (true) {
    auto row = (*config)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    db::SqlValue value;
    switch ((*config)->column_type(1)) {
      case db::ColumnType::Integer: value = (*config)->column_int(1); break;
      case db::ColumnType::Float: value = (*config)->column_double(1); break;
      case db::ColumnType::Text: value = (*config)->column_text(1); break;
      case db::ColumnType::Blob:
      case db::ColumnType::Null:
        return std::unexpected(std::string("a full-text setting of another kind"));
    }
    settings.emplace_back((*config)->column_text(0), std::move(value));
  }
  (*config)->reset();

  // An empty name: a private temporary database, deleted when closed (also after a crash).
  auto side = db::Connection::open("", db::Connection::OpenMode::Create);
  if (!side) return std::unexpected(side.error());
  std::unique_ptr<SideFullTextFill> fill(new SideFullTextFill());
  fill->rows_ = std::move(rows);
  fill->side_ = std::move(*side);
  fill->thread_ = std::jthread([fill = fill.get(), definition = std::move(definition),
                                settings = std::move(settings)] {
    fill->built_ = fill->build(definition, settings);
  });
  return fill;
}

SideFullTextFill::~SideFullTextFill() { stop_ = true; }

db::SqlResult<void> SideFullTextFill::build(
    const std::string& definition,
    const std::vector<std::pair<std::string, db::SqlValue>>& settings) {
  db::Connection& side = *side_;
  // Nothing of it is needed after a crash. Pages as large as the index's own spare page writes.
  if (auto set = side.execute_batch(
          "PRAGMA page_size = 16384; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
      !set)
    return set;
  if (auto created = side.execute_batch(definition); !created) return created;
  for (const auto& [key, value] : settings)
    if (auto set = write_setting(side, key, value); !set) return set;
  for (const FullTextSetting& setting : kBulkFullTextSettings)
    if (auto set = write_setting(side, setting.key, setting.bulk); !set) return set;
  if (auto begun = side.execute_batch("BEGIN"); !begun) return begun;
  auto statement = side.prepare("INSERT INTO file_search(rowid, name, path) VALUES (?, ?, ?)");
  if (!statement) return std::unexpected(statement.error());
  db::Statement& s = **statement;
  for (const FullTextRow& row : rows_) {
    if (stop_) return std::unexpected(std::string("stopped"));
    for (auto bound : {s.bind_int(1, row.id), s.bind_text(2, row.name), s.bind_text(3, row.path)})
      if (!bound) return std::unexpected(bound.error());
    if (auto done = s.step(); !done) return std::unexpected(done.error());
    s.reset();
  }
  return side.execute_batch("COMMIT");
}

db::SqlResult<void> SideFullTextFill::wait() {
  if (thread_.joinable()) thread_.join();
  if (!built_) return std::unexpected(std::string("the build did not run"));
  return *built_;
}

db::SqlResult<void> SideFullTextFill::copy_into(db::Connection& connection) {
  // Clears what the table keeps in memory of its (empty) contents, so it reads the copied ones.
  if (auto cleared =
          connection.execute("INSERT INTO file_search(file_search) VALUES ('delete-all')");
      !cleared)
    return std::unexpected(cleared.error());
  db::Connection& side = *side_;
  for (auto [select, insert] :
       {std::pair{"SELECT id, block FROM file_search_data",
                  "INSERT OR REPLACE INTO file_search_data (id, block) VALUES (?, ?)"},
        std::pair{"SELECT segid, term, pgno FROM file_search_idx",
                  "INSERT INTO file_search_idx (segid, term, pgno) VALUES (?, ?, ?)"},
        std::pair{"SELECT id, sz FROM file_search_docsize",
                  "INSERT INTO file_search_docsize (id, sz) VALUES (?, ?)"}}) {
    if (auto copied = copy_rows(side, select, connection, insert); !copied) return copied;
  }
  rows_.clear();
  side_.reset();
  return {};
}

}  // namespace diver::files::index
