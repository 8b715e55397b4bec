// The address field: the typed text made into a folder path, the folder resolved, and the
// suggestions offered while the user types, from the file system, the standard folders and the
// file index. The commands run through the command channel in window "files", in a home folder
// of the test's own with its own user-dirs file and a fresh index.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "files/db/file_database.h"
#include "files/path_suggestions/folder_text.h"
#include "files/path_suggestions/suggestion_list.h"
#include "files_index/index_fixture.h"
#include "support/fake_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using diver::testing::FakeApp;
using diver::testing::ScopedEnv;

// The map compares by std::string, so the view is copied for the search. An empty optional means
// the variable is not set, which is different from a variable set to an empty text.
std::optional<std::string> lookup_in(const std::map<std::string, std::string>& vars,
                                     std::string_view name) {
  auto found = vars.find(std::string(name));
  if (found == vars.end()) return std::nullopt;
  return found->second;
}

// Covers the purely textual step: outer blanks go, Unicode ones such as U+00A0 included, then
// enclosing quotes, %NAME% is replaced, and the Windows style gets its backslashes. Nothing is
// looked up on disk, and the trailing slash of "/a/b/" stays.
TEST(FolderText, NormalisesTypedText) {
  const std::map<std::string, std::string> vars = {
      {"HOME", "/home/anna"}, {"A", "a"}, {"B", "b"}, {"LOOP", "%B%"}};
  // The variables come from the map through this callback, so the process environment cannot
  // influence the rows.
  const auto lookup = [&](std::string_view name) { return lookup_in(vars, name); };
  struct Case {
    std::string typed;
    PathStyle style;
    std::string expected;
  };
  // In "%X%A%B%" the name X is unset, so "%X%" stays and the search goes on at A, which finds
  // "%B%" and gives "%X%Ab". Going on at the closing '%' instead would read "%A%" and give
  // "%XaB%". A single '%' as in "50%_rabatt" opens no name, and "d:" gets its backslash because it
  // is meant as the root of the drive.
  const std::vector<Case> cases = {
      {"  \"/home/anna/Dokumente\" ", PathStyle::Posix, "/home/anna/Dokumente"},
      {"\u00a0/x\u2003", PathStyle::Posix, "/x"},
      {"%HOME%/Bilder", PathStyle::Posix, "/home/anna/Bilder"},
      {"%NOT_SET_ANYWHERE%/x", PathStyle::Posix, "%NOT_SET_ANYWHERE%/x"},
      {"%A%%B%", PathStyle::Posix, "ab"},
      // After an unset name the search goes on behind its closing '%'.
      {"%X%A%B%", PathStyle::Posix, "%X%Ab"},
      // An inserted value is not expanded again.
      {"%LOOP%", PathStyle::Posix, "%B%"},
      {"50%_rabatt", PathStyle::Posix, "50%_rabatt"},
      {"/a/b/", PathStyle::Posix, "/a/b/"},
      {"C:/Users/anna", PathStyle::Windows, "C:\\Users\\anna"},
      {"d:", PathStyle::Windows, "d:\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_folder_text(c.typed, c.style, lookup), c.expected) << c.typed;
}

// Builds on the normalised text and turns it into a full path. Relative text is joined to the
// current folder, and where that is empty or the word "Home", to the home folder.
TEST(FolderText, ResolvesTypedTextAgainstHomeAndCurrentFolder) {
  const std::map<std::string, std::string> vars = {{"HOME", "/home/anna"}};
  const auto lookup = [&](std::string_view name) { return lookup_in(vars, name); };
  struct Case {
    std::string typed;
    std::string current;
    PathStyle style;
    std::string home;
    std::string expected;
  };
  // The work is done on the text alone, so ".." stays in "/mnt/d/../x": dropping it together with
  // "d" could be wrong where d is a link. Repeated slashes and "." can go without that risk.
  // "~anna" is an ordinary name, as only "~" alone or before a separator means home. A current
  // folder of "D:" gets its separator first, giving "D:\Projekte".
  const std::vector<Case> cases = {
      {"", "/srv", PathStyle::Posix, "/home/anna", "/home/anna"},
      {"~", "/srv", PathStyle::Posix, "/home/anna", "/home/anna"},
      {"HOME", "/srv", PathStyle::Posix, "/home/anna", "/home/anna"},
      {"~/Dokumente", "/srv", PathStyle::Posix, "/home/anna", "/home/anna/Dokumente"},
      {"~/", "/srv", PathStyle::Posix, "/home/anna", "/home/anna"},
      {"//srv//data/./x/", "/", PathStyle::Posix, "/home/anna", "/srv/data/x"},
      {"Projekte", "/mnt/d", PathStyle::Posix, "/home/anna", "/mnt/d/Projekte"},
      {"Projekte", "Home", PathStyle::Posix, "/home/anna", "/home/anna/Projekte"},
      {"Projekte", "", PathStyle::Posix, "/home/anna", "/home/anna/Projekte"},
      {"../x", "/mnt/d", PathStyle::Posix, "/home/anna", "/mnt/d/../x"},
      {"~anna", "/mnt/d", PathStyle::Posix, "/home/anna", "/mnt/d/~anna"},
      {"Projekte", "D:", PathStyle::Windows, "C:\\Users\\anna", "D:\\Projekte"},
      {"~/Docs", "D:\\", PathStyle::Windows, "C:\\Users\\anna", "C:\\Users\\anna\\Docs"},
      {"d:", "C:\\", PathStyle::Windows, "C:\\Users\\anna", "d:\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_typed_folder(c.typed, c.current, c.home, c.style, lookup), c.expected)
        << c.typed << " in " << c.current;
}

// Roots are the edge cases here. They have no last component and no parent, while the parent of a
// first-level folder is the root with its separator kept, "/" or "C:\". A trailing ".." is not a
// name that could be shown either.
TEST(FolderText, ComponentsAndDisplayForm) {
  EXPECT_EQ(last_component("/home/anna", PathStyle::Posix), "anna");
  EXPECT_EQ(last_component("/", PathStyle::Posix), std::nullopt);
  EXPECT_EQ(last_component("/a/..", PathStyle::Posix), std::nullopt);
  EXPECT_EQ(last_component("C:\\", PathStyle::Windows), std::nullopt);
  EXPECT_EQ(parent_path("/home/anna", PathStyle::Posix), "/home");
  EXPECT_EQ(parent_path("/home", PathStyle::Posix), "/");
  EXPECT_EQ(parent_path("/", PathStyle::Posix), std::nullopt);
  EXPECT_EQ(parent_path("C:\\Daten", PathStyle::Windows), "C:\\");
  EXPECT_EQ(display_path_text("\\\\?\\UNC\\server\\share", PathStyle::Windows),
            "\\\\server\\share");
  EXPECT_EQ(display_path_text("\\\\?\\C:\\Daten", PathStyle::Windows), "C:\\Daten");
  // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, written EF BF BD, because the
  // text ends up in JSON, which needs valid UTF-8.
  EXPECT_EQ(display_path_text("/a/\xff", PathStyle::Posix), "/a/\xEF\xBF\xBD");
}

TEST(SuggestionList, LimitsAndDropsRepeatsIgnoringAsciiCase) {
  // A missing limit means 8, and a given one is pulled into the range from 1 to 15: 0 becomes 1
  // and 16 becomes 15.
  EXPECT_EQ(suggestion_limit(std::nullopt), 8u);
  EXPECT_EQ(suggestion_limit(0), 1u);
  EXPECT_EQ(suggestion_limit(9), 9u);
  EXPECT_EQ(suggestion_limit(16), 15u);
  // With room for two, push says no for two reasons: "/daten" repeats "/Daten" apart from the
  // case, and "/mehr" comes when the list is full. The refused repeat uses up no place, so "/"
  // still fits.
  SuggestionList list(2);
  EXPECT_TRUE(list.push("/Daten"));
  EXPECT_FALSE(list.push("/daten"));
  EXPECT_TRUE(list.push("/"));
  EXPECT_FALSE(list.push("/mehr"));
  ASSERT_EQ(list.items().size(), 2u);
  // The name is the last component; "/" has none, so the path itself takes its place.
  EXPECT_EQ(list.items()[0].name, "Daten");
  EXPECT_EQ(list.items()[1].name, "/");
  EXPECT_EQ(nlohmann::ordered_json(list.items()[0]).dump(), R"({"path":"/Daten","name":"Daten"})");
}

// Runs the real commands against a small home folder on disk and an index table that starts
// without rows for it. Disk content is made with the fs calls and index content with index_row, so
// a test decides for each path which source knows it. The temporary folder, the pool and exec come
// from IndexFixture.
class AddressField : public files::testing::IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    // The commands answer with canonical paths. Without this call a temporary folder reached
    // through a link would make the comparisons fail.
    root = fs::canonical(temp.path());
    home = root / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Dokumente");
    fs::create_directories(home / "Work/Projekte");
    fs::create_directories(home / "Mit Leerzeichen");
    fs::create_symlink(home / "Work", home / "link-to-work");
    diver::testing::write_file(home / "notes.txt", "x");
    fs::create_directories(root / "elsewhere/Musik");
    // Each entry prepares a case: Desktop is never created, Dokumente lies in the home and is
    // found on disk as well, Downloads names the home itself, and Musik lies outside the home, so
    // that only its role as a standard folder can bring it up.
    diver::testing::write_file(home / ".config/user-dirs.dirs",
                               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                               "XDG_DOWNLOAD_DIR=\"$HOME\"\n"
                               "XDG_MUSIC_DIR=\"" +
                                   (root / "elsewhere/Musik").string() + "\"\n");
    env.emplace_back(std::make_unique<ScopedEnv>("HOME", home.c_str()));
    env.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home / ".config").c_str()));
    // The null value stands for a variable that is not set, so %NOT_SET_ANYWHERE% stays unexpanded
    // whatever the machine's environment holds.
    env.emplace_back(std::make_unique<ScopedEnv>("NOT_SET_ANYWHERE", nullptr));
    // The app is created after the variables are in place, so it cannot pick up the real home
    // folder.
    app.emplace();
    app->open("files", "app://localhost/files.html");
    // The app gets a database on the fixture's own pool, so rows added by index_row are visible to
    // the commands.
    app->app().manage(std::make_shared<FileDatabase>(FileDatabase{pool}));
  }
  // The app goes first, while the test's variables still hold; only then are these given up.
  void TearDown() override {
    app.reset();
    env.clear();
  }

  shell::Reply call(const std::string& command, const nlohmann::json& args) {
    return app->call("files", "plugin:files|" + command, args.dump());
  }

  // The outcome of resolving `typed` in `current`: the folder, or the error text.
  std::string resolved(const std::string& typed, const std::string& current) {
    auto reply = call("resolve_directory_path", {{"path", typed}, {"currentPath", current}});
    // The prefix keeps a failure apart from a path, so that one expected column can hold both.
    if (!reply) return "error: " + reply.error();
    return nlohmann::json::parse(*reply).get<std::string>();
  }

  // Returns only the paths, in the order offered. A limit left at null is not sent at all, which
  // is how the tests reach the default of the command.
  std::vector<std::string> suggested(const std::string& query, const std::string& current,
                                     nlohmann::json limit = nullptr) {
    nlohmann::json args = {{"query", query}, {"currentPath", current}};
    if (!limit.is_null()) args["limit"] = limit;
    auto reply = call("suggest_directory_paths", args);
    EXPECT_TRUE(reply) << reply.error();
    std::vector<std::string> paths;
    // ASSERT cannot be used in a function that returns a value, so the failed case leaves by hand
    // before the reply is read.
    if (!reply) return paths;
    // The ordered JSON type keeps the keys as they were sent. The plain one sorts them, "name"
    // would come first, and the check on the first key could not hold.
    for (const auto& item : nlohmann::ordered_json::parse(*reply)) {
      EXPECT_EQ(item.begin().key(), "path");
      paths.push_back(item["path"].get<std::string>());
    }
    return paths;
  }

  // Adds a row to the index only; nothing is created on disk. A failing ASSERT leaves this helper
  // but not the test that called it.
  void index_row(const fs::path& path, bool directory = true) {
    auto done = pool->execute(
        "INSERT INTO files (path, name, size, last_modified, is_directory) VALUES (?, ?, 0, 0, ?)",
        {path.string(), path.filename().string(), std::int64_t{directory ? 1 : 0}});
    ASSERT_TRUE(done) << done.error();
  }

  std::string at(const std::string& relative) const { return (home / relative).string(); }

  fs::path root;
  fs::path home;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::optional<FakeApp> app;
};

TEST_F(AddressField, ResolvesTypedFolders) {
  const std::string work = at("Work");
  struct Case {
    std::string typed;
    std::string current;
    std::string expected;
  };
  // An unset variable stays in the text as a relative name, so it is joined to Work and shows up
  // in the error. Blank text is an error here, although resolve_typed_folder would turn an empty
  // text into the home folder, so the command has to refuse it beforehand.
  const std::vector<Case> cases = {
      {"~", work, home.string()},
      {"HOME", work, home.string()},
      {"~/Dokumente", work, at("Dokumente")},
      // Relative to the current folder, and the result canonical: the link is resolved.
      {"Projekte", at("link-to-work"), at("Work/Projekte")},
      {"Projekte", "home", "error: Der Pfad wurde nicht gefunden: " + at("Projekte")},
      {"\"" + at("Mit Leerzeichen") + "\" ", work, at("Mit Leerzeichen")},
      {at("Dokumente") + "//", work, at("Dokumente")},
      {"%HOME%/Dokumente", work, at("Dokumente")},
      {"%NOT_SET_ANYWHERE%/Dokumente", work,
       "error: Der Pfad wurde nicht gefunden: " + at("Work/%NOT_SET_ANYWHERE%/Dokumente")},
      {at("notes.txt"), work, "error: Der Pfad ist kein Ordner: " + at("notes.txt")},
      {" \t\u3000", work, "error: Bitte einen Ordnerpfad eingeben."},
      {"", work, "error: Bitte einen Ordnerpfad eingeben."},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.typed, c.current), c.expected) << c.typed;
}

TEST_F(AddressField, LimitIsClampedAndChecked) {
  // Together with the folder itself this makes 21 candidates, more than the highest limit, so the
  // sizes below are set by the limit and not by a lack of folders.
  for (int i = 0; i < 20; ++i) fs::create_directories(home / "Viele" / ("d" + std::to_string(i)));
  // A limit of 0 is raised to 1, and the one place goes to the typed folder itself, since it comes
  // before its subfolders.
  EXPECT_EQ(suggested(at("Viele"), "home", 0), std::vector<std::string>{at("Viele")});
  EXPECT_EQ(suggested(at("Viele"), "home", 3).size(), 3u);
  EXPECT_EQ(suggested(at("Viele"), "home").size(), 8u);
  EXPECT_EQ(suggested(at("Viele"), "home", 100).size(), 15u);
  EXPECT_EQ(suggested(at("Viele"), "home", 16).size(), 15u);

  const std::string prefix = "invalid args `limit` for command `suggest_directory_paths`: ";
  // Whole numbers out of range are clamped, but a negative number, a fraction or a number in
  // quotes is refused, with an error that names the argument and the command.
  const std::vector<std::pair<nlohmann::json, std::string>> refused = {
      {-1, prefix + "invalid value: integer `-1`, expected usize"},
      {1.5, prefix + "invalid type: floating point `1.5`, expected usize"},
      {"9", prefix + "invalid type: string \"9\", expected usize"},
  };
  for (const auto& [limit, expected] : refused) {
    auto reply =
        call("suggest_directory_paths", {{"query", ""}, {"currentPath", "home"}, {"limit", limit}});
    ASSERT_FALSE(reply) << limit;
    EXPECT_EQ(reply.error(), expected);
  }
}

TEST_F(AddressField, SuggestsTheFolderThenItsSubfoldersInNameOrder) {
  // The names tell sorting without case from sorting by bytes: by bytes "Alpha" and "Zeta" would
  // come before "_x", and "alp" after both.
  for (auto name : {"beta", "Alpha", "alp", "alpha2", "Zeta", "%y", "_x"})
    fs::create_directories(home / "Sortiert" / name);
  diver::testing::write_file(home / "Sortiert/almanac.txt", "x");
  fs::create_symlink(home / "Sortiert/Alpha", home / "Sortiert/alias");
  // Both links lead to folders and begin with "al", so they would fit the partial name below if
  // links were followed.
  fs::create_symlink(home / "Dokumente", home / "Sortiert/alpaka");
  const std::string s = at("Sortiert");
  EXPECT_EQ(suggested(s, "home", 15),
            (std::vector<std::string>{s, s + "/%y", s + "/_x", s + "/alp", s + "/Alpha",
                                      s + "/alpha2", s + "/beta", s + "/Zeta"}));

  // A partial name: the parent's subfolders that begin with it, in any letter case; links and
  // files are not offered. A folder the index holds as well comes once, where the file system
  // put it; the index adds what the disk does not have.
  index_row(home / "Sortiert/alp");
  // This one exists in the index only and sorts after what the disk gave.
  index_row(home / "Sortiert/alt-im-index");
  EXPECT_EQ(
      suggested(s + "/AL", "home", 15),
      (std::vector<std::string>{s + "/alp", s + "/Alpha", s + "/alpha2", s + "/alt-im-index"}));
}

TEST_F(AddressField, FoldersOfKeyMaterialAreNotListed) {
  fs::create_directories(home / ".ssh/keys");
  fs::create_directories(home / ".gnupg/private-keys-v1.d");
  // The folder that was typed is offered, but the keys folder in it is not. With a partial name
  // the parent would have to be listed, so ".gnupg/priv" gives nothing at all.
  EXPECT_EQ(suggested(at(".ssh"), "home", 15), std::vector<std::string>{at(".ssh")});
  EXPECT_EQ(suggested(at(".gnupg/priv"), "home", 15), std::vector<std::string>{});
}

TEST_F(AddressField, PercentAndUnderscoreInFolderNamesAreLiteral) {
  // If '%' and '_' worked as wildcards, "50%_" would match "50ab_rabatt" as well. The second
  // folder is there to show that.
  fs::create_directories(home / "Prozent/50%_rabatt");
  fs::create_directories(home / "Prozent/50ab_rabatt");
  EXPECT_EQ(suggested(at("Prozent/50%_"), "home", 15),
            std::vector<std::string>{at("Prozent/50%_rabatt")});

  // idx is never created on disk, so this answer can come only from the index query, where SQL's
  // LIKE would give both characters a special meaning unless they are escaped.
  const fs::path idx = root / "idx";
  index_row(idx / "100%_sicher");
  index_row(idx / "100ab_sicher");
  EXPECT_EQ(suggested((idx / "100%_").string(), "home", 15),
            std::vector<std::string>{(idx / "100%_sicher").string()});
}

TEST_F(AddressField, EmptyQueryOffersHomeItsFoldersAndTheStandardFoldersWithoutTheIndex) {
  // This row must stay out of the answer: an empty query does not draw on the index.
  index_row("/zzz/im-index");
  // No limit is sent; the six expected entries fit into the default of 8. The home comes first,
  // then its folders by name, without the link and the file, and last the standard folder outside
  // it.
  auto reply = call("suggest_directory_paths", {{"query", ""}, {"currentPath", "home"}});
  ASSERT_TRUE(reply) << reply.error();
  auto items = nlohmann::json::parse(*reply);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& item : items) got.emplace_back(item["path"], item["name"]);
  // Dokumente is on disk and a standard folder: once, at its place on disk. Desktop does not
  // exist and Downloads names the home folder: neither is offered.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {home.string(), "home"},        {at(".config"), ".config"},
      {at("Dokumente"), "Dokumente"}, {at("Mit Leerzeichen"), "Mit Leerzeichen"},
      {at("Work"), "Work"},           {(root / "elsewhere/Musik").string(), "Musik"},
  };
  EXPECT_EQ(got, expected);
}

TEST_F(AddressField, StandardFoldersAndIndexFoldersMatchingTheText) {
  // This folder is a standard folder and an index row, and must come once. Among the rest "/b/Alte
  // Musik" with 13 characters stands before "/a/musik-archiv" with 15, and the mp3 row drops out
  // because it is not a directory.
  index_row(root / "elsewhere/Musik");
  index_row("/a/musik-archiv");
  index_row("/b/Alte Musik");
  index_row("/c/musik.mp3", false);
  EXPECT_EQ(suggested("musik", at("Work"), 15),
            (std::vector<std::string>{(root / "elsewhere/Musik").string(), "/b/Alte Musik",
                                      "/a/musik-archiv"}));

  // Paths that begin with the text first, then the shorter ones.
  const fs::path idx = root / "idx";
  // This row matches by its name only, as its path does not begin with the typed text, so it comes
  // last. Among the others length decides and not the alphabet: "projekte" stands before
  // "proben/sehr/lang".
  index_row("/archiv/pro-x");
  index_row(idx / "proben/sehr/lang");
  index_row(idx / "projekte");
  index_row(idx / "Pro");
  EXPECT_EQ(suggested((idx / "pro").string(), "home", 15),
            (std::vector<std::string>{(idx / "Pro").string(), (idx / "projekte").string(),
                                      (idx / "proben/sehr/lang").string(), "/archiv/pro-x"}));
  // The index is asked for three times the limit only.
  EXPECT_EQ(suggested((idx / "pro").string(), "home", 1),
            std::vector<std::string>{(idx / "Pro").string()});
}

TEST_F(AddressField, AnIndexFailureIsTheDatabaseText) {
  // Without the table the index query must fail. The query text is not empty, since an empty one
  // would never reach the index, and the command is expected to report the error instead of a
  // shorter list.
  exec("DROP TABLE files");
  auto reply = call("suggest_directory_paths",
                    {{"query", "irgendwas"}, {"currentPath", at("Work")}, {"limit", 5}});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("error returned from database: ")) << reply.error();
  EXPECT_NE(reply.error().find("no such table: files"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace diver::files
