#include "files/index/full_text_segments.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "files/db/sqlite_connection.h"
#include "files/db/varint.h"

namespace diver::files::testing {
namespace {

using index::decode_structure;
using index::encode_structure;
using Bytes = std::vector<unsigned char>;

Bytes block(db::Connection& connection, std::int64_t id) {
  auto read = connection.prepare("SELECT block FROM t_data WHERE id = ?");
  EXPECT_TRUE(read);
  EXPECT_TRUE((*read)->bind_all({id}));
  EXPECT_TRUE((*read)->step().value_or(false));
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob((*read)->handle(), 0));
  Bytes out(bytes, bytes + sqlite3_column_bytes((*read)->handle(), 0));
  (*read)->reset();
  return out;
}

// The records SQLite itself writes read back as they are, segment for segment; anything this
// layout does not describe whole is refused rather than misread.
TEST(FullTextSegments, RecordsOfSqliteReadAndWriteBackUnchanged) {
  auto opened = db::Connection::open(":memory:", db::Connection::OpenMode::Create);
  ASSERT_TRUE(opened) << opened.error();
  db::Connection& c = **opened;
  // A small buffer and no merges but the crisis ones: many segments, some pages long.
  ASSERT_TRUE(
      c.execute_batch("CREATE VIRTUAL TABLE t USING fts5(name, path, tokenize = 'trigram');"
                      "INSERT INTO t(t, rank) VALUES ('hashsize', 4096);"
                      "INSERT INTO t(t, rank) VALUES ('automerge', 0);"));
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE(c.execute(
        "INSERT INTO t(name, path) VALUES (?, ?)",
        {"report " + std::to_string(i), "/home/user/work/plans/" + std::to_string(i * 7919)}));
  const Bytes record = block(c, index::kStructureRow);
  auto structure = decode_structure(record);
  ASSERT_TRUE(structure);
  // Each insert wrote a segment; the crisis merges moved some up: several levels.
  EXPECT_GT(structure->levels.size(), 1u);
  EXPECT_EQ(encode_structure(*structure), record);
  EXPECT_EQ(index::merge_averages({block(c, index::kAveragesRow)}), block(c, index::kAveragesRow));

  Bytes longer = record;
  longer.push_back(0);
  Bytes marked = record;  // a later layout's mark after the cookie
  marked.insert(marked.begin() + 4, {0xFF, 0x00, 0x00, 0x01});
  Bytes merging = encode_structure({.cookie = 1, .levels = {{{1, 1, 2}}}});
  merging[7] = 1;  // the level's count of segments being merged
  for (const Bytes& bad :
       {Bytes(record.begin(), record.end() - 1), longer, marked, merging, Bytes{0, 0, 0}})
    EXPECT_FALSE(decode_structure(bad));
}

TEST(FullTextSegments, PartsKeepTheirLevelsWithTheirIdsRaisedPastThePartsBefore) {
  std::vector<std::uint64_t> offsets;
  auto merged = index::merge_structures(
      {{.cookie = 7, .write_counter = 2, .levels = {{{1, 1, 9}, {3, 1, 4}}}},
       {.cookie = 8, .write_counter = 5, .levels = {{{1, 1, 5}}, {{2, 1, 30}}}},
       {.cookie = 9, .levels = {{{1, 1, 1}}}}},
      offsets);
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 3, 5}));
  EXPECT_EQ(merged.cookie, 7u);
  EXPECT_EQ(merged.write_counter, 7u);
  ASSERT_EQ(merged.levels.size(), 2u);
  std::vector<std::uint64_t> ids;
  for (const auto& level : merged.levels)
    for (const auto& segment : level) ids.push_back(segment.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3, 4, 6, 5}));
  EXPECT_EQ(merged.levels[1][0].last_page, 30u);
  EXPECT_EQ(decode_structure(encode_structure(merged))->levels[0].size(), 4u);

  // Averages: the row count and each column's tokens add up; a varint past one byte carries.
  Bytes a, b;
  for (std::uint64_t v : {100u, 127u, 300u}) db::append_varint(a, v);
  for (std::uint64_t v : {28u, 1u, 1u << 30}) db::append_varint(b, v);
  Bytes sum;
  for (std::uint64_t v : {128u, 128u, 300u + (1u << 30)}) db::append_varint(sum, v);
  EXPECT_EQ(index::merge_averages({a, b}), sum);
  EXPECT_FALSE(index::merge_averages({a, Bytes(b.begin(), b.end() - 4)}));
  EXPECT_FALSE(index::merge_averages({a, Bytes{0x80}}));
}

}  // namespace
}  // namespace diver::files::testing
