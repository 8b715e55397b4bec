// The older search on a fixture index, through the dispatcher.
#include "files/commands/older_search.h"

#include <gtest/gtest.h>

#include "index_commands_fixture.h"
#include "support/temp_dir.h"

namespace diver::files::testing {
namespace {

using Names = std::vector<std::string>;

class OlderSearchTest : public IndexCommandsFixture {
 protected:
  // Returns the paths in the order of the reply, so comparing the result checks the sorting as
  // well as the matches. If the call fails, ok returns an empty string and the parse throws.
  Names paths(nlohmann::json args) {
    Names out;
    for (const auto& record : nlohmann::json::parse(ok("search_files", std::move(args))))
      out.push_back(record["path"]);
    return out;
  }
  // The nested braces make a JSON object, because the inner pair starts with a string: query("x")
  // is {"query":"x"}.
  static nlohmann::json query(const std::string& text) { return {{"query", text}}; }
};

TEST(EscapeLike, EscapesTheWildcardsAndTheEscapeCharacter) {
  EXPECT_EQ(escape_like("plain"), "plain");
  // Without the C++ escaping, a%b_c\d becomes a\%b\_c\\d: each of the three special characters
  // gets one backslash in front.
  EXPECT_EQ(escape_like("a%b_c\\d"), "a\\%b\\_c\\\\d");
  // Quotes mean nothing to LIKE and stay as they are.
  EXPECT_EQ(escape_like("'\""), "'\"");
}

TEST_F(OlderSearchTest, TheUsersTextMatchesLiterallyInNameOrPathWithAsciiCaseFolding) {
  // The rows come in pairs of a target and a decoy. If '%' acted as a wildcard, "a%b" would also
  // find axxb.txt; if '_' did, "a_b" would also find acb.txt. The second argument is
  // last_modified, which falls from row to row because results come newest first.
  file_row("/data/a%b.txt", 9);
  file_row("/data/axxb.txt", 8);
  file_row("/data/a_b.txt", 7);
  file_row("/data/acb.txt", 6);
  file_row("/data/back\\slash", 5);
  file_row("/data/backXslash", 4);
  file_row("/data/Report.PDF", 3);
  file_row("/data/ärger", 2);
  file_row("/data/it's", 1);
  file_row("/Folder-Match/inside", 0);

  struct Case {
    std::string text;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"a%b", {"/data/a%b.txt"}},
      {"a_b", {"/data/a_b.txt"}},
      {"%", {"/data/a%b.txt"}},
      {"_", {"/data/a_b.txt"}},
      {"back\\slash", {"/data/back\\slash"}},
      {"report.pdf", {"/data/Report.PDF"}},
      {"ÄRGER", {}},  // only A to Z fold
      {"it's", {"/data/it's"}},
      {"folder-match", {"/Folder-Match/inside"}},  // the path counts as well as the name
      {"no such", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths(query(c.text)), c.expected) << c.text;
}

TEST_F(OlderSearchTest, FolderFilterListsWhatLiesBelowTheFolderWithOrWithoutTrailingSlash) {
  // The folder's own row must not appear among what lies below it. The rows under docs2 and
  // "docs." begin with the same text as docs, so a bare prefix match would wrongly include them.
  file_row("/data/docs", 9, true);
  file_row("/data/docs/a.txt", 8);
  file_row("/data/docs/sub/b.txt", 7);
  file_row("/data/docs2/c.txt", 6);
  file_row("/data/5%/d.txt", 5);
  file_row("/data/5x/e.txt", 4);
  file_row("/data/Docs/f.txt", 3);
  file_row("/data/docs./g.txt", 2);
  // Paths compare case-sensitively: /data/Docs is another folder.
  const Names below = {"/data/docs/a.txt", "/data/docs/sub/b.txt"};
  EXPECT_EQ(paths({{"query", ""}, {"folderFilter", "/data/docs"}}), below);
  EXPECT_EQ(paths({{"query", ""}, {"folderFilter", "/data/docs/"}}), below);
  // Text and folder apply together: of the two files below docs, only the path of b.txt contains a
  // "b".
  EXPECT_EQ(paths({{"query", "b"}, {"folderFilter", "/data/docs"}}), Names{"/data/docs/sub/b.txt"});
  EXPECT_EQ(paths({{"query", ""}, {"folderFilter", "/data/5%"}}), Names{"/data/5%/d.txt"});
  // As a wildcard, "5_" would cover both 5% and 5x; taken literally, no such folder exists.
  EXPECT_EQ(paths({{"query", ""}, {"folderFilter", "/data/5_"}}), Names{});
  EXPECT_EQ(paths({{"query", ""}, {"folderFilter", "/data/Docs"}}), Names{"/data/Docs/f.txt"});
  EXPECT_EQ(paths({{"query", ""}, {"folderFilter", "/DATA/docs"}}), Names{});
  EXPECT_EQ(paths({{"query", ""}, {"folderFilter", "/data/docs."}}), Names{"/data/docs./g.txt"});
  // A null filter counts as no filter, so all eight rows come back, the folder's own row included.
  EXPECT_EQ(paths({{"query", ""}, {"folderFilter", nullptr}}).size(), 8u);
}

TEST_F(OlderSearchTest, FiltersComeWithTagsProjectsAndThePositionsInTheFilteredProject) {
  // On the fresh database these rows get the ids 1, 2 and 3, and the projects P and Q get 1 and 2;
  // the literal ids further down rely on this order.
  const auto both = file_row("/data/both.txt", 3);
  const auto tagged = file_row("/data/tagged.txt", 2);
  const auto unplaced = file_row("/data/unplaced.txt", 1);
  for (auto name : {"P", "Q"}) ASSERT_TRUE(call("create_project", {{"name", name}}));
  for (auto file : {both, tagged})
    for (auto tag : {"red", "blue"})
      ASSERT_TRUE(call("add_tag", {{"fileId", file}, {"tagName", tag}}));
  // The same file gets a different place in each project, so the reply shows which membership its
  // position was read from.
  ASSERT_TRUE(
      call("assign_file_to_project", {{"fileId", both}, {"projectId", 1}, {"x", 11}, {"y", 12}}));
  ASSERT_TRUE(
      call("assign_file_to_project", {{"fileId", both}, {"projectId", 2}, {"x", 21}, {"y", 22}}));
  // A membership written without a place has the columns' default (0, 0).
  exec("INSERT INTO file_projects (file_id, project_id) VALUES (" + std::to_string(unplaced) +
       ", 1)");

  // Several tags and projects on one row: the row is listed once.
  const std::string reply =
      ok("search_files", {{"query", ""}, {"tagFilter", "red"}, {"projectFilter", "Q"}});
  auto records = nlohmann::json::parse(reply);
  // Both filters must hold: tagged.txt has the tag but no project, and unplaced.txt is only in P
  // and has no tag.
  ASSERT_EQ(records.size(), 1u);
  // Comparing the raw text also fixes the order of the keys. The filters choose the row but do not
  // trim its lists: P and blue are still there, while the position 21, 22 is the one in Q.
  // created_at is copied from the reply because its value is not known beforehand.
  EXPECT_EQ(reply, R"([{"id":1,"path":"/data/both.txt","name":"both.txt","hash":null,"size":1,)"
                   R"("last_modified":3,"created_at":)" +
                       records[0]["created_at"].dump() +
                       R"(,"is_directory":false,"is_hidden":false,"projects":[)"
                       R"({"id":1,"name":"P","description":null,"color":null},)"
                       R"({"id":2,"name":"Q","description":null,"color":null}],"tags":[)"
                       R"({"id":1,"name":"red","color":"#3b82f6"},)"
                       R"({"id":2,"name":"blue","color":"#3b82f6"}],"pos_x":21,"pos_y":22}])");

  records = nlohmann::json::parse(ok("search_files", {{"query", ""}, {"projectFilter", "P"}}));
  ASSERT_EQ(records.size(), 2u);
  // Filtering by P gives the same file its place in P, 11 instead of 21.
  EXPECT_EQ(records[0]["pos_x"], 11);
  EXPECT_EQ(records[1]["path"], "/data/unplaced.txt");
  EXPECT_EQ(records[1]["pos_x"], 0);
  EXPECT_EQ(records[1]["pos_y"], 0);

  EXPECT_EQ(paths({{"query", ""}, {"tagFilter", "blue"}}),
            (Names{"/data/both.txt", "/data/tagged.txt"}));
  // An empty string is a filter like any other, unlike null: no tag has that name, so nothing
  // matches.
  EXPECT_EQ(paths({{"query", ""}, {"tagFilter", ""}}), Names{});
  EXPECT_EQ(paths({{"query", ""}, {"tagFilter", "Red"}}), Names{});  // names compare exactly

  // Without a project filter no record has a position.
  for (const auto& record : nlohmann::json::parse(ok("search_files", query(""))))
    EXPECT_TRUE(record["pos_x"].is_null() && record["pos_y"].is_null()) << record["path"];
}

TEST_F(OlderSearchTest, WithoutTextAndFiltersItListsTheHundredNewestLikeGetAllFiles) {
  EXPECT_EQ(ok("get_all_files"), "[]");
  // 37 and 121 share no factor, so (i * 37) % 121 gives each value from 1 to 120 exactly once, in
  // mixed order: i = 1 gives 37, i = 4 gives 148 - 121 = 27. Insertion order therefore cannot pass
  // for newest first.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
      "INSERT INTO files (path, name, size, last_modified) SELECT '/data/f' || i, 'f' || i, 0, "
      "(i * 37) % 121 FROM n");
  auto all = nlohmann::json::parse(ok("get_all_files"));
  ASSERT_EQ(all.size(), 100u);
  // Strictly greater is right because no two rows share a time. The hundred rows run from 120 down
  // to 21.
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_GT(all[i - 1]["last_modified"], all[i]["last_modified"]);
  EXPECT_EQ(all.front()["last_modified"], 120);
  EXPECT_EQ(ok("search_files", query("")), ok("get_all_files"));
}

TEST_F(OlderSearchTest, HiddenMeansAReadableEntryWhoseNameBeginsWithADot) {
  diver::testing::write_file(tree / ".present", "x");
  diver::testing::write_file(tree / "visible", "x");
  // The rows are numbered 3, 2, 1 to fix the order of the answers. ".gone" has a row but no file
  // on disk, so it is not reported as hidden despite its dot.
  file_row(at(".present"), 3);
  file_row(at(".gone"), 2);
  file_row(at("visible"), 1);
  std::vector<bool> hidden;
  for (const auto& record : nlohmann::json::parse(ok("get_all_files")))
    hidden.push_back(record["is_hidden"]);
  EXPECT_EQ(hidden, (std::vector<bool>{true, false, false}));
}

TEST_F(OlderSearchTest, ArgumentsAndTheWindowGuard) {
  // The window "main" may not search either, yet the missing argument is what gets reported:
  // arguments are read before the window is checked. With a valid query the same window gets the
  // guard's text below.
  EXPECT_EQ(error("search_files", nlohmann::json::object(), "main"),
            "invalid args `query` for command `search_files`: command search_files missing "
            "required key query");
  EXPECT_EQ(error("search_files", {{"query", ""}, {"folderFilter", 3}}),
            "invalid args `folderFilter` for command `search_files`: invalid type: integer `3`, "
            "expected a string");
  EXPECT_EQ(error("search_files", query("x"), "main"), "not available in window main");
  EXPECT_EQ(error("get_all_files", nlohmann::json::object(), "ball"),
            "not available in window ball");
}

}  // namespace
}  // namespace diver::files::testing
