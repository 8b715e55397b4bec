/*
 * Stores tags and their links to indexed files, with page commands on top of functions that work
 * on the pool. A command reads its arguments, then has the call admitted, and only then hands the
 * database work to `reply_blocking`; an error in the first two steps ends it before any statement
 * runs. Functions that only change data answer null through `null_reply`, while the tag list is
 * serialized.
 */
#include "files/commands/tags.h"

#include "files/commands/file_rows.h"
#include "files/commands/index_command.h"
#include "files/commands/index_lookup.h"
#include "shell/try.h"

namespace diver::files {

// Columns are read by name, so the query may return them in any order and add others, as the one
// in `tags_of_records` does with the file's id. A NULL colour is a valid value and leaves the
// field empty.
db::SqlResult<Tag> read_tag_row(const db::Statement& row) {
  auto id = read_int(row, "id");
  if (!id) return std::unexpected(id.error());
  auto name = read_text(row, "name");
  if (!name) return std::unexpected(name.error());
  auto color = read_optional_text(row, "color");
  if (!color) return std::unexpected(color.error());
  return Tag{*id, std::move(*name), std::move(*color)};
}

// One query serves all the records instead of one query for each. A record without tags gets no
// entry in the map, so callers must expect a missing key.
db::SqlResult<std::map<std::int64_t, std::vector<Tag>>> tags_of_records(
    db::ConnectionPool& pool, const std::vector<FileRecord>& records) {
  std::vector<db::SqlValue> ids;
  ids.reserve(records.size());
  for (const FileRecord& record : records) ids.emplace_back(record.id);
  std::map<std::int64_t, std::vector<Tag>> tags;
  // The statement is built for exactly as many ids as are bound to it.
  auto read =
      pool.query(tags_by_file_sql(ids.size()), ids, [&](db::Statement& row) -> db::SqlResult<void> {
        auto tag = read_tag_row(row);
        if (!tag) return std::unexpected(tag.error());
        // Column 0 must be the file's id: it decides which record the tag belongs to, and
        // `read_tag_row` does not read it.
        tags[row.column_int(0)].push_back(std::move(*tag));
        return {};
      });
  if (!read) return std::unexpected(read.error());
  return tags;
}

// Makes the tag if needed, reads it back by name and links it. The insert does nothing for a known
// name, so the id has to come from the SELECT, which works for new and existing tags alike. An
// existing tag keeps its colour.
db::SqlResult<void> add_tag(db::ConnectionPool& pool, std::int64_t file_id, std::string_view name) {
  const std::string text(name);
  if (auto made =
          pool.execute("INSERT INTO tags (name) VALUES (?) ON CONFLICT(name) DO NOTHING", {text});
      !made)
    return std::unexpected(made.error());
  std::optional<Tag> tag;
  auto read = pool.query("SELECT * FROM tags WHERE name = ?", {text},
                         [&](db::Statement& row) -> db::SqlResult<void> {
                           // The first row is enough; any further ones are passed over without an
                           // error.
                           if (tag) return {};
                           auto found = read_tag_row(row);
                           if (!found) return std::unexpected(found.error());
                           tag = std::move(*found);
                           return {};
                         });
  if (!read) return read;
  // Only a delete of the tag between the two statements leaves it missing.
  if (!tag) return std::unexpected(std::string(kNoRowsReturned));
  // Adding the same tag to a file twice succeeds and leaves a single link.
  auto linked =
      pool.execute("INSERT INTO file_tags (file_id, tag_id) VALUES (?, ?) ON CONFLICT DO NOTHING",
                   {file_id, tag->id});
  if (!linked) return std::unexpected(linked.error());
  return {};
}

// The file's row is ensured first because the link needs its id. If tagging then fails, the row is
// not taken back.
db::SqlResult<void> add_tag_to_path(db::ConnectionPool& pool, std::string_view path,
                                    std::string_view name) {
  auto file_id = ensure_file_row(pool, path);
  if (!file_id) return std::unexpected(file_id.error());
  return add_tag(pool, *file_id, name);
}

// Removes only the link. The tag stays even when no file uses it any more, and removing a link
// that does not exist succeeds.
db::SqlResult<void> remove_tag(db::ConnectionPool& pool, std::int64_t file_id,
                               std::int64_t tag_id) {
  auto done =
      pool.execute("DELETE FROM file_tags WHERE file_id = ? AND tag_id = ?", {file_id, tag_id});
  if (!done) return std::unexpected(done.error());
  return {};
}

// An unknown id changes no row and still counts as success. Names are unique, as the conflict
// clause in `add_tag` requires, so taking another tag's name comes back as an error.
db::SqlResult<void> update_tag(db::ConnectionPool& pool, std::int64_t id, std::string_view name,
                               const std::optional<std::string>& color) {
  // No colour is bound as NULL, so leaving it out clears the stored colour and does not keep it.
  db::SqlValue colour = nullptr;
  if (color) colour = *color;
  auto done = pool.execute("UPDATE tags SET name = ?, color = ? WHERE id = ?",
                           {std::string(name), colour, id});
  if (!done) return std::unexpected(done.error());
  return {};
}

// Deleting an id that does not exist succeeds as well.
db::SqlResult<void> delete_tag(db::ConnectionPool& pool, std::int64_t id) {
  // The links go with the tag through the schema's cascade.
  auto done = pool.execute("DELETE FROM tags WHERE id = ?", {id});
  if (!done) return std::unexpected(done.error());
  return {};
}

db::SqlResult<std::vector<Tag>> get_all_tags(db::ConnectionPool& pool) {
  std::vector<Tag> tags;
  auto read = pool.query("SELECT * FROM tags ORDER BY name ASC", {},
                         [&](db::Statement& row) -> db::SqlResult<void> {
                           auto tag = read_tag_row(row);
                           // One unreadable row fails the whole call; the tags read so far are
                           // dropped.
                           if (!tag) return std::unexpected(tag.error());
                           tags.push_back(std::move(*tag));
                           return {};
                         });
  if (!read) return std::unexpected(read.error());
  return tags;
}

shell::Reply add_tag_command(FilesCall& call) {
  DIVER_TRY(file_id, call.args.int64("fileId"));
  DIVER_TRY(name, call.args.text("tagName"));
  DIVER_TRY(pool, call.admit());
  // The values are copied into the lambda, so the work does not depend on this function's locals.
  return call.reply_blocking([pool = *pool, file_id = *file_id, name = *name] {
    return null_reply(add_tag(*pool, file_id, name));
  });
}

shell::Reply add_tag_to_path_command(FilesCall& call) {
  DIVER_TRY(path, call.args.text("path"));
  DIVER_TRY(name, call.args.text("tagName"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking([pool = *pool, path = *path, name = *name] {
    return null_reply(add_tag_to_path(*pool, path, name));
  });
}

shell::Reply remove_tag_command(FilesCall& call) {
  DIVER_TRY(file_id, call.args.int64("fileId"));
  DIVER_TRY(tag_id, call.args.int64("tagId"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking([pool = *pool, file_id = *file_id, tag_id = *tag_id] {
    return null_reply(remove_tag(*pool, file_id, tag_id));
  });
}

shell::Reply update_tag_command(FilesCall& call) {
  DIVER_TRY(id, call.args.int64("id"));
  DIVER_TRY(name, call.args.text("name"));
  DIVER_TRY(color, call.args.optional_text("color"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking([pool = *pool, id = *id, name = *name, color = *color] {
    return null_reply(update_tag(*pool, id, name, color));
  });
}

shell::Reply delete_tag_command(FilesCall& call) {
  DIVER_TRY(id, call.args.int64("id"));
  DIVER_TRY(pool, call.admit());
  return call.reply_blocking(
      [pool = *pool, id = *id] { return null_reply(delete_tag(*pool, id)); });
}

shell::Reply get_all_tags_command(FilesCall& call) {
  DIVER_TRY(pool, call.admit());
  // The reply type is spelled out because the two returns differ: an error and the serialized
  // list.
  return call.reply_blocking([pool = *pool]() -> shell::Reply {
    auto tags = get_all_tags(*pool);
    if (!tags) return std::unexpected(tags.error());
    return serialize_tag_list(*tags);
  });
}

}  // namespace diver::files
