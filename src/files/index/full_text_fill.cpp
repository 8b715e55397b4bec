#include "files/index/full_text_fill.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "files/index/full_text_segments.h"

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
db::SqlResult<void> copy_rows(db::Connection& from, std::string_view select,
                              const std::vector<db::SqlValue>& parameters, db::Connection& to,
                              std::string_view insert) {
  auto read = from.prepare(select);
  if (!read) return std::unexpected(read.error());
  if (auto bound = (*read)->bind_all(parameters); !bound) return std::unexpected(bound.error());
  auto write = to.prepare(insert);
  if (!write) return std::unexpected(write.error());
  sqlite3_stmt* source = (*read)->handle();
  sqlite3_stmt* target = (*write)->handle();
  const int columns = sqlite3_column_count(source);
  while (true) {
    auto more = (*read)->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // A block is bound where the source row holds it, which stays until the next step; an empty
    // one goes through the copy, which keeps it a blob.
    for (int column = 0; column < columns; ++column) {
      // Asked only of a blob: asking a number for its bytes would turn it into text.
      const bool block = sqlite3_column_type(source, column) == SQLITE_BLOB;
      const void* bytes = block ? sqlite3_column_blob(source, column) : nullptr;
      const int code =
          bytes != nullptr
              ? sqlite3_bind_blob64(
                    target, column + 1, bytes,
                    static_cast<sqlite3_uint64>(sqlite3_column_bytes(source, column)),
                    SQLITE_STATIC)
              : sqlite3_bind_value(target, column + 1, sqlite3_column_value(source, column));
      if (code != SQLITE_OK) return std::unexpected(to.error_text(code));
    }
    if (auto done = (*write)->step(); !done) return std::unexpected(done.error());
    (*write)->reset();
  }
  (*read)->reset();
  return {};
}

// One data row's block, as stored.
db::SqlResult<std::vector<unsigned char>> read_block(db::Connection& connection, std::int64_t id) {
  auto read = connection.prepare("SELECT block FROM file_search_data WHERE id = ?");
  if (!read) return std::unexpected(read.error());
  db::Statement& s = **read;
  if (auto bound = s.bind_all({id}); !bound) return std::unexpected(bound.error());
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  std::vector<unsigned char> block;
  const bool blob = *row && s.column_type(0) == db::ColumnType::Blob;
  if (blob) {
    const auto bytes = s.column_blob(0);
    block.assign(bytes.begin(), bytes.end());
  }
  s.reset();
  if (!blob) return std::unexpected(std::string("a full-text record is missing"));
  return block;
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
    db::Connection& connection, std::span<const db::FileRowValues> rows, std::size_t parts) {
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
      case db::ColumnType::Integer:
        value = (*config)->column_int(1);
        break;
      case db::ColumnType::Float:
        value = (*config)->column_double(1);
        break;
      case db::ColumnType::Text:
        value = (*config)->column_text(1);
        break;
      case db::ColumnType::Blob:
      case db::ColumnType::Null:
        return std::unexpected(std::string("a full-text setting of another kind"));
    }
    settings.emplace_back((*config)->column_text(0), std::move(value));
  }
  (*config)->reset();

  std::unique_ptr<SideFullTextFill> fill(new SideFullTextFill());
  parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(rows.size(), 1));
  for (std::size_t k = 0; k < parts; ++k) {
    // An empty name: a private temporary database, deleted when closed (also after a crash).
    auto side = db::Connection::open("", db::Connection::OpenMode::Create);
    if (!side) return std::unexpected(side.error());
    auto& part = *fill->parts_.emplace_back(std::make_unique<Part>());
    part.side = std::move(*side);
    const std::size_t begin = rows.size() * k / parts, end = rows.size() * (k + 1) / parts;
    part.rows = rows.subspan(begin, end - begin);
  }
  for (auto& part : fill->parts_)
    part->thread = std::jthread([fill = fill.get(), part = part.get(), definition, settings] {
      part->built = fill->build(*part, definition, settings);
    });
  return fill;
}

SideFullTextFill::~SideFullTextFill() { stop_ = true; }

db::SqlResult<void> SideFullTextFill::build(
    Part& part, const std::string& definition,
    const std::vector<std::pair<std::string, db::SqlValue>>& settings) {
  db::Connection& side = *part.side;
  // Nothing of it is needed after a crash. Pages as large as the index's own spare page writes.
  if (auto set = side.execute_batch(
          "PRAGMA page_size = 16384; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
      !set)
    return set;
  if (auto created = side.execute_batch(definition); !created) return created;
  for (const auto& [key, value] : settings)
    if (auto set = write_setting(side, key, value); !set) return set;
  // Parts built at once share the buffer memory of one.
  for (const FullTextSetting& setting : kBulkFullTextSettings) {
    const std::int64_t value = setting.key == "hashsize"
                                   ? setting.bulk / static_cast<std::int64_t>(parts_.size())
                                   : setting.bulk;
    if (auto set = write_setting(side, setting.key, value); !set) return set;
  }
  if (auto begun = side.execute_batch("BEGIN"); !begun) return begun;
  auto statement = side.prepare("INSERT INTO file_search(rowid, name, path) VALUES (?, ?, ?)");
  if (!statement) return std::unexpected(statement.error());
  db::Statement& s = **statement;
  for (const db::FileRowValues& row : part.rows) {
    if (stop_) return std::unexpected(std::string("stopped"));
    for (auto bound : {s.bind_int(1, row.id), s.bind_text(2, row.name), s.bind_text(3, row.path)})
      if (!bound) return std::unexpected(bound.error());
    if (auto done = s.step(); !done) return std::unexpected(done.error());
    s.reset();
  }
  return side.execute_batch("COMMIT");
}

db::SqlResult<void> SideFullTextFill::wait() {
  for (auto& part : parts_)
    if (part->thread.joinable()) part->thread.join();
  for (auto& part : parts_) {
    if (!part->built) return std::unexpected(std::string("the build did not run"));
    if (!*part->built) return *part->built;
  }
  if (parts_.size() > 1) return merge_records();
  return {};
}

db::SqlResult<void> SideFullTextFill::merge_records() {
  std::vector<FullTextStructure> structures;
  std::vector<std::vector<unsigned char>> averages;
  for (auto& part : parts_) {
    db::Connection& side = *part->side;
    // Below the segments' rows only the two records are expected; anything else is a layout
    // these parts cannot be put together in.
    auto others =
        side.prepare("SELECT count(*) FROM file_search_data WHERE id < ? AND id NOT IN (?, ?)");
    if (!others) return std::unexpected(others.error());
    if (auto bound = (*others)->bind_all({kFirstSegmentRow, kAveragesRow, kStructureRow}); !bound)
      return std::unexpected(bound.error());
    auto row = (*others)->step();
    if (!row) return std::unexpected(row.error());
    const bool plain = *row && (*others)->column_int(0) == 0;
    (*others)->reset();
    auto structure = read_block(side, kStructureRow);
    if (!structure) return std::unexpected(structure.error());
    auto decoded = decode_structure(*structure);
    if (!plain || !decoded) return std::unexpected(std::string("an unknown full-text layout"));
    structures.push_back(std::move(*decoded));
    auto average = read_block(side, kAveragesRow);
    if (!average) return std::unexpected(average.error());
    averages.push_back(std::move(*average));
  }
  auto summed = merge_averages(averages);
  if (!summed) return std::unexpected(std::string("an unknown full-text layout"));
  averages_ = std::move(*summed);
  structure_ = encode_structure(merge_structures(structures, offsets_));
  return {};
}

db::SqlResult<void> SideFullTextFill::copy_into(db::Connection& connection) {
  // Clears what the table keeps in memory of its (empty) contents, so it reads the copied ones.
  if (auto cleared =
          connection.execute("INSERT INTO file_search(file_search) VALUES ('delete-all')");
      !cleared)
    return std::unexpected(cleared.error());
  const bool one = parts_.size() == 1;
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    db::Connection& side = *parts_[k]->side;
    // One part is copied as it is; several get their segments renumbered and the records of all.
    const auto offset = static_cast<std::int64_t>(one ? 0 : offsets_[k]);
    const std::vector<db::SqlValue> data = {offset * kFirstSegmentRow,
                                            one ? std::int64_t{0} : kFirstSegmentRow};
    for (auto [select, parameters, insert] :
         {std::tuple{"SELECT id + ?, block FROM file_search_data WHERE id >= ?", data,
                     "INSERT OR REPLACE INTO file_search_data (id, block) VALUES (?, ?)"},
          std::tuple{"SELECT segid + ?, term, pgno FROM file_search_idx",
                     std::vector<db::SqlValue>{offset},
                     "INSERT INTO file_search_idx (segid, term, pgno) VALUES (?, ?, ?)"},
          std::tuple{"SELECT id, sz FROM file_search_docsize", std::vector<db::SqlValue>{},
                     "INSERT INTO file_search_docsize (id, sz) VALUES (?, ?)"}}) {
      if (auto copied = copy_rows(side, select, parameters, connection, insert); !copied)
        return copied;
    }
    parts_[k]->side.reset();
  }
  if (!one) {
    for (auto [id, record] :
         {std::pair{kStructureRow, &structure_}, std::pair{kAveragesRow, &averages_}}) {
      auto write =
          connection.prepare("INSERT OR REPLACE INTO file_search_data (id, block) VALUES (?, ?)");
      if (!write) return std::unexpected(write.error());
      for (auto bound : {(*write)->bind_int(1, id), (*write)->bind_blob(2, *record)})
        if (!bound) return std::unexpected(bound.error());
      auto done = (*write)->step();
      (*write)->reset();
      if (!done) return std::unexpected(done.error());
    }
  }
  return {};
}

}  // namespace diver::files::index
