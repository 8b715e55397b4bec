// The clean-up overview and the new files on a fixture index.
#include "files/insights/cleanup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/db/file_database.h"
#include "insights_app.h"

namespace diver::files::insights {
namespace {

using testing::TempDir;

// The clock is passed in rather than read, so a row's age is the same on every run. All arrival
// times below are seconds measured back from this value.
constexpr std::int64_t kNow = 1'800'000'000;
// One second beyond the age limit, so a row with this time is old whether the limit itself counts
// as old or not.
constexpr std::int64_t kOld = kNow - kOldDownloadSeconds - 1;
constexpr std::int64_t kRecent = kNow - 10;
constexpr std::int64_t kMiB = 1024 * 1024;
const std::string kDownloads = "/home/u/Downloads";

// Returns a reference into `overview`, so the overview must outlive it. An unknown id throws,
// which fails the test at that call instead of handing back something that looks like an empty
// category.
const CleanupCategory& category(const CleanupOverview& overview, std::string_view id) {
  for (const auto& c : overview.categories)
    if (c.id == id) return c;
  throw std::runtime_error("no category " + std::string(id));
}

std::vector<std::string> names(const std::vector<CleanupFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

// `count` rows named <stem><i>.<ext> of `size` bytes below `folder`.
void add_rows(db::ConnectionPool& pool, const std::string& folder, const std::string& stem,
              const std::string& ext, int count, std::int64_t size, std::int64_t added_at) {
  // The recursive part counts i from 1 up to ?1 inside one statement. With count 3 it yields 1, 2
  // and 3, so stem "disk" gives disk1 to disk3. The seed row 1 comes without a condition, so
  // `count` has to be at least 1. Tests that check the order at equal size or time rely on a
  // higher i having the later id.
  auto done = pool.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
      "SELECT ?2 || '/' || ?3 || i || '.' || ?4, ?3 || i || '.' || ?4, ?5, 0, 0, ?6 FROM n",
      {std::int64_t{count}, folder, stem, ext, size, added_at});
  // ASSERT_TRUE returns from the function around it, which is why this helper is void. The calling
  // test still runs on after a failure here.
  ASSERT_TRUE(done) << done.error();
}

// Each test gets its own instance and so an empty index. `dir` is declared before `pool` because
// the pool is opened inside it: members are destroyed in reverse order, so the pool member goes
// first.
struct CleanupFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<db::ConnectionPool> pool = open_fixture_index(dir);

  // Leaving out the argument means the usual Downloads folder, while std::nullopt means that there
  // is none.
  CleanupOverview overview(std::optional<std::string> downloads = kDownloads) {
    auto read = read_cleanup_overview(*pool, {std::move(downloads), kNow});
    EXPECT_TRUE(read) << read.error();
    // After a failed read an empty overview comes back, so a following `category` call throws for
    // lack of any category.
    return read ? *read : CleanupOverview{};
  }
};

TEST_F(CleanupFixture, AFileInSeveralCategoriesCountsOnceInThePotential) {
  // This one row meets three rules at once: its size, its .iso ending, and its place in Downloads
  // with an arrival time of kOld.
  add_file_row(*pool, kDownloads + "/setup.iso", "setup.iso", 200 * kMiB, kOld);
  auto all = overview();
  // A category without files is still listed, which is what lets the screenshots be looked up
  // below.
  ASSERT_EQ(all.categories.size(), 4u);
  for (std::string_view id : {"large", "installers", "old_downloads"}) {
    EXPECT_EQ(category(all, id).total_count, 1u) << id;
    EXPECT_EQ(category(all, id).total_bytes, static_cast<std::uint64_t>(200 * kMiB)) << id;
    EXPECT_EQ(names(category(all, id).files), std::vector<std::string>{"setup.iso"}) << id;
  }
  const auto& screenshots = category(all, "screenshots");
  EXPECT_EQ(screenshots.total_count, 0u);
  EXPECT_EQ(screenshots.total_bytes, 0u);
  EXPECT_TRUE(screenshots.files.empty());
  // The three categories each report 200 MiB, but the potential is not their sum of 600 MiB: a
  // file is counted there once, however many categories hold it.
  EXPECT_EQ(all.potential_count, 1u);
  EXPECT_EQ(all.potential_bytes, static_cast<std::uint64_t>(200 * kMiB));
  // rfind with position 0 can match only at the start, so the result 0 means "begins with". This
  // also pins "large" as the first category and the order of its first two keys.
  EXPECT_EQ(to_json(all)["categories"][0].dump().rfind(R"({"id":"large","total_count":1,)", 0), 0u);
}

TEST_F(CleanupFixture, TheFilterAndTheCategoryRulesDecideWhatCounts) {
  // With the default arrival time a row is too recent for an old download, so the screenshot rows
  // can be counted in their own category alone.
  struct Row {
    std::string path;
    std::optional<std::int64_t> added_at = kRecent;
    bool folder = false;
  };
  const std::vector<Row> rows = {
      {"/home/u/Pictures/Screenshot 2024-05-01.PNG"},        // screenshot
      {"/home/u/Pictures/Bildschirmfoto 1.jpeg"},            // screenshot
      {"/home/u/Pictures/Capture d’écran 2.png"},            // screenshot
      {"/home/u/Pictures/Screenshot.png"},                   // no blank after the prefix
      {"/home/u/Pictures/Screenshot 1.png", kRecent, true},  // a folder
      {"/home/u/Pictures/Screenshot 3.png", std::nullopt},   // no arrival time
      {"/home/u/.git/Screenshot 4.png"},                     // hidden folder
      {"/home/u/Pictures/~$Screenshot 5.png"},               // owner file
      {"/home/u/Pictures/Screenshot 6.png.part"},            // partial download
      {"/home/u/x.app/Contents/Screenshot 7.png"},           // inside a bundle
      {kDownloads + "/old.pdf", kOld},                       // old download
      {kDownloads + "/sub/older.pdf", kOld},                 // old download, below
      {kDownloads + "-old/elsewhere.pdf", kOld},             // a sibling folder
      {"/home/u/downloads/case.pdf", kOld},                  // case differs: still Downloads
      {kDownloads + "/new.pdf", kRecent},                    // not old
      {kDownloads + "/never.pdf", std::nullopt},             // no arrival time at all
  };
  // Every row is 10 bytes and has kOld as its modification time. So new.pdf, which arrived at
  // kRecent, shows that age is taken from the arrival and not from the last change.
  for (const auto& row : rows) {
    const auto name = row.path.substr(row.path.rfind('/') + 1);
    add_file_row(*pool, row.path, name, 10, row.added_at, kOld, row.folder);
  }
  auto all = overview();
  // All rows have the same size, so their order in a list would depend on the ids. Sorting both
  // sides leaves just the membership to compare.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(
      sorted(names(category(all, "screenshots").files)),
      sorted({"Screenshot 2024-05-01.PNG", "Bildschirmfoto 1.jpeg", "Capture d’écran 2.png"}));
  EXPECT_EQ(sorted(names(category(all, "old_downloads").files)),
            sorted({"old.pdf", "older.pdf", "case.pdf"}));
  // Three screenshots and three old downloads, with no file in both, make 6 files of 10 bytes
  // each, so 60 bytes.
  EXPECT_EQ(all.potential_count, 6u);
  EXPECT_EQ(all.potential_bytes, 60u);

  // Without a Downloads folder nothing is an old download; the rest stays.
  auto without = overview(std::nullopt);
  EXPECT_EQ(category(without, "old_downloads").total_count, 0u);
  EXPECT_TRUE(category(without, "old_downloads").files.empty());
  EXPECT_EQ(category(without, "screenshots").total_count, 3u);
  // A Downloads folder given with trailing separators is the same prefix.
  EXPECT_EQ(category(overview(kDownloads + "//"), "old_downloads").total_count, 3u);
}

TEST_F(CleanupFixture, ACategoryListsItsTwoHundredLargestTheLaterIdFirstAtEqualSize) {
  // These 350 rows tie on size, so their order in the list comes from the id alone.
  add_rows(*pool, "/home/u/Images", "disk", "img", 350, 5, kRecent);
  const auto biggest = add_file_row(*pool, "/home/u/Images/big.img", "big.img", 9, kRecent);
  (void)biggest;
  // The temporary overview lives until the end of this statement, so the category is copied out of
  // it. Binding a reference here would leave it dangling.
  auto installers = category(overview(), "installers");
  EXPECT_EQ(installers.total_count, 351u);
  // The totals cover all 351 rows, 350 * 5 + 9 = 1759 bytes, although the list is cut at the
  // limit.
  EXPECT_EQ(installers.total_bytes, 350u * 5 + 9);
  ASSERT_EQ(installers.files.size(), kCategoryListLimit);
  EXPECT_EQ(installers.files[0].name, "big.img");
  EXPECT_EQ(installers.files[1].name, "disk350.img");
  EXPECT_EQ(installers.files[2].name, "disk349.img");
  // Index 0 is big.img, and from there on index i holds disk(351 - i): index 1 is disk350 and
  // index 199 is disk152.
  EXPECT_EQ(installers.files[199].name, "disk152.img");
}

TEST_F(CleanupFixture, NegativeSizesAreAnsweredAsZeroAndEnabledRootsInPathOrder) {
  // Sizes are signed in the table but unsigned in the answer. Converted as it stands, -5 would
  // become a number close to 2^64.
  add_file_row(*pool, "/home/u/a.iso", "a.iso", -5, kRecent);
  ASSERT_TRUE(
      pool->execute_batch("INSERT INTO index_roots (path, preferred_backend, enabled) VALUES "
                          "('/home/u/b', 'notify', 1), "
                          "('/home/u/a', 'notify', 1), ('/home/u/c', 'notify', 0)"));
  auto all = overview();
  EXPECT_EQ(category(all, "installers").files.at(0).size, 0u);
  EXPECT_EQ(all.potential_bytes, 0u);
  EXPECT_EQ(all.roots, (std::vector<std::string>{"/home/u/a", "/home/u/b"}));
}

TEST_F(CleanupFixture, NewFilesCountAllAndListTheNewestUpToTheLimit) {
  // The boundary is inclusive: these 2500 rows arrived at exactly 1000, the `since` used below,
  // and count, while older.txt at 999 does not. The hidden file would be the newest of all if it
  // were not filtered out.
  add_rows(*pool, "/home/u/Docs", "same", "txt", 2500, 2, 1000);
  add_file_row(*pool, "/home/u/Docs/newest.txt", "newest.txt", 7, 2000);
  add_file_row(*pool, "/home/u/Docs/older.txt", "older.txt", 7, 999);
  add_file_row(*pool, "/home/u/Docs/never.txt", "never.txt", 7, std::nullopt);
  add_file_row(*pool, "/home/u/Docs/.hidden.txt", ".hidden.txt", 7, 3000);
  // Without a limit 300 files are listed, 0 is taken literally, 5000 is cut to 2000, and a value
  // in between is used unchanged.
  struct Case {
    std::optional<std::uint32_t> limit;
    std::size_t listed;
  } cases[] = {{std::nullopt, 300}, {0, 0}, {5000, 2000}, {2, 2}};
  for (const auto& c : cases) {
    auto result = read_new_files(*pool, 1000, effective_new_files_limit(c.limit));
    ASSERT_TRUE(result) << result.error();
    // The totals do not depend on the limit: 2500 rows of 2 bytes and newest.txt with 7 make 2501
    // files and 5007 bytes, even when nothing is listed.
    EXPECT_EQ(result->total_count, 2501u);
    EXPECT_EQ(result->total_bytes, 2500u * 2 + 7);
    ASSERT_EQ(result->files.size(), c.listed);
    // With limit 0 the list is empty, so there is no element to look at.
    if (c.listed >= 2) {
      EXPECT_EQ(result->files[0].name, "newest.txt");
      EXPECT_EQ(result->files[1].name, "same2500.txt");  // same second: the later id first
    }
  }
  // `since` is answered as it was given, both below zero and beyond the range of a signed 32-bit
  // number.
  for (std::int64_t since : {std::int64_t{-5}, std::int64_t{4'000'000'000}}) {
    auto result = read_new_files(*pool, since, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(to_json(*result)["since"], since);
  }
  EXPECT_EQ(read_new_files(*pool, 4'000'000'000, 10)->total_count, 0u);
}

TEST_F(CleanupFixture, TheCommandsReadTheirStateAndArgumentsBeforeTheWindow) {
  // No FileDatabase is managed yet, so the first two calls stop at the state check although their
  // window is allowed.
  testing::FakeApp fake;
  const std::string state_error =
      "state not managed for field `state` on command `{}`. You must call `.manage()` before "
      "using this command";
  // The pattern is a run-time string, which fmt accepts only when wrapped in fmt::runtime.
  EXPECT_EQ(call(fake, "files", "get_cleanup_overview"),
            fmt::format(fmt::runtime(state_error), "get_cleanup_overview"));
  EXPECT_EQ(call(fake, "files", "get_new_files", {{"since", 0}}),
            fmt::format(fmt::runtime(state_error), "get_new_files"));
  // From here on the state check passes, and the next check in line decides the reply.
  fake.app().manage(std::make_shared<FileDatabase>(FileDatabase{pool}));
  add_file_row(*pool, "/home/u/n.txt", "n.txt", 3, 50);
  // These come from the window "main", which is refused further down even with good arguments.
  // Getting the argument error here proves that the arguments are read before the window is
  // checked. The cases are a missing `since`, one of the wrong type, a negative limit and a limit
  // that is text.
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"since", "x"}},
                           nlohmann::json{{"since", 1}, {"limit", -1}},
                           nlohmann::json{{"since", 1}, {"limit", "x"}}}) {
    auto reply = call(fake, "main", "get_new_files", args);
    EXPECT_EQ(reply.rfind("invalid args `", 0), 0u) << args.dump() << ": " << reply;
  }
  EXPECT_EQ(call(fake, "main", "get_new_files", {{"since", 1}}), "not available in window main");
  EXPECT_EQ(call(fake, "main", "get_cleanup_overview"), "not available in window main");
  // A null limit counts as one left out, and the row that arrived at exactly 50 is included.
  auto reply = call(fake, "files", "get_new_files", {{"since", 50}, {"limit", nullptr}});
  ASSERT_EQ(reply.rfind("resolved ", 0), 0u) << reply;
  // The nine characters of "resolved " are cut off before parsing. ordered_json keeps the keys as
  // they came, so the dump below also checks their order.
  auto json = nlohmann::ordered_json::parse(reply.substr(9));
  EXPECT_EQ(json["total_count"], 1);
  EXPECT_EQ(json["files"][0].dump(),
            R"({"path":"/home/u/n.txt","name":"n.txt","size":3,"added_at":50,"modified_at":0})");
  auto overview_reply = call(fake, "files", "get_cleanup_overview");
  ASSERT_EQ(overview_reply.rfind("resolved {\"volume\":", 0), 0u) << overview_reply;
  auto keys = nlohmann::ordered_json::parse(overview_reply.substr(9));
  std::vector<std::string> order;
  for (const auto& [key, value] : keys.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"volume", "categories", "potential_bytes",
                                             "potential_count", "roots", "downloads", "home"}));
}

TEST_F(CleanupFixture, ADatabaseErrorEndsTheCallWithItsText) {
  // The pool stays open while its table goes away, so the error arises in the query itself and not
  // on opening.
  ASSERT_TRUE(pool->execute_batch("DROP TABLE files"));
  auto read = read_cleanup_overview(*pool, {kDownloads, kNow});
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("no such table: files"), std::string::npos) << read.error();
  EXPECT_FALSE(read_new_files(*pool, 0, 10));
}

}  // namespace
}  // namespace diver::files::insights
