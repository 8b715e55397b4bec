// The tag commands on a fresh index, called through the dispatcher.
#include <gtest/gtest.h>

#include <algorithm>

#include "index_commands_fixture.h"
#include "support/temp_dir.h"

namespace diver::files::testing {
namespace {

using Tags = IndexCommandsFixture;

// The second round sends the same call again. The list still shows id 1 and the link count stays
// at 1, so neither a second tag nor a second link was inserted.
TEST_F(Tags, AddTagMakesOneTagWithTheDefaultColourAndOneLinkAndRepeatsAsNoOp) {
  const auto file = file_row("/data/a.txt");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ok("add_tag", {{"fileId", file}, {"tagName", "work"}}), "null");
    EXPECT_EQ(ok("get_all_tags"), R"([{"id":1,"name":"work","color":"#3b82f6"}])");
    EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 1);
  }
  // An existing tag keeps the colour it was given.
  ASSERT_EQ(ok("update_tag", {{"id", 1}, {"name", "work"}, {"color", "#000"}}), "null");
  // Another file takes the same name. The tag is found by that name and linked as it is: one entry
  // remains, with #000 instead of the default, while the links rise from 1 to 2.
  ASSERT_EQ(ok("add_tag", {{"fileId", file_row("/data/b.txt")}, {"tagName", "work"}}), "null");
  EXPECT_EQ(ok("get_all_tags"), R"([{"id":1,"name":"work","color":"#000"}])");
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 2);
}

TEST_F(Tags, NamesAndColoursAreStoredAsGivenAndSortedByTheirBytes) {
  // One file takes all twelve names, so the link count at the end can be compared with the size of
  // the list.
  const auto file = file_row("/data/a.txt");
  // Each would change the statement if it were spliced in; bound, each is one more name.
  const std::vector<std::string> names = {
      "it's",     "say \"hi\"", "50%",  "a_b",  "back\\slash", "'); DROP TABLE tags; --",
      " padded ", "",           "Case", "case", "%",           "_"};
  for (const auto& name : names)
    ASSERT_EQ(ok("add_tag", {{"fileId", file}, {"tagName", name}}), "null") << name;
  // Id 1 belongs to "it's", the first name added to the fresh index. The colour gets the same
  // treatment as the names: its text holds a quote, a percent sign, an underscore and a backslash.
  ASSERT_EQ(ok("update_tag", {{"id", 1}, {"name", "it's"}, {"color", "#'%_\\"}}), "null");

  auto tags = nlohmann::json::parse(ok("get_all_tags"));
  std::vector<std::string> listed;
  for (const auto& tag : tags) listed.push_back(tag["name"]);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());  // byte order: "Case" before "case"
  EXPECT_EQ(listed, sorted);
  // The vector listed was filled from tags in order, so a position found in one is valid in the
  // other.
  EXPECT_EQ(tags[std::find(listed.begin(), listed.end(), "it's") - listed.begin()]["color"],
            "#'%_\\");
  // Twelve names give twelve links. "Case" and "case" count as two names, and so do the empty one
  // and the padded one, so nothing is folded or trimmed.
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), static_cast<std::int64_t>(names.size()));
}

// The numbers in these texts are SQLite's extended result codes, passed through to the caller with
// SQLite's own message.
TEST_F(Tags, DatabaseRefusalsAnswerTheLayersTextAndKeepWhatRanBefore) {
  // A link to a row that does not exist: the tag stays.
  EXPECT_EQ(error("add_tag", {{"fileId", 999}, {"tagName", "orphan"}}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(ok("get_all_tags"), R"([{"id":1,"name":"orphan","color":"#3b82f6"}])");

  const auto file = file_row("/data/a.txt");
  ASSERT_EQ(ok("add_tag", {{"fileId", file}, {"tagName", "other"}}), "null");
  // Tag 2 already has the name "other", so the unique name column refuses the rename of tag 1.
  EXPECT_EQ(error("update_tag", {{"id", 1}, {"name", "other"}, {"color", "#111"}}),
            "error returned from database: (code: 2067) UNIQUE constraint failed: tags.name");
  // The refused update left both fields alone: tag 1 keeps its name and also the default colour,
  // not #111.
  EXPECT_EQ(ok("get_all_tags"), R"([{"id":1,"name":"orphan","color":"#3b82f6"},)"
                                R"({"id":2,"name":"other","color":"#3b82f6"}])");

  // Without a colour the update stores none.
  ASSERT_EQ(ok("update_tag", {{"id", 2}, {"name", "renamed"}}), "null");
  // Tag 2 was updated with the colour key absent, tag 1 with an explicit null. Both count as no
  // colour and end as null in the list, so an update that means to keep a colour has to send it.
  ASSERT_EQ(ok("update_tag", {{"id", 1}, {"name", "orphan"}, {"color", nullptr}}), "null");
  EXPECT_EQ(ok("get_all_tags"),
            R"([{"id":1,"name":"orphan","color":null},{"id":2,"name":"renamed","color":null}])");
}

// Two files times two names make four links. The first file creates both tags, so "one" has id 1
// and "two" has id 2, which the fixed ids below rely on.
TEST_F(Tags, DeletingATagOrAFileRowTakesTheLinksAlongAndNothingElse) {
  const auto a = file_row("/data/a.txt");
  const auto b = file_row("/data/b.txt");
  for (auto file : {a, b})
    for (auto name : {"one", "two"})
      ASSERT_EQ(ok("add_tag", {{"fileId", file}, {"tagName", name}}), "null");
  ASSERT_EQ(number("SELECT COUNT(*) FROM file_tags"), 4);

  EXPECT_EQ(ok("delete_tag", {{"id", 1}}), "null");
  // Tag 1 was linked to both files, so its removal takes two of the four links; the file rows
  // themselves stay.
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags WHERE tag_id = 1"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 2);

  // The row is deleted by plain SQL and not through a command, so it is the database itself that
  // must drop the link. What is left is file b with tag 2.
  exec("DELETE FROM files WHERE id = " + std::to_string(a));
  EXPECT_EQ(strings("SELECT file_id || ':' || tag_id FROM file_tags"),
            std::vector<std::string>{std::to_string(b) + ":2"});
  EXPECT_EQ(ok("get_all_tags"), R"([{"id":2,"name":"two","color":"#3b82f6"}])");

  EXPECT_EQ(ok("remove_tag", {{"fileId", b}, {"tagId", 2}}), "null");
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 0);
  // What matches nothing is a quiet success.
  EXPECT_EQ(ok("remove_tag", {{"fileId", b}, {"tagId", 2}}), "null");
  EXPECT_EQ(ok("delete_tag", {{"id", 77}}), "null");
  EXPECT_EQ(ok("update_tag", {{"id", 77}, {"name", "x"}}), "null");
  // Tag "two" outlives its last link, and updating the unknown id 77 did not create a tag.
  EXPECT_EQ(number("SELECT COUNT(*) FROM tags"), 1);
}

TEST_F(Tags, AddTagToPathLinksTheIndexedRowOrMakesOne) {
  const auto indexed = file_row(at("indexed.txt"));
  ASSERT_EQ(ok("add_tag_to_path", {{"path", at("indexed.txt")}, {"tagName", "t"}}), "null");
  EXPECT_EQ(number("SELECT file_id FROM file_tags"), indexed);
  // Still one row: the path was matched to the existing one instead of being inserted again.
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 1);

  diver::testing::write_file(tree / "new.txt", "12345");
  ASSERT_EQ(ok("add_tag_to_path", {{"path", at("new.txt")}, {"tagName", "t"}}), "null");
  const auto made = id_of(at("new.txt"));
  // The queries below build this id into their text, so the test stops here if no row was made.
  ASSERT_GT(made, 0);
  // The new row is described from the disk: the five characters written above give size 5, and the
  // entry is not a folder.
  EXPECT_EQ(strings("SELECT name || '|' || size || '|' || is_directory FROM files WHERE id = " +
                    std::to_string(made)),
            std::vector<std::string>{"new.txt|5|0"});
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags WHERE file_id = " + std::to_string(made)), 1);
}

TEST_F(Tags, AddTagToPathRefusesPathTextsThatAreNoAbsolutePathBeforeAnyStatement) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // The third path starts at the root and is still refused for its parent step. The drive-letter
  // path does not start with a slash, so it gets the same answer as a relative one.
  const std::vector<Case> cases = {
      {"", "Der Pfad ist leer."},
      {"relative/a.txt", "Der Pfad muss vollständig angegeben werden."},
      {"/data/../etc/passwd", "Der Pfad darf kein „..“ enthalten."},
      {"/data/a\tb", "Der Pfad enthält ein ungültiges Zeichen."},
      {"C:\\Users\\a.txt", "Der Pfad muss vollständig angegeben werden."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error("add_tag_to_path", {{"path", c.path}, {"tagName", "t"}}), c.expected) << c.path;
  // The path is checked before the tag is created. In the other order the tag "t" would stay
  // behind, as "orphan" does after a refused link.
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM tags"), 0);
}

TEST_F(Tags, ArgumentErrorsAndTheWindowGuardComeBeforeAnyStatement) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string expected;
  };
  // 9223372036854775808 is one more than the largest signed 64-bit integer, so it is reported as
  // an invalid value, while 1.5 and "1" are invalid types. A null in a required field is a type
  // error too; an absent key has a text of its own.
  const std::vector<Case> cases = {
      {"add_tag",
       {{"fileId", 1.5}, {"tagName", "t"}},
       "invalid args `fileId` for command `add_tag`: invalid type: floating point `1.5`, expected "
       "i64"},
      {"add_tag",
       {{"fileId", 9223372036854775808ull}, {"tagName", "t"}},
       "invalid args `fileId` for command `add_tag`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"add_tag",
       {{"fileId", "1"}, {"tagName", "t"}},
       "invalid args `fileId` for command `add_tag`: invalid type: string \"1\", expected i64"},
      {"add_tag",
       {{"fileId", 1}},
       "invalid args `tagName` for command `add_tag`: command add_tag missing required key "
       "tagName"},
      {"remove_tag",
       {{"fileId", 1}, {"tagId", nullptr}},
       "invalid args `tagId` for command `remove_tag`: invalid type: null, expected i64"},
      {"update_tag",
       {{"id", 1}, {"name", "x"}, {"color", 5}},
       "invalid args `color` for command `update_tag`: invalid type: integer `5`, expected a "
       "string"},
      {"delete_tag",
       {},
       "invalid args `id` for command `delete_tag`: command delete_tag missing "
       "required key id"},
  };
  // These calls come from "main", which may not use the commands at all, and still get the
  // argument error: arguments are decoded before the window is checked.
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args, "main"), c.expected) << c.command;

  const auto file = file_row("/data/a.txt");
  // Here the arguments are well formed and the file id exists, so the window is the only reason
  // left to refuse.
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"add_tag", {{"fileId", file}, {"tagName", "t"}}},
           {"add_tag_to_path", {{"path", "/data/b.txt"}, {"tagName", "t"}}},
           {"get_all_tags", nlohmann::json::object()},
       })
    EXPECT_EQ(error(command, args, "main"), "not available in window main") << command;
  EXPECT_EQ(number("SELECT COUNT(*) FROM tags"), 0);
  // The one row is the one inserted by the test itself; "/data/b.txt" was not added.
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 1);
}

}  // namespace
}  // namespace diver::files::testing
