/*
 * Answers a search request with one page of file records, their total, and their tags and
 * projects. The request is first turned into patterns, a scope and, where possible, a full-text
 * match text. The page then comes from the first way that can give it: the full-text ranking
 * computed outside SQLite, sort keys ordered in memory, or a count and a page statement that
 * SQLite orders itself. These ways are meant to agree on order, so a change to one ordering must
 * be made in the others too. The reads on the search's connection share one snapshot, and the
 * finished page can be written out as JSON.
 */
#include "files/search/indexed_search.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>

#include "files/db/cache_size.h"
#include "files/db/read_snapshot.h"
#include "files/index/file_system.h"
#include "files/search/full_text_rank.h"
#include "files/search/query_text.h"
#include "files/watcher/index_writers.h"

namespace diver::files::search {

namespace {

using db::SqlResult;
using db::SqlValue;

// Placeholders in order: match text, scope pattern, then the scope prefix twice. Without a scope
// these are "%" and "", and a path's first 0 characters equal "", so both conditions let the row
// through.
constexpr std::string_view kFtsCount =
    "SELECT COUNT(*) FROM file_search JOIN files f ON f.id = file_search.rowid WHERE file_search "
    "MATCH ? AND f.path LIKE ? ESCAPE '\\' AND substr(f.path, 1, length(?)) = ?";

// The scope values come before the two name values here, unlike in `kFtsRanking`, where the name
// values stand first. SQLite's bm25() gives better matches lower numbers, so ascending order puts
// them first. The id as last key makes the order total, so rows with equal class, score and time
// cannot swap places between two pages.
constexpr std::string_view kFtsPage =
    "SELECT f.*\n"
    "FROM file_search\n"
    "JOIN files f ON f.id = file_search.rowid\n"
    "WHERE file_search MATCH ?\n"
    "AND f.path LIKE ? ESCAPE '\\'\n"
    "AND substr(f.path, 1, length(?)) = ?\n"
    "ORDER BY\n"
    "CASE\n"
    "WHEN f.name = ? COLLATE NOCASE THEN 0\n"
    "WHEN f.name LIKE ? ESCAPE '\\' COLLATE NOCASE THEN 1\n"
    "ELSE 2\n"
    "END,\n"
    "bm25(file_search, 8.0, 1.0),\n"
    "f.last_modified DESC,\n"
    "f.id ASC\n"
    "LIMIT ? OFFSET ?";

// Used when the query gives no match text. The parentheses keep the OR from escaping the scope
// conditions; without them a name match outside the folder would count.
constexpr std::string_view kLikeCount =
    "SELECT COUNT(*) FROM files f\n"
    "WHERE (f.name LIKE ? ESCAPE '\\' COLLATE NOCASE\n"
    "OR f.path LIKE ? ESCAPE '\\' COLLATE NOCASE)\n"
    "AND f.path LIKE ? ESCAPE '\\'\n"
    "AND substr(f.path, 1, length(?)) = ?";

// The same conditions as `kLikeCount`, so that the total fits the page. The name pattern is bound
// once more for the order, which puts names matching it first.
constexpr std::string_view kLikePage =
    "SELECT f.*\n"
    "FROM files f\n"
    "WHERE (f.name LIKE ? ESCAPE '\\' COLLATE NOCASE\n"
    "OR f.path LIKE ? ESCAPE '\\' COLLATE NOCASE)\n"
    "AND f.path LIKE ? ESCAPE '\\'\n"
    "AND substr(f.path, 1, length(?)) = ?\n"
    "ORDER BY\n"
    "CASE WHEN f.name LIKE ? ESCAPE '\\' COLLATE NOCASE THEN 0 ELSE 1 END,\n"
    "f.last_modified DESC,\n"
    "f.id ASC\n"
    "LIMIT ? OFFSET ?";

// One pass over the matches gives both the total and what the page order needs, so the
// full-text query runs once (not once to count and again to rank) and no match is sorted whole:
// the page is picked from the ranked keys in memory, then only its rows are read.
constexpr std::string_view kFtsRanking =
    "SELECT f.id,\n"
    "CASE\n"
    "WHEN f.name = ? COLLATE NOCASE THEN 0\n"
    "WHEN f.name LIKE ? ESCAPE '\\' COLLATE NOCASE THEN 1\n"
    "ELSE 2\n"
    "END,\n"
    "bm25(file_search, 8.0, 1.0),\n"
    "f.last_modified\n"
    "FROM file_search\n"
    "JOIN files f ON f.id = file_search.rowid\n"
    "WHERE file_search MATCH ?\n"
    "AND f.path LIKE ? ESCAPE '\\'\n"
    "AND substr(f.path, 1, length(?)) = ?";

// The constant 0.0 fills the score's column, so that `rank_keys` can read this result like the
// full-text one. It must be a float: an integer 0 would fail the type check there. With equal
// scores the class, the time and the id decide.
constexpr std::string_view kLikeRanking =
    "SELECT f.id,\n"
    "CASE WHEN f.name LIKE ? ESCAPE '\\' COLLATE NOCASE THEN 0 ELSE 1 END,\n"
    "0.0,\n"
    "f.last_modified\n"
    "FROM files f\n"
    "WHERE (f.name LIKE ? ESCAPE '\\' COLLATE NOCASE\n"
    "OR f.path LIKE ? ESCAPE '\\' COLLATE NOCASE)\n"
    "AND f.path LIKE ? ESCAPE '\\'\n"
    "AND substr(f.path, 1, length(?)) = ?";

// The sort key of one match, compared as the page statements order their rows.
using RankKey = RankedMatch;

// Every match's key; none when a stored value is not of the type the order in memory assumes
// (then the statements order the page themselves).
SqlResult<std::optional<std::vector<RankKey>>> rank_keys(db::Connection& connection,
                                                         std::string_view sql,
                                                         const std::vector<SqlValue>& params) {
  std::vector<RankKey> keys;
  // Cleared by a single row of another type, which drops the keys altogether. SQLite sorts numbers
  // before texts, for example, an order that integer keys cannot repeat.
  bool plain = true;
  auto done = connection.query(sql, params, [&](db::Statement& row) -> SqlResult<void> {
    if (row.column_type(0) != db::ColumnType::Integer ||
        row.column_type(1) != db::ColumnType::Integer ||
        row.column_type(2) != db::ColumnType::Float ||
        row.column_type(3) != db::ColumnType::Integer)
      plain = false;
    keys.push_back({row.column_int(0), row.column_int(1), row.column_double(2), row.column_int(3)});
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // None means "not sortable here". A search without matches gives an empty vector instead, which
  // is a valid answer with total 0.
  if (!plain) return std::optional<std::vector<RankKey>>();
  return std::optional(std::move(keys));
}

std::string placeholders(std::size_t n);

// The rows of `keys[offset, offset + limit)` in rank order, read by id; `keys` is in rank order
// up to there.
SqlResult<std::vector<FileRecord>> rows_in_order(db::Connection& connection,
                                                 const std::vector<RankKey>& keys,
                                                 std::int64_t offset, std::int64_t limit) {
  // Both bounds are clamped to the keys there are: of 250 keys, offset 200 and limit 100 give
  // begin 200 and end 200 + min(50, 100) = 250. Comparing the limit with what remains avoids
  // adding offset and limit, which could overflow.
  const auto total = static_cast<std::int64_t>(keys.size());
  const std::int64_t begin = std::min(offset, total);
  const std::int64_t end = begin + std::min(total - begin, limit);
  if (begin == end) return std::vector<FileRecord>();
  std::vector<SqlValue> ids;
  // An IN list says nothing about the order of the rows returned, so each id's place is kept. For
  // the ranked ids 9, 4, 7 the row of id 4 goes to slot 1, whenever it arrives.
  std::unordered_map<std::int64_t, std::size_t> position;
  for (std::int64_t i = begin; i < end; ++i) {
    ids.emplace_back(keys[static_cast<std::size_t>(i)].id);
    position[keys[static_cast<std::size_t>(i)].id] = static_cast<std::size_t>(i - begin);
  }
  std::vector<std::optional<FileRecord>> slots(ids.size());
  auto done = connection.query("SELECT * FROM files WHERE id IN (" + placeholders(ids.size()) + ")",
                               ids, [&](db::Statement& row) -> SqlResult<void> {
                                 auto record = read_file_row(row);
                                 // One unreadable row fails the whole page rather than leaving a
                                 // gap in it.
                                 if (!record) return std::unexpected(record.error());
                                 if (auto at = position.find(record->id); at != position.end())
                                   slots[at->second] = std::move(*record);
                                 return {};
                               });
  if (!done) return std::unexpected(done.error());
  std::vector<FileRecord> records;
  // A row deleted between the two statements is left out, as a page read while the index is
  // written may disagree with its total.
  for (auto& slot : slots)
    if (slot) records.push_back(std::move(*slot));
  return records;
}

// The same page of keys in no particular order.
SqlResult<std::vector<FileRecord>> page_of(db::Connection& connection, std::vector<RankKey>& keys,
                                           std::int64_t offset, std::int64_t limit) {
  // Sorts no further than the page's end: offset 200 and limit 50 of 10,000 keys put the first 250
  // in order and leave the rest unordered. The caller's vector is rearranged, not copied.
  const auto total = static_cast<std::int64_t>(keys.size());
  const std::int64_t end =
      std::min(offset, total) + std::min(total - std::min(offset, total), limit);
  std::partial_sort(keys.begin(), keys.begin() + end, keys.end(), ranks_before);
  return rows_in_order(connection, keys, offset, limit);
}

SqlResult<std::int64_t> count(db::Connection& connection, std::string_view sql,
                              const std::vector<SqlValue>& params) {
  // An aggregate without GROUP BY returns exactly one row, so the callback runs once.
  std::int64_t total = 0;
  auto done = connection.query(sql, params, [&](db::Statement& row) -> SqlResult<void> {
    total = row.column_int(0);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return total;
}

// Keeps the rows in the order the statement gives them, so `sql` must carry the ORDER BY, limit
// and offset itself.
SqlResult<std::vector<FileRecord>> page(db::Connection& connection, std::string_view sql,
                                        const std::vector<SqlValue>& params) {
  std::vector<FileRecord> records;
  auto done = connection.query(sql, params, [&](db::Statement& row) -> SqlResult<void> {
    auto record = read_file_row(row);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return records;
}

// 3 gives "?,?,?" and 0 gives an empty text. SQLite accepts the resulting "IN ()" and matches
// nothing with it, so `attach` works for an empty page too.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// Keeps NULL apart from an empty text, which is returned as a value.
std::optional<std::string> optional_text(const db::Statement& row, int column) {
  if (row.column_type(column) == db::ColumnType::Null) return std::nullopt;
  return row.column_text(column);
}

// Completes the records in place: missing ids first, because tags and projects are looked up by
// id, then the hidden flag. Tags and projects take one query each for the whole page instead of
// one per record.
SqlResult<void> attach(db::Connection& connection, std::vector<FileRecord>& records) {
  // Rows without an id take theirs by path.
  std::vector<std::string> unknown;
  for (const FileRecord& record : records)
    if (record.id == 0) unknown.push_back(record.path);
  std::unordered_map<std::string, std::int64_t> ids;
  // Batches keep the number of bound parameters bounded: 1,200 paths are asked for as 500, 500 and
  // 200.
  for (std::size_t start = 0; start < unknown.size(); start += 500) {
    std::size_t n = std::min<std::size_t>(500, unknown.size() - start);
    std::vector<SqlValue> params(unknown.begin() + static_cast<std::ptrdiff_t>(start),
                                 unknown.begin() + static_cast<std::ptrdiff_t>(start + n));
    auto done =
        connection.query("SELECT path, id FROM files WHERE path IN (" + placeholders(n) + ")",
                         params, [&](db::Statement& row) -> SqlResult<void> {
                           ids[row.column_text(0)] = row.column_int(1);
                           return {};
                         });
    if (!done) return done;
  }
  for (FileRecord& record : records) {
    if (record.id != 0) continue;
    // A path without a row in the table keeps the id 0.
    if (auto found = ids.find(record.path); found != ids.end()) record.id = found->second;
  }

  // This list is not split into batches. `search_index` passes one page, which `effective_limit`
  // holds to 500 records.
  std::vector<SqlValue> id_params;
  for (const FileRecord& record : records) id_params.emplace_back(record.id);
  const std::string list = placeholders(records.size());
  // The join gives one row per pair of file and tag, so a file with three tags comes up three
  // times and collects them under its id.
  std::map<std::int64_t, std::vector<Tag>> tags;
  std::map<std::int64_t, std::vector<Project>> projects;
  auto tagged = connection.query(
      "SELECT ft.file_id, t.id, t.name, t.color FROM tags t JOIN file_tags ft ON t.id = "
      "ft.tag_id WHERE ft.file_id IN (" +
          list + ")",
      id_params, [&](db::Statement& row) -> SqlResult<void> {
        tags[row.column_int(0)].push_back(
            {row.column_int(1), row.column_text(2), optional_text(row, 3)});
        return {};
      });
  if (!tagged) return tagged;
  auto grouped = connection.query(
      "SELECT fp.file_id, p.id, p.name, p.description, p.color FROM projects p JOIN "
      "file_projects fp ON p.id = fp.project_id WHERE fp.file_id IN (" +
          list + ")",
      id_params, [&](db::Statement& row) -> SqlResult<void> {
        projects[row.column_int(0)].push_back(
            {row.column_int(1), row.column_text(2), optional_text(row, 3), optional_text(row, 4)});
        return {};
      });
  if (!grouped) return grouped;

  for (FileRecord& record : records) {
    // Hidden on this machine: a name with a leading ".", for an entry that can be read (looked
    // at only for such names: a page of results costs no look at the disk otherwise).
    record.is_hidden = watcher::final_component(record.path).starts_with('.') &&
                       index::file_system().metadata(record.path, index::FollowLinks::No);
    // Copied, not moved, so that two records with the same id would both get the tags.
    if (auto found = tags.find(record.id); found != tags.end()) record.tags = found->second;
    if (auto found = projects.find(record.id); found != projects.end())
      record.projects = found->second;
  }
  return {};
}

}  // namespace

// No limit gives 200, 0 or -5 gives 1, and 900 gives 500. The result is at least 1, so a page can
// always move forward.
std::int64_t effective_limit(std::optional<std::int64_t> limit) {
  return std::clamp<std::int64_t>(limit.value_or(200), 1, 500);
}

// None and negative values both mean the start.
std::int64_t effective_offset(std::optional<std::int64_t> offset) {
  return std::max<std::int64_t>(offset.value_or(0), 0);
}

// Fails when the scope is not a folder or a database step fails. An empty query is no failure and
// gives an empty page, but its scope is checked first, so a bad scope is reported even then. Where
// the ranking or the keys answer with none rather than an error, the next way down takes over.
std::expected<SearchPage, std::string> search_index(db::ConnectionPool& pool,
                                                    const SearchRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    auto spent = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::milli>(std::max(spent, spent.zero())).count();
  };
  const std::string trimmed(trim_unicode_whitespace(request.query));
  const std::int64_t limit = effective_limit(request.limit);
  const std::int64_t offset = effective_offset(request.offset);

  std::string scope = "%";
  // The LIKE ignores ASCII letter case; paths here are case-sensitive, so the rows must also
  // begin with the folder's exact text ("" without a scope).
  std::string scope_prefix;
  // A scope of nothing but whitespace counts as no scope. Trimming serves this test alone: the
  // path itself is used as given, since spaces may belong to a folder's name.
  if (request.scope_path && !trim_unicode_whitespace(*request.scope_path).empty()) {
    auto metadata = index::file_system().metadata(*request.scope_path, index::FollowLinks::Yes);
    if (!metadata || metadata->kind != index::FileKind::Directory)
      return std::unexpected(std::string(kScopeNotAFolder));
    std::string folder = *request.scope_path;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // The closing slash keeps neighbours out: "/a/b//" becomes "/a/b/", which "/a/bc/x" does not
    // begin with. The root "/" is stripped to "" and becomes "/" again.
    scope_prefix = folder + "/";
    scope = like_pattern(scope_prefix, LeadingPercent::No);
  }

  SearchPage result;
  result.offset = offset;
  if (trimmed.empty()) {
    result.next_offset = offset;
    result.elapsed_ms = elapsed();
    return result;
  }

  // In the LIKE statements `contains` selects the rows, while `name_prefix` merely ranks them.
  const std::string contains = like_pattern(trimmed, LeadingPercent::Yes);
  const std::string name_prefix = like_pattern(trimmed, LeadingPercent::No);
  const auto match = fts_match_query(trimmed);
  // Tells whether the query gave a match text, not which of the ways below ranked the page.
  result.used_index = match.has_value();
  // Scored here where the texts allow it, keeping only the matches up to the page's end;
  // SQLite's bm25() ranks the rest.
  // The totals, the ranking and the page's rows of one search are read in one state of the
  // database, so a commit meanwhile cannot give a page that no state had.
  auto own = pool.acquire();
  if (!own) return std::unexpected(own.error());
  db::Connection& connection = **own;
  // Locals are destroyed in reverse order, so the snapshot and the cache setting, which use the
  // connection, go before `own` gives it up. Keep the three declarations in this order.
  db::CacheSize cache(connection, kSearchCacheKib);
  db::ReadSnapshot snapshot(connection);
  // Begun before the ranking, which is handed this connection and reads in its transaction.
  if (auto begun = snapshot.begin(); !begun) return std::unexpected(begun.error());
  std::optional<TopMatches> top;
  if (match) {
    // Ranking must reach the page's end: offset 400 and limit 200 keep 600 matches. A sum that
    // would overflow becomes the largest size instead, which keeps them all.
    const auto keep = offset > std::numeric_limits<std::int64_t>::max() - limit
                          ? std::numeric_limits<std::size_t>::max()
                          : static_cast<std::size_t>(offset + limit);
    auto best = best_full_text_matches(pool, trimmed, *match, scope_prefix, keep, request.split,
                                       &connection);
    if (!best) return std::unexpected(best.error());
    top = std::move(*best);
  }
  // Starts as a success holding none, so the error check below passes when `top` already has the
  // answer and no keys were read.
  SqlResult<std::optional<std::vector<RankKey>>> keys = std::optional<std::vector<RankKey>>();
  if (!top)
    keys = match ? rank_keys(connection, kFtsRanking,
                             {trimmed, name_prefix, *match, scope, scope_prefix, scope_prefix})
                 : rank_keys(connection, kLikeRanking,
                             {name_prefix, contains, contains, scope, scope_prefix, scope_prefix});
  if (!keys) return std::unexpected(keys.error());
  SqlResult<std::int64_t> total;
  SqlResult<std::vector<FileRecord>> records;
  // The rows are used only when there is one for each ranked match. An empty ranking goes to the
  // next branch, which returns an empty page without a query.
  if (top && !top->best.empty() && top->rows.size() == top->best.size()) {
    // The ranking read the rows already.
    total = top->total;
    // An offset past the last match is clamped to the size and gives an empty page.
    const auto begin = static_cast<std::size_t>(
        std::min<std::int64_t>(offset, static_cast<std::int64_t>(top->rows.size())));
    const std::size_t end =
        begin + std::min(top->rows.size() - begin, static_cast<std::size_t>(limit));
    // The records are moved out, so `top->rows` must not be read after this.
    records = std::vector<FileRecord>(
        std::make_move_iterator(top->rows.begin() + static_cast<std::ptrdiff_t>(begin)),
        std::make_move_iterator(top->rows.begin() + static_cast<std::ptrdiff_t>(end)));
  } else if (top) {
    // The total comes from the ranking, because `best` stops at the page's end and may hold fewer
    // matches than there are.
    total = top->total;
    records = rows_in_order(connection, top->best, offset, limit);
  } else if (*keys) {
    // Here the keys hold every match in scope, so their number is the total.
    total = static_cast<std::int64_t>((*keys)->size());
    records = page_of(connection, **keys, offset, limit);
  } else if (match) {
    // Reached when `rank_keys` met a value it cannot order. The count and the page are two
    // statements, which agree because both read in the snapshot.
    total = count(connection, kFtsCount, {*match, scope, scope_prefix, scope_prefix});
    if (!total) return std::unexpected(total.error());
    records =
        page(connection, kFtsPage,
             {*match, scope, scope_prefix, scope_prefix, trimmed, name_prefix, limit, offset});
  } else {
    total = count(connection, kLikeCount, {contains, contains, scope, scope_prefix, scope_prefix});
    if (!total) return std::unexpected(total.error());
    records =
        page(connection, kLikePage,
             {contains, contains, scope, scope_prefix, scope_prefix, name_prefix, limit, offset});
  }
  if (!records) return std::unexpected(records.error());
  // Done while the snapshot is still open, so ids, tags and projects come from the same state as
  // the rows.
  if (auto attached = attach(connection, *records); !attached)
    return std::unexpected(attached.error());

  result.total = *total;
  result.files = std::move(*records);
  // Moves on by the rows returned, not by the limit: offset 200 with 50 rows of 260 gives 250 and
  // more to come. Offset 900 of 260 returns no rows, stays at 900 and reports no more.
  result.next_offset = offset + static_cast<std::int64_t>(result.files.size());
  result.has_more = result.next_offset < result.total;
  result.elapsed_ms = elapsed();
  return result;
}

nlohmann::ordered_json to_json(const SearchPage& page) {
  // An ordered object keeps the keys in the order they are added, so the order of these lines is
  // the order in the output.
  nlohmann::ordered_json out;
  out["files"] = files::to_json(page.files);
  out["total"] = page.total;
  out["offset"] = page.offset;
  out["next_offset"] = page.next_offset;
  out["has_more"] = page.has_more;
  out["elapsed_ms"] = page.elapsed_ms;
  out["used_index"] = page.used_index;
  return out;
}

std::string serialize_search_page(const SearchPage& page) {
  // File names may hold bytes that are not valid UTF-8, on which the default handler throws. With
  // `replace` such bytes become U+FFFD and the page is still delivered. The indent of -1 puts
  // everything on one line.
  return to_json(page).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace diver::files::search
