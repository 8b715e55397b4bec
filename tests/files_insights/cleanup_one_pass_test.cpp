// The clean-up overview read in one pass gives the answer of the aggregate and list statements,
// on rows that sit on each edge of the filter and the four categories.
#include <gtest/gtest.h>

#include "files/db/file_database.h"
#include "files/insights/cleanup.h"
#include "insights_app.h"

namespace diver::files::insights {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kCutoff = kNow - kOldDownloadSeconds;
constexpr std::int64_t kOld = kCutoff - 1;
constexpr std::int64_t kRecent = kNow - 10;
constexpr std::int64_t kLarge = 104857600;

struct Row {
  std::string path;
  std::int64_t size = 10;
  std::optional<std::int64_t> added_at = kRecent;
  bool folder = false;
};

// Rows named after the last part of their path.
const std::vector<Row>& edge_rows() {
  static const std::vector<Row> rows = {
      // Large: the threshold itself and one byte below; folders never count.
      {"/home/u/big/exact.bin", kLarge},
      {"/home/u/big/below.bin", kLarge - 1},
      {"/home/u/big/folder.bin", 5 * kLarge, kRecent, true},
      {"/home/u/big/undated.bin", 5 * kLarge, std::nullopt},
      // Installers in any ASCII case, with % and _ in their names; look-alikes that are not.
      {"/home/u/i/SETUP.ISO"},
      {"/home/u/i/Tool.AppImage"},
      {"/home/u/i/100%.dmg"},
      {"/home/u/i/a_b.msix"},
      {"/home/u/i/_%.Deb"},
      {"/home/u/i/x.iso.txt"},
      {"/home/u/i/isо"},  // a Cyrillic o
      {"/home/u/i/x.İSO"},
      {"/home/u/i/.iso"},
      {"/home/u/i/pkg"},
      // Screenshots: every prefix, its blank, the French % and the picture suffixes.
      {"/home/u/s/SCREENSHOT 1.PNG"},
      {"/home/u/s/screen shot 2.Jpg"},
      {"/home/u/s/Bildschirmfoto 3.jpeg"},
      {"/home/u/s/Capture d’écran 4.gif"},
      {"/home/u/s/CAPTURE DÉCRAN 5.png"},
      {"/home/u/s/Capture dcran 6.heic"},
      {"/home/u/s/Capture d’écran7.png"},
      {"/home/u/s/Schermata 8.tiff"},
      {"/home/u/s/captura de pantalla 9.png"},
      {"/home/u/s/Schermafbeelding 10.GIF"},
      {"/home/u/s/Screenshot.png"},
      {"/home/u/s/Screenshot_11.png"},
      {"/home/u/s/Screenshot %_12.png"},
      {"/home/u/s/Screenshot 13.pdf"},
      {"/home/u/s/Screenshot 14.png.tmp"},
      {"/home/u/s/ Screenshot 15.png"},
      // The filter: hidden names and folders, owner files, system files, bundles, partials.
      {"/home/u/f/.hidden.iso"},
      {"/home/u/.cache/in-hidden.iso"},
      {"/home/u/f\\.x\\back-hidden.iso"},
      {"/home/u/f/~$owner.iso"},
      {"/home/u/f/~owner.iso"},
      {"/home/u/f/Desktop.INI", 2 * kLarge},
      {"/home/u/f/THUMBS.DB", 2 * kLarge},
      {"/home/u/f/ICON\r", 2 * kLarge},
      {"/home/u/f/Icon", 2 * kLarge},
      {"/home/u/f/thumbs.db.bak", 2 * kLarge},
      {"/home/u/f/Tool.app", 2 * kLarge},
      {"/home/u/f/Tool.APP/inside.iso"},
      {"/home/u/f/Tool.appx/beside.iso"},
      {"/home/u/f/Kit.Framework\\inside.iso"},
      {"/home/u/f/Plug.bundle/inside.iso"},
      {"/home/u/f/Lib.photoslibrary/Screenshot 16.png"},
      {"/home/u/f/Get.download/inside.iso"},
      {"/home/u/f/a.crdownload", 2 * kLarge},
      {"/home/u/f/a.PART", 2 * kLarge},
      {"/home/u/f/a.partial", 2 * kLarge},
      {"/home/u/f/a.Download", 2 * kLarge},
      {"/home/u/f/a.TMP", 2 * kLarge},
      {"/home/u/f/a.tmpx", 2 * kLarge},
      // Old downloads: the prefix in another case, below, beside, the cutoff, no time.
      {"/home/u/Downloads/old.pdf", 10, kOld},
      {"/home/u/Downloads/deep/er/old.pdf", 10, kOld},
      {"/HOME/U/DOWNLOADS/shouting.pdf", 10, kOld},
      {"/home/u/Downloads", 10, kOld},
      {"/home/u/Downloads-old/beside.pdf", 10, kOld},
      {"/home/u/Downloads/at-cutoff.pdf", 10, kCutoff},
      {"/home/u/Downloads/recent.pdf", 10, kRecent},
      {"/home/u/Downloads/never.pdf", 10, std::nullopt},
      {"/home/u/TéLéchargements/ascii-case.pdf", 10, kOld},
      {"/home/u/TÉLÉCHARGEMENTS/other-case.pdf", 10, kOld},
      // Negative sizes: answered as 0, and they lower the sums they are part of.
      {"/home/u/n/minus.iso", -300},
      {"/home/u/n/plus.iso", 100},
      {"/home/u/n/Screenshot 17.png", -7},
  };
  return rows;
}

std::string answer(const CleanupOverview& overview) { return to_json(overview).dump(); }

struct OnePassFixture : ::testing::Test {
  testing::TempDir dir;
  std::shared_ptr<db::ConnectionPool> pool = open_fixture_index(dir);

  void add(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      const auto name = row.path.substr(row.path.find_last_of("/\\") + 1);
      add_file_row(*pool, row.path, name, row.size, row.added_at, kOld + 7, row.folder);
    }
  }
  // Both readings of the overview for each Downloads folder, compared whole.
  void expect_same_answers() {
    for (const std::optional<std::string>& downloads :
         {std::optional<std::string>("/home/u/Downloads"),
          std::optional<std::string>("/home/u/downloads//"),
          std::optional<std::string>("/home/u/Téléchargements"), std::optional<std::string>("/"),
          std::optional<std::string>()}) {
      SCOPED_TRACE(downloads.value_or("no Downloads folder"));
      const CleanupInput input{downloads, kNow};
      auto fast = read_cleanup_overview_in_one_pass(*pool, input);
      ASSERT_TRUE(fast) << fast.error();
      ASSERT_TRUE(*fast) << "the pass gave up";
      auto statements = read_cleanup_overview_by_statements(*pool, input);
      ASSERT_TRUE(statements) << statements.error();
      EXPECT_EQ(answer(**fast), answer(*statements));
      auto read = read_cleanup_overview(*pool, input);
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(answer(*read), answer(*statements));
    }
  }
  // The pass gives the table up, and the command answers as the statements do, or fails with
  // their error.
  void expect_left_to_the_statements() {
    const CleanupInput input{std::string("/home/u/Downloads"), kNow};
    auto fast = read_cleanup_overview_in_one_pass(*pool, input);
    ASSERT_TRUE(fast) << fast.error();
    EXPECT_FALSE(*fast);
    auto statements = read_cleanup_overview_by_statements(*pool, input);
    auto read = read_cleanup_overview(*pool, input);
    ASSERT_EQ(read.has_value(), statements.has_value());
    if (read)
      EXPECT_EQ(answer(*read), answer(*statements));
    else
      EXPECT_EQ(read.error(), statements.error());
  }
};

TEST_F(OnePassFixture, EveryEdgeOfTheFilterAndTheCategoriesAnswersAsTheStatements) {
  add(edge_rows());
  expect_same_answers();
  // The fixture reaches every category (a comparison of empty answers would prove nothing).
  auto read = read_cleanup_overview(*pool, {std::string("/home/u/Downloads"), kNow});
  ASSERT_TRUE(read);
  for (const CleanupCategory& category : read->categories)
    EXPECT_GE(category.files.size(), 3u) << category.id;
}

TEST_F(OnePassFixture, TheTwoHundredLargestAndTheirOrderAnswerAsTheStatements) {
  // Many equal sizes across all categories, more than a list holds, in an order unlike the ids'.
  std::vector<Row> rows;
  for (int i = 0; i < 700; ++i) {
    const std::int64_t size = (i * 7919) % 13 + (i % 50 == 0 ? 2 * kLarge : 0);
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        rows.push_back({"/home/u/a/disk" + n + ".img", size});
        break;
      case 1:
        rows.push_back({"/home/u/a/Screenshot " + n + ".png", size});
        break;
      case 2:
        rows.push_back({"/home/u/Downloads/f" + n + ".pdf", size, kOld});
        break;
      default:
        rows.push_back({"/home/u/a/film" + n + ".mkv", size + kLarge});
        break;
    }
  }
  add(rows);
  expect_same_answers();
}

TEST_F(OnePassFixture, RowsOutsideTheSchemasTypesAreLeftToTheStatements) {
  add(edge_rows());
  for (const char* odd : {
           "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
           "VALUES ('/home/u/t/text-size.iso', 'text-size.iso', 'many', 0, 0, 5)",
           "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
           "VALUES ('/home/u/t/real-size.iso', 'real-size.iso', 2.5, 0, 0, 5)",
           "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
           "VALUES ('/home/u/t/blob.iso', X'626C6F622E69736F', 1, 0, 0, 5)",
           "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
           "VALUES ('/home/u/t/text-time.iso', 'text-time.iso', 1, 0, 0, 'soon')",
           "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
           "VALUES ('/home/u/t/nul.iso', CAST(X'6E00756C2E69736F' AS TEXT), 1, 0, 0, 5)",
       }) {
    SCOPED_TRACE(odd);
    ASSERT_TRUE(pool->execute(odd)) << odd;
    expect_left_to_the_statements();
    ASSERT_TRUE(pool->execute("DELETE FROM files WHERE path LIKE '/home/u/t/%'"));
  }
  // A NULL is_directory is no file for either; the pass still answers.
  ASSERT_TRUE(
      pool->execute("INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
                    "VALUES ('/home/u/t/null-kind.iso', 'null-kind.iso', 1, 0, NULL, 5)"));
  expect_same_answers();
}

// The ways the new files are read: as the command reads them; through the index, divided among
// threads; from the table, divided among threads.
const std::vector<NewFilesPass>& new_files_passes() {
  static const std::vector<NewFilesPass> passes = {{},
                                                   {.rows_per_thread = 1, .table_share = 1},
                                                   {.rows_per_thread = 1, .table_share = SIZE_MAX}};
  return passes;
}

TEST_F(OnePassFixture, NewFilesAnswerAsTheStatementsForEverySinceAndLimit) {
  add(edge_rows());
  // Many rows of one second, so that the limit falls among equal times.
  std::vector<Row> same_second;
  for (int i = 0; i < 450; ++i)
    same_second.push_back({"/home/u/d/same" + std::to_string(i) + ".txt", i % 7, kOld + 3});
  add(same_second);
  for (const NewFilesPass& pass : new_files_passes()) {
    for (std::int64_t since : {std::int64_t{-5}, kOld, kOld + 3, kOld + 4, kRecent, kNow}) {
      for (std::uint32_t limit : {0u, 1u, 2u, 300u, 2000u}) {
        SCOPED_TRACE(::testing::Message()
                     << "since " << since << ", limit " << limit << ", rows a thread "
                     << pass.rows_per_thread << ", table share " << pass.table_share);
        auto fast = read_new_files_in_one_pass(*pool, since, limit, pass);
        ASSERT_TRUE(fast) << fast.error();
        ASSERT_TRUE(*fast) << "the pass gave up";
        auto statements = read_new_files_by_statements(*pool, since, limit);
        ASSERT_TRUE(statements) << statements.error();
        EXPECT_EQ(to_json(**fast).dump(), to_json(*statements).dump());
        EXPECT_EQ(to_json(*read_new_files(*pool, since, limit)).dump(),
                  to_json(*statements).dump());
      }
    }
  }
  // A time stored as text is newer than every number for the database: the statements answer.
  ASSERT_TRUE(
      pool->execute("INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
                    "VALUES ('/home/u/t/text-time.txt', 'text-time.txt', 1, 0, 0, 'soon')"));
  for (const NewFilesPass& pass : new_files_passes()) {
    auto fast = read_new_files_in_one_pass(*pool, kOld, 10, pass);
    ASSERT_TRUE(fast);
    EXPECT_FALSE(*fast);
  }
  EXPECT_EQ(to_json(*read_new_files(*pool, kOld, 10)).dump(),
            to_json(*read_new_files_by_statements(*pool, kOld, 10)).dump());
}

TEST_F(OnePassFixture, IdsAtBothEndsOfTheirRangeAreReadOnce) {
  // Ids far apart, where the id ranges the table is divided into are widest.
  add(edge_rows());
  for (const char* far : {
           "INSERT INTO files (id, path, name, size, last_modified, is_directory, added_at) "
           "VALUES (-9223372036854775808, '/home/u/e/low.iso', 'low.iso', 7, 0, 0, 1799999000)",
           "INSERT INTO files (id, path, name, size, last_modified, is_directory, added_at) "
           "VALUES (-5, '/home/u/e/minus.iso', 'minus.iso', 8, 0, 0, 1799999000)",
           "INSERT INTO files (id, path, name, size, last_modified, is_directory, added_at) "
           "VALUES (9223372036854775807, '/home/u/e/high.iso', 'high.iso', 9, 0, 0, 1799999000)",
       })
    ASSERT_TRUE(pool->execute(far)) << far;
  expect_same_answers();
  for (const NewFilesPass& pass : new_files_passes()) {
    auto fast = read_new_files_in_one_pass(*pool, kOld, 2000, pass);
    ASSERT_TRUE(fast) << fast.error();
    ASSERT_TRUE(*fast);
    EXPECT_EQ(to_json(**fast).dump(),
              to_json(*read_new_files_by_statements(*pool, kOld, 2000)).dump());
  }
}

TEST_F(OnePassFixture, ASumThatCouldOverflowIsLeftToTheStatements) {
  // The database's SUM fails when its running total leaves 64 bits, which depends on the order
  // it meets the rows in; the pass reads them in pieces, in another order. Empty files after the
  // first size put it far from the others in the table.
  struct Case {
    const char* what;
    std::vector<std::int64_t> sizes;  // in id order
  };
  for (const Case& c : std::vector<Case>{
           {"overflows at the end", {INT64_MAX - 5, 10}},
           {"overflows on the way and comes back", {INT64_MAX - 5, 10, -20}},
           {"comes back before it could overflow", {INT64_MAX - 5, -20, 10}},
       }) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(pool->execute("DELETE FROM files"));
    std::vector<Row> rows;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      rows.push_back({"/home/u/o/" + std::to_string(i) + ".iso", c.sizes[i]});
      for (int gap = 0; i == 0 && gap < 900; ++gap)
        rows.push_back({"/home/u/o/gap" + std::to_string(gap), 0});
    }
    add(rows);
    expect_left_to_the_statements();

    for (const NewFilesPass& pass : new_files_passes()) {
      auto fast_new = read_new_files_in_one_pass(*pool, kOld, 10, pass);
      ASSERT_TRUE(fast_new) << fast_new.error();
      EXPECT_FALSE(*fast_new);
    }
    auto new_by_statements = read_new_files_by_statements(*pool, kOld, 10);
    auto new_read = read_new_files(*pool, kOld, 10);
    ASSERT_EQ(new_read.has_value(), new_by_statements.has_value());
    if (new_read) {
      EXPECT_EQ(to_json(*new_read).dump(), to_json(*new_by_statements).dump());
    } else {
      EXPECT_EQ(new_read.error(), new_by_statements.error());
    }
  }
}

}  // namespace
}  // namespace diver::files::insights
