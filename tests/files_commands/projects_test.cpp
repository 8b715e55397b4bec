// The project commands and the row of a path, on a fresh index, through the dispatcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/commands/file_rows.h"
#include "index_commands_fixture.h"
#include "support/temp_dir.h"

namespace diver::files::testing {
namespace {

namespace fs = std::filesystem;
using Projects = IndexCommandsFixture;

// Each create answers with the row it made. The ids 1 and 2 come from the fresh index, and the
// create refused for a taken name must leave no third row for the listing at the end.
TEST_F(Projects, CreateProjectAnswersTheValuesAsPassedInKeyOrder) {
  // The reply is compared as raw text, because parsing it first would hide the order of the keys.
  // Left-out fields come back as null instead of being dropped.
  EXPECT_EQ(ok("create_project", {{"name", "Plain"}}),
            R"({"id":1,"name":"Plain","description":null,"color":null})");
  // An explicit NULL, not the column default.
  EXPECT_EQ(strings("SELECT quote(color) FROM projects"), std::vector<std::string>{"NULL"});
  // These values hold a quote, the LIKE wildcards, a backslash and an end of statement. They must
  // reach SQLite as plain data: the listing below still finds the table and gives back both texts
  // unchanged.
  EXPECT_EQ(ok("create_project", {{"name", "it's 50%_\\"},
                                  {"description", "say \"hi\"'); DROP TABLE projects; --"},
                                  {"color", "#'%"}}),
            R"({"id":2,"name":"it's 50%_\\","description":"say \"hi\"'); DROP TABLE projects; )"
            R"(--","color":"#'%"})");
  // A name can be used once, whatever the other fields say. 2067 is SQLite's extended code for a
  // unique constraint: the base code 19 plus 8 * 256.
  EXPECT_EQ(error("create_project", {{"name", "Plain"}, {"color", "#fff"}}),
            "error returned from database: (code: 2067) UNIQUE constraint failed: projects.name");

  // The listing adds file_count to the keys of the create reply. A project without members is
  // listed with 0, so the count must not come from a join that drops empty projects.
  EXPECT_EQ(ok("get_all_projects"),
            R"([{"id":1,"name":"Plain","description":null,"color":null,"file_count":0},)"
            R"({"id":2,"name":"it's 50%_\\","description":"say \"hi\"'); DROP TABLE projects; )"
            R"(--","color":"#'%","file_count":0}])");
}

// Covers the empty index, the member count and the sort order. By bytes, upper case comes before
// lower case (A is 0x41, a is 0x61), so Beta stands before alpha. A collation that ignores case
// would mix them.
TEST_F(Projects, ListingCountsMembersAndSortsNamesByTheirBytes) {
  EXPECT_EQ(ok("get_all_projects"), "[]");
  // The order of creation sets the ids, so beta is project 1 and gets both members below. Names
  // that differ only in case are different projects.
  for (auto name : {"beta", "Alpha", "alpha", "Beta"})
    ASSERT_TRUE(call("create_project", {{"name", name}})) << name;
  const auto a = file_row("/data/a");
  const auto b = file_row("/data/b");
  ASSERT_EQ(ok("assign_file_to_project", {{"fileId", a}, {"projectId", 1}, {"x", 0}, {"y", 0}}),
            "null");
  ASSERT_EQ(ok("assign_file_to_project", {{"fileId", b}, {"projectId", 1}, {"x", 0}, {"y", 0}}),
            "null");
  // Name and count are joined into one string, so a single comparison checks the order and the
  // counts together.
  std::vector<std::string> listed;
  for (const auto& project : nlohmann::json::parse(ok("get_all_projects")))
    listed.push_back(project["name"].get<std::string>() + ":" +
                     std::to_string(project["file_count"].get<int>()));
  EXPECT_EQ(listed, (std::vector<std::string>{"Alpha:0", "Beta:0", "alpha:0", "beta:2"}));
}

// A position has three writers with different rules. Assigning by id replaces the position,
// assigning by path sets one only for a new membership, and update_file_position changes only a
// membership that is already there.
TEST_F(Projects, PositionsAreOverwrittenByAssignAndKeptByAssignToPath) {
  ASSERT_TRUE(call("create_project", {{"name", "P"}}));
  const auto file = file_row(at("a.txt"));
  ASSERT_EQ(ok("assign_file_to_project", {{"fileId", file}, {"projectId", 1}, {"x", 5}, {"y", 6}}),
            "null");
  // Assigning the same pair again is no error and moves the file from 5,6 to -7,8.
  ASSERT_EQ(ok("assign_file_to_project", {{"fileId", file}, {"projectId", 1}, {"x", -7}, {"y", 8}}),
            "null");
  // The query has no WHERE, so a second row for the same pair would show up as a second string.
  auto positions = [&] { return strings("SELECT pos_x || ',' || pos_y FROM file_projects"); };
  EXPECT_EQ(positions(), std::vector<std::string>{"-7,8"});

  // The page sends no position here. A file that is already a member must keep -7,8 and not jump
  // to the default place.
  ASSERT_EQ(ok("assign_project_to_path", {{"path", at("a.txt")}, {"projectId", 1}}), "null");
  EXPECT_EQ(positions(), std::vector<std::string>{"-7,8"});

  // A path not indexed yet gets its row and the place (100, 100).
  diver::testing::write_file(tree / "b.txt", "bb");
  ASSERT_EQ(ok("assign_project_to_path", {{"path", at("b.txt")}, {"projectId", 1}}), "null");
  EXPECT_EQ(strings("SELECT f.name || ':' || fp.pos_x || ',' || fp.pos_y FROM file_projects fp "
                    "JOIN files f ON f.id = fp.file_id ORDER BY f.name"),
            (std::vector<std::string>{"a.txt:-7,8", "b.txt:100,100"}));

  // These are the two ends of a signed 32-bit integer, and both must be stored unchanged. In C++
  // the literal 2147483648 is already a 64-bit long here, so negating it does not overflow.
  ASSERT_EQ(ok("update_file_position",
               {{"fileId", file}, {"projectId", 1}, {"x", 2147483647}, {"y", -2147483648}}),
            "null");
  EXPECT_EQ(strings("SELECT pos_x || ',' || pos_y FROM file_projects WHERE file_id = " +
                    std::to_string(file)),
            std::vector<std::string>{"2147483647,-2147483648"});

  // A pair that is no membership: a quiet success that changes nothing.
  EXPECT_EQ(ok("update_file_position", {{"fileId", 99}, {"projectId", 1}, {"x", 1}, {"y", 1}}),
            "null");
  EXPECT_EQ(ok("remove_file_from_project", {{"fileId", 99}, {"projectId", 1}}), "null");
  // Still the memberships of a.txt and b.txt: neither the update nor the removal for file 99 added
  // or dropped one.
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_projects"), 2);
  EXPECT_EQ(ok("remove_file_from_project", {{"fileId", file}, {"projectId", 1}}), "null");
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_projects"), 1);
}

// The membership table relies on the database to refuse unknown ids. SQLite enforces foreign keys
// per connection and by default leaves them off, so these answers also show that the index
// connection turns them on.
TEST_F(Projects, MembershipsNeedAnExistingRowAndProject) {
  ASSERT_TRUE(call("create_project", {{"name", "P"}}));
  const auto file = file_row("/data/a");
  // 787 is SQLite's extended code for a foreign key: the base code 19 plus 3 * 256. The text does
  // not tell which of the two ids is unknown.
  const std::string foreign_key =
      "error returned from database: (code: 787) FOREIGN KEY constraint failed";
  // First the file is unknown and the project exists, then the other way round, so each of the two
  // keys is tested by itself.
  EXPECT_EQ(error("assign_file_to_project", {{"fileId", 42}, {"projectId", 1}, {"x", 0}, {"y", 0}}),
            foreign_key);
  EXPECT_EQ(
      error("assign_file_to_project", {{"fileId", file}, {"projectId", 42}, {"x", 0}, {"y", 0}}),
      foreign_key);
  // The row made for the path stays when the membership is refused.
  EXPECT_EQ(error("assign_project_to_path", {{"path", at("new.txt")}, {"projectId", 42}}),
            foreign_key);
  EXPECT_GT(id_of(at("new.txt")), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_projects"), 0);

  // A page text that is no absolute path never becomes a row.
  EXPECT_EQ(error("assign_project_to_path", {{"path", "notes.txt"}, {"projectId", 1}}),
            "Der Pfad muss vollständig angegeben werden.");
  // This path is absolute and would resolve to a place inside the tree, yet the component alone is
  // enough for the refusal. The path is not normalised first.
  EXPECT_EQ(error("assign_project_to_path", {{"path", at("a/../b")}, {"projectId", 1}}),
            "Der Pfad darf kein „..“ enthalten.");
  // The two rows are /data/a and new.txt. The two refused texts added none.
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_projects"), 0);
}

// Memberships must not outlive either side, while files and tags must survive the deletion of a
// project. Both files start in both projects, which makes four memberships: a/1, a/2, b/1 and b/2.
TEST_F(Projects, DeletingAProjectOrARowTakesTheMembershipsAlongAndNothingElse) {
  ASSERT_TRUE(call("create_project", {{"name", "P"}}));
  ASSERT_TRUE(call("create_project", {{"name", "Q"}}));
  const auto a = file_row("/data/a");
  const auto b = file_row("/data/b");
  for (auto file : {a, b})
    for (int project : {1, 2})
      ASSERT_EQ(ok("assign_file_to_project",
                   {{"fileId", file}, {"projectId", project}, {"x", 1}, {"y", 1}}),
                "null");
  ASSERT_TRUE(call("add_tag", {{"fileId", a}, {"tagName", "kept"}}));

  // This drops a/1 and b/1 and leaves a/2 and b/2. The tag on file a guards against a deletion
  // that reaches further than the memberships.
  EXPECT_EQ(ok("delete_project", {{"id", 1}}), "null");
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_projects WHERE project_id = 1"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 1);

  // The row is deleted by plain SQL and not by a command, so it is the database that must remove
  // a/2. Only b/2 remains.
  exec("DELETE FROM files WHERE id = " + std::to_string(a));
  EXPECT_EQ(strings("SELECT file_id || '/' || project_id FROM file_projects"),
            std::vector<std::string>{std::to_string(b) + "/2"});
  EXPECT_EQ(ok("delete_project", {{"id", 1}}), "null");  // gone already: no error
}

// The order follows the second argument of file_row, which rises with each row: folder with 30
// comes first, then .hidden with 20, then old.txt with 10.
TEST_F(Projects, ProjectFilesAreTheMembersNewestFirstWithoutTagsOrPositions) {
  ASSERT_TRUE(call("create_project", {{"name", "P"}}));
  diver::testing::write_file(tree / ".hidden", "h");
  const auto old_file = file_row(at("old.txt"), 10);
  const auto hidden = file_row(at(".hidden"), 20);
  const auto folder = file_row(at("folder"), 30, true);
  // This row has the highest value of all and no membership. If the listing did not filter by
  // project, it would come first.
  file_row(at("outside.txt"), 40);
  for (auto file : {old_file, hidden, folder})
    ASSERT_EQ(
        ok("assign_file_to_project", {{"fileId", file}, {"projectId", 1}, {"x", 3}, {"y", 4}}),
        "null");
  // Together with the position 3,4 above, this tag makes sure there is something to leave out.
  // Without them the empty fields checked below would prove nothing.
  ASSERT_TRUE(call("add_tag", {{"fileId", old_file}, {"tagName", "t"}}));

  auto records = nlohmann::json::parse(ok("get_project_files", {{"projectId", 1}}));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["name"], "folder");
  EXPECT_EQ(records[0]["is_directory"], true);
  EXPECT_EQ(records[1]["name"], ".hidden");
  EXPECT_EQ(records[1]["is_hidden"], true);
  EXPECT_EQ(records[2]["name"], "old.txt");
  EXPECT_EQ(records[2]["is_hidden"], false);
  // The fields stay in the record, with empty arrays and nulls, so it keeps its shape although the
  // data is not filled in by this command.
  for (const auto& record : records) {
    EXPECT_EQ(record["tags"], nlohmann::json::array());
    EXPECT_EQ(record["projects"], nlohmann::json::array());
    EXPECT_TRUE(record["pos_x"].is_null() && record["pos_y"].is_null());
  }
  // An unknown project answers like an empty one and gives no error.
  EXPECT_EQ(ok("get_project_files", {{"projectId", 9}}), "[]");
}

// A file counts as unassigned when it has no membership in any project. The listing is again
// newest first, and unlike get_project_files it fills in the tags.
TEST_F(Projects, UnassignedFilesMatchTheQueryWithLikeWildcardsAndCarryTheirTags) {
  ASSERT_TRUE(call("create_project", {{"name", "P"}}));
  const auto abc = file_row("/data/abc.txt", 1);
  file_row("/data/aXc.txt", 2);
  file_row("/data/zzz", 3, true);
  // The name matches most of the queries below and the row is the newest, so it would lead those
  // answers if members were not left out.
  const auto member = file_row("/data/abc-member.txt", 4);
  ASSERT_EQ(
      ok("assign_file_to_project", {{"fileId", member}, {"projectId", 1}, {"x", 0}, {"y", 0}}),
      "null");
  // two is added before one and gets the lower id. The reply below lists two first, so the tags
  // are not sorted by name.
  ASSERT_TRUE(call("add_tag", {{"fileId", abc}, {"tagName", "two"}}));
  ASSERT_TRUE(call("add_tag", {{"fileId", abc}, {"tagName", "one"}}));

  // Keeps the order of the reply, so every comparison below checks the sorting as well as the
  // matching.
  auto names = [&](nlohmann::json args) {
    std::vector<std::string> out;
    for (const auto& record : nlohmann::json::parse(ok("get_unassigned_files", std::move(args))))
      out.push_back(record["name"]);
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(nlohmann::json::object()), (Names{"zzz", "aXc.txt", "abc.txt"}));
  // An explicit null means the same as no query at all: everything unassigned is listed.
  EXPECT_EQ(names({{"query", nullptr}}), (Names{"zzz", "aXc.txt", "abc.txt"}));
  // Here the query's wildcards act, and ASCII letters match in either case.
  EXPECT_EQ(names({{"query", "a_c"}}), (Names{"aXc.txt", "abc.txt"}));
  // The percent sign stands for any run of characters, so both .txt names match. zzz must stay
  // out, though a match anywhere in its path /data/zzz would let it in: data holds an a followed
  // by a t.
  EXPECT_EQ(names({{"query", "a%t"}}), (Names{"aXc.txt", "abc.txt"}));
  EXPECT_EQ(names({{"query", "ABC"}}), (Names{"abc.txt"}));
  EXPECT_EQ(names({{"query", "nothing"}}), Names{});

  auto records = nlohmann::json::parse(ok("get_unassigned_files", {{"query", "abc"}}));
  ASSERT_EQ(records.size(), 1u);
  // The expected tags are parsed, so the order of their keys does not matter here, but the order
  // of the tags does. The colour was not given to add_tag and is the one it fills in itself.
  EXPECT_EQ(records[0]["tags"],
            nlohmann::json::parse(R"([{"id":1,"name":"two","color":"#3b82f6"},)"
                                  R"({"id":2,"name":"one","color":"#3b82f6"}])"));
  EXPECT_EQ(records[0]["projects"], nlohmann::json::array());
  EXPECT_TRUE(records[0]["pos_x"].is_null());
}

// The limit must cut off the oldest rows, so sorting has to happen before cutting. A limit applied
// in insertion order would keep f1 to f200.
TEST_F(Projects, UnassignedFilesStopAtTwoHundredNewestFirst) {
  // One statement makes 205 rows, with i both in the name and as the last change. The newest 200
  // are therefore f205 down to f6, and f1 to f5 fall off.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
      "INSERT INTO files (path, name, size, last_modified) SELECT '/data/f' || i, 'f' || i, 0, i "
      "FROM n");
  auto records = nlohmann::json::parse(ok("get_unassigned_files"));
  ASSERT_EQ(records.size(), 200u);
  EXPECT_EQ(records.front()["name"], "f205");
  EXPECT_EQ(records.back()["name"], "f6");
}

// A bad argument must be refused while the arguments are read. The member placed at 1,2 is the
// witness: it must still be there after all the refused calls.
TEST_F(Projects, PositionArgumentsOutsideThirtyTwoBitsFailBeforeAnyStatement) {
  ASSERT_TRUE(call("create_project", {{"name", "P"}}));
  const auto file = file_row("/data/a");
  ASSERT_EQ(ok("assign_file_to_project", {{"fileId", file}, {"projectId", 1}, {"x", 1}, {"y", 2}}),
            "null");
  struct Case {
    std::string key;
    nlohmann::json value;
    std::string reason;
  };
  // The first two values lie one past either end of the range, so a cast would wrap them to the
  // opposite end without a sound. The others show that fractions are not rounded and digits in a
  // string are not parsed.
  const std::vector<Case> cases = {
      {"x", 2147483648ll, "invalid value: integer `2147483648`, expected i32"},
      {"y", -2147483649ll, "invalid value: integer `-2147483649`, expected i32"},
      {"x", 1.5, "invalid type: floating point `1.5`, expected i32"},
      {"y", "3", "invalid type: string \"3\", expected i32"},
  };
  for (const std::string command : {"assign_file_to_project", "update_file_position"}) {
    for (const auto& c : cases) {
      // Both coordinates start as a valid 9 and just one is replaced. If a statement ran despite
      // the bad one, a 9 could show up in the position checked at the end.
      nlohmann::json args = {{"fileId", file}, {"projectId", 1}, {"x", 9}, {"y", 9}};
      args[c.key] = c.value;
      EXPECT_EQ(error(command, args),
                "invalid args `" + c.key + "` for command `" + command + "`: " + c.reason)
          << command << " " << c.key;
    }
  }
  EXPECT_EQ(strings("SELECT pos_x || ',' || pos_y FROM file_projects"),
            std::vector<std::string>{"1,2"});
  // Even a float with a whole value is refused for an integer argument. The text prints it without
  // its fraction, as 1.
  EXPECT_EQ(error("get_project_files", {{"projectId", 1.0}}),
            "invalid args `projectId` for command `get_project_files`: invalid type: floating "
            "point `1`, expected i64");
  // The window is checked too: from main the command is refused, and the count below shows that Q
  // was not created.
  EXPECT_EQ(error("create_project", {{"name", "Q"}}, "main"), "not available in window main");
  EXPECT_EQ(number("SELECT COUNT(*) FROM projects"), 1);
}

// Assigning by path makes the missing file row from what the disk tells. Three kinds are compared:
// a folder, a file with an unusual time and a path with nothing behind it, which still gets a row.
TEST_F(Projects, TheRowOfAPathTakesItsMetadataOrNoneWhenItCannotBeRead) {
  fs::create_directories(tree / "folder");
  diver::testing::write_file(tree / "before-1970.txt", "abc");
  // A last change before 1970 is stored as 0.
  const timespec times[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  // Minus 86400 seconds is one day before 1970. UTIME_OMIT leaves the access time alone, so only
  // the last change moves.
  ASSERT_EQ(::utimensat(AT_FDCWD, at("before-1970.txt").c_str(), times, 0), 0);
  ASSERT_TRUE(call("create_project", {{"name", "P"}}));
  // The second round finds the rows of the first and must reuse them, so there are three files
  // afterwards and not six.
  for (int round = 0; round < 2; ++round)
    for (auto name : {"folder", "before-1970.txt", "missing.txt"})
      ASSERT_EQ(ok("assign_project_to_path", {{"path", at(name)}, {"projectId", 1}}), "null");
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 3);

  // In SQL, joining text with NULL gives NULL for the whole string. The hash therefore goes
  // through quote(), which turns a missing one into the word NULL.
  auto row = [&](const std::string& name) {
    return strings(
        "SELECT name || '|' || size || '|' || last_modified || '|' || is_directory || '|' || "
        "quote(hash) || '|' || (created_at > 0) FROM files WHERE name = '" +
        name + "'");
  };
  EXPECT_EQ(row("before-1970.txt"), std::vector<std::string>{"before-1970.txt|3|0|0|NULL|1"});
  EXPECT_EQ(row("missing.txt"), std::vector<std::string>{"missing.txt|0|0|0|NULL|1"});
  // Size and time are 0 for a missing file, but an old empty file could have the same values.
  // added_at is left NULL.
  EXPECT_EQ(strings("SELECT quote(added_at) FROM files WHERE name = 'missing.txt'"),
            std::vector<std::string>{"NULL"});
  EXPECT_EQ(number("SELECT is_directory FROM files WHERE name = 'folder'"), 1);
  EXPECT_GT(number("SELECT last_modified FROM files WHERE name = 'folder'"), 0);
  // The birth time where the file system keeps one, else the (clamped) last change.
  const auto added = number("SELECT added_at FROM files WHERE name = 'before-1970.txt'");
  // Which branch holds depends on the file system: 0 is the clamped last change, and a birth time
  // from this test run lies far above the bound. A value between or below would be neither.
  EXPECT_TRUE(added == 0 || added > 1'000'000'000) << added;
  // The full-text table learnt of the new rows.
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_search"), 3);
}

// Trailing separators and a final dot are skipped, so /data/x/. gives x. The root and a path
// ending in two dots have no name of their own and give an empty string, which callers must be
// ready for.
TEST(EntryName, IsTheLastComponentOfThePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/data/a.txt", "a.txt"},
      {"/data/folder/", "folder"},
      {"/data//x//", "x"},
      {"/data/x/.", "x"},
      {"/", ""},
      {"/data/..", ""},
      {"/.hidden", ".hidden"},
      {"/data/a b'%", "a b'%"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(entry_name(path), name) << path;
}

}  // namespace
}  // namespace diver::files::testing
