#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "faulty_file_system.h"
#include "files/index/root_scan.h"
#include "files/search/indexed_search.h"
#include "files/watcher/index_writers.h"
#include "index_fixture.h"
#include "shell/blocking.h"
#include "shell/runtime.h"

namespace diver::files::testing {
namespace {

using diver::testing::write_file;
namespace fs = std::filesystem;

class Scan : public IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    fs::create_directories(tree / "docs/sub");
    fs::create_directories(tree / "node_modules/pkg");
    fs::create_directories(tree / "Target");
    write_file(tree / "docs/a.txt", "aaa");
    write_file(tree / "docs/sub/b.txt", "bb");
    write_file(tree / "node_modules/pkg/index.js", "x");
    write_file(tree / "Target/out.o", "x");
    fs::create_symlink(tree / "docs", tree / "link-to-docs");
    fs::create_symlink(tree / "docs/a.txt", tree / "docs/link.txt");
  }

  std::vector<std::string> paths() { return strings("SELECT path FROM files ORDER BY path"); }
};

TEST_F(Scan, WritesEveryEntryButLinksAndExcludedTrees) {
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (index::ScanCounts{5, 0}));
  EXPECT_EQ(paths(), (std::vector<std::string>{tree.string(), at("docs"), at("docs/a.txt"),
                                               at("docs/sub"), at("docs/sub/b.txt")}));
  EXPECT_EQ(number("SELECT size FROM files WHERE name = 'a.txt'"), 3);
  EXPECT_EQ(number("SELECT is_directory FROM files WHERE name = 'sub'"), 1);
  EXPECT_GT(number("SELECT added_at FROM files WHERE name = 'a.txt'"), 0);
  // A second scan of the unchanged tree changes nothing.
  EXPECT_EQ(*index::sync_index_root(*pool, tree.string() + "/"), (index::ScanCounts{5, 0}));
}

TEST_F(Scan, RescanRemovesStaleRowsWithTheirLinks) {
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  exec("INSERT INTO tags (name) VALUES ('red'); INSERT INTO projects (name) VALUES ('p');");
  exec(
      "INSERT INTO file_tags SELECT id, 1 FROM files WHERE name IN ('b.txt', 'a.txt');"
      "INSERT INTO file_projects (file_id, project_id) SELECT id, 1 FROM files WHERE name = "
      "'b.txt';");
  // Rows of an excluded path and of a neighbour folder with a common prefix.
  exec("INSERT INTO files (path, name, size, last_modified) VALUES ('" + at("node_modules/x") +
       "', 'x', 0, 0), ('" + tree.string() + "2/keep', 'keep', 0, 0)");
  fs::remove(tree / "docs/sub/b.txt");
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 2u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name IN ('b.txt', 'x')"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name = 'keep'"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_tags"), 1);  // a.txt keeps its tag
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_projects"), 0);
}

TEST_F(Scan, AnUnreadableFolderKeepsEveryRowBelowTheRoot) {
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  fs::remove(tree / "docs/a.txt");
  FaultyFileSystem faulty;
  faulty.unreadable.insert(at("docs/sub"));
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 0u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name IN ('a.txt', 'b.txt', 'sub')"), 3);
}

TEST_F(Scan, ARowTheWatcherWroteDuringTheWalkIsNotStale) {
  FaultyFileSystem faulty;
  // While the walk lists docs/sub, a file appears in docs (already listed) and the watcher
  // writes its row.
  faulty.on_list = [&](const std::string& path) {
    if (path != at("docs/sub")) return;
    write_file(tree / "docs/late.txt", "late");
    ASSERT_TRUE(pool->execute(
        "INSERT INTO files (path, name, size, last_modified) VALUES (?, 'late.txt', 4, 0)",
        {at("docs/late.txt")}));
  };
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 0u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name = 'late.txt'"), 1);
}

TEST_F(Scan, AMissingRootIsOneTraversalErrorAndRemovesNothing) {
  exec("INSERT INTO files (path, name, size, last_modified) VALUES ('" + at("gone/x") +
       "', 'x', 0, 0)");
  auto counts = index::sync_index_root(*pool, at("gone"));
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (index::ScanCounts{0, 0}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM files"), 1);
}

TEST_F(Scan, ThousandStaleRowsGoInChunks) {
  std::string values;
  for (int i = 0; i < 1000; ++i)
    values += (i ? "," : "") + std::string("('") + at("old" + std::to_string(i)) + "', 'o', 0, 0)";
  exec("INSERT INTO files (path, name, size, last_modified) VALUES " + values);
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 1000u);
}

TEST_F(Scan, ARootGivenWithExtraSeparatorsIsTheFolderItself) {
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  const std::vector<std::string> expected = paths();
  // A second row of the root under a text with a trailing separator, as earlier scans left it.
  exec("INSERT INTO files (path, name, size, last_modified) VALUES ('" + tree.string() +
       "/', 'tree', 0, 0)");
  const std::string parent = tree.parent_path().string();
  for (const std::string& root :
       {tree.string() + "/", tree.string() + "//", tree.string() + "/./", parent + "//tree/"}) {
    auto counts = index::sync_index_root(*pool, root);
    ASSERT_TRUE(counts) << root << ": " << counts.error();
    EXPECT_EQ(counts->entries, 5u) << root;
    EXPECT_EQ(paths(), expected) << root;
  }
  auto page = search::search_index(*pool, {.query = "tree"});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(std::count_if(page->files.begin(), page->files.end(),
                          [](const FileRecord& r) { return r.is_directory && r.name == "tree"; }),
            1);
}

TEST_F(Scan, OnlyRegularFilesAndFoldersAreIndexed) {
  ASSERT_EQ(::mkfifo(at("docs/pipe").c_str(), 0600), 0) << std::strerror(errno);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = at("docs/sock");
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
  // Rows of both, as a scan that took them for files wrote them.
  exec("INSERT INTO files (path, name, size, last_modified) VALUES ('" + at("docs/pipe") +
       "', 'pipe', 0, 0), ('" + socket_path + "', 'sock', 0, 0)");

  auto counts = index::sync_index_root(*pool, tree.string());
  ::close(listener);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (index::ScanCounts{5, 2}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE name IN ('pipe', 'sock')"), 0);

  // Given as the root itself, such an entry gives no row either.
  for (const std::string& root : {at("docs/pipe"), std::string("/dev/null")}) {
    auto walk = index::walk_index_root(root);
    EXPECT_TRUE(walk.entries.empty()) << root;
    EXPECT_TRUE(walk.complete) << root;
  }
}

TEST_F(Scan, NamesThatAreNotUtf8AreLeftOutWithEverythingBelowThem) {
  // "x\xFFy" is no UTF-8; "x\uFFFDy" is the text it would be shown as.
  const std::string invalid = "x\xFFy", replacement = "x\xEF\xBF\xBDy";
  fs::create_directories(tree / "docs" / invalid / "inner");
  write_file(tree / "docs" / invalid / "inner/f.txt", "f");
  write_file(tree / "docs" / ("bad\xC3.txt"), "b");  // a cut-off sequence
  fs::create_directories(tree / "docs" / replacement);
  write_file(tree / "docs" / replacement / "g.txt", "g");
  // A row of the invalid name from an earlier scan.
  ASSERT_TRUE(
      pool->execute("INSERT INTO files (path, name, size, last_modified) VALUES (?, ?, 0, 0)",
                    {at("docs/" + invalid), invalid}));

  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (index::ScanCounts{7, 1}));
  std::vector<std::string> below_docs;
  for (const std::string& path : paths())
    if (path.starts_with(at("docs/x")) || path.starts_with(at("docs/bad")))
      below_docs.push_back(path);
  EXPECT_EQ(below_docs, (std::vector<std::string>{at("docs/" + replacement),
                                                  at("docs/" + replacement + "/g.txt")}));
  // A root that is no UTF-8 is left out as a whole.
  EXPECT_TRUE(index::walk_index_root(at("docs/" + invalid)).entries.empty());
}

// A folder that changes while it is listed may give a name twice: the walk says so, and the
// path still has one row.
TEST_F(Scan, ANameListedTwiceHasOneRow) {
  EXPECT_TRUE(index::walk_index_root(tree.string()).unique_paths);
  FaultyFileSystem faulty;
  faulty.listed_twice.insert(at("docs/a.txt"));
  auto walk = index::walk_index_root(tree.string());
  EXPECT_FALSE(walk.unique_paths);
  EXPECT_EQ(std::count_if(walk.entries.begin(), walk.entries.end(),
                          [&](const index::WalkedEntry& e) { return e.path == at("docs/a.txt"); }),
            2);
  for (int scan = 0; scan < 2; ++scan) {
    auto counts = index::sync_index_root(*pool, tree.string());
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->removed, 0u);
    EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE path = '" + at("docs/a.txt") + "'"), 1);
    EXPECT_EQ(number("SELECT size FROM files WHERE path = '" + at("docs/a.txt") + "'"), 3);
  }
}

// A rescan writes exactly the rows whose stored facts differ from what the walk finds now: after
// changes of every kind, the rows are those of a fresh scan of the tree as it is.
TEST_F(Scan, ARescanWritesEveryChangedFact) {
  write_file(tree / "size.txt", "abc");
  write_file(tree / "time.txt", "abc");
  fs::create_directories(tree / "was-folder");
  write_file(tree / "was-folder/inside.txt", "x");
  write_file(tree / "was-file", "x");
  write_file(tree / "unreadable.txt", "abc");
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));

  // The size alone: the same modification time.
  const auto size_time = fs::last_write_time(tree / "size.txt");
  write_file(tree / "size.txt", "abcd");
  fs::last_write_time(tree / "size.txt", size_time);
  // The modification time alone.
  fs::last_write_time(tree / "time.txt",
                      fs::last_write_time(tree / "time.txt") - std::chrono::hours(50));
  // A folder and a file replaced by the other kind under the same name.
  fs::remove_all(tree / "was-folder");
  write_file(tree / "was-folder", "now a file");
  fs::remove(tree / "was-file");
  fs::create_directories(tree / "was-file/inner");
  // An entry whose metadata cannot be read is written with its facts at 0.
  FaultyFileSystem faulty;
  faulty.unstatable.insert(at("unreadable.txt"));

  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 1u);  // was-folder/inside.txt

  auto fresh = db::open_file_database(temp.path() / "fresh");
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_TRUE(index::sync_index_root(**fresh, tree.string()));
  const std::string rows =
      "SELECT path || '|' || name || '|' || size || '|' || last_modified || '|' || "
      "is_directory || '|' || added_at FROM files ORDER BY path";
  std::vector<std::string> expected;
  ASSERT_TRUE((*fresh)->query(rows, {}, [&](db::Statement& row) -> db::SqlResult<void> {
    expected.push_back(row.column_text(0));
    return {};
  }));
  EXPECT_EQ(strings(rows), expected);
  EXPECT_EQ(number("SELECT size + last_modified + added_at + is_directory FROM files WHERE path "
                   "= '" +
                   at("unreadable.txt") + "'"),
            0);
  EXPECT_EQ(number("SELECT is_directory FROM files WHERE name = 'was-folder'"), 0);
  EXPECT_EQ(number("SELECT is_directory FROM files WHERE name = 'was-file'"), 1);
}

// Many new entries are inserted in bulk (triggers off, one full-text pass); the result must be
// what writing them row by row through the upsert gives.
class BulkScan : public IndexFixture {
 protected:
  void grow(int from, int to) {
    const char* words[] = {"report", "plan", "Invoice", "notes", "budget"};
    for (int i = from; i < to; ++i) {
      fs::path dir = tree / words[i % 5] / ("part" + std::to_string(i / 50));
      fs::create_directories(dir);
      write_file(dir / (std::string(words[(i / 5) % 5]) + "_" + std::to_string(i) + ".txt"),
                 std::string(static_cast<std::size_t>(i % 7), 'x'));
    }
  }

  // The row-by-row writer: every walked entry through the upsert, then the stale rows.
  static void write_row_by_row(db::ConnectionPool& target, const std::string& root) {
    index::WalkResult walk = index::walk_index_root(root);
    std::set<std::string> seen;
    for (const auto& entry : walk.entries) seen.insert(std::string(entry.path));
    auto transaction = db::Transaction::begin(target);
    ASSERT_TRUE(transaction);
    for (const auto& entry : walk.entries)
      ASSERT_TRUE(watcher::upsert_plain(transaction->connection(), entry.columns()));
    std::vector<std::int64_t> stale;
    ASSERT_TRUE(target.query("SELECT id, path FROM files", {},
                             [&](db::Statement& row) -> db::SqlResult<void> {
                               if (!seen.contains(row.column_text(1)))
                                 stale.push_back(row.column_int(0));
                               return {};
                             }));
    ASSERT_TRUE(index::delete_rows_by_id(transaction->connection(), stale));
    ASSERT_TRUE(transaction->commit());
  }

  static std::vector<std::string> dump(db::ConnectionPool& from, const std::string& sql) {
    std::vector<std::string> out;
    auto done = from.query(sql, {}, [&](db::Statement& row) -> db::SqlResult<void> {
      std::string line;
      for (int i = 0; i < row.column_count(); ++i) line += row.column_text(i) + "|";
      out.push_back(line);
      return {};
    });
    EXPECT_TRUE(done) << done.error();
    return out;
  }

  // Every token the full-text index holds, with its row, column and place: its content, whatever
  // segments hold it.
  static std::vector<std::string> tokens(db::ConnectionPool& from) {
    auto connection = db::Connection::open(from.file(), db::Connection::OpenMode::OpenExisting);
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return {};
    auto created =
        (*connection)
            ->execute_batch(
                "CREATE VIRTUAL TABLE temp.tokens USING fts5vocab(main, file_search, instance)");
    EXPECT_TRUE(created) << created.error();
    auto statement = (*connection)->prepare("SELECT term, doc, col, offset FROM temp.tokens");
    EXPECT_TRUE(statement) << statement.error();
    std::vector<std::string> out;
    while (statement && (*statement)->step().value_or(false)) {
      db::Statement& row = **statement;
      out.push_back(row.column_text(0) + "|" + row.column_text(1) + "|" + row.column_text(2) + "|" +
                    row.column_text(3));
    }
    if (statement) (*statement)->reset();
    return out;
  }

  void expect_same(db::ConnectionPool& row_by_row) {
    for (const char* sql :
         {"SELECT id, path, name, hash, size, last_modified, is_directory, source_key, "
          "source_file_id, added_at FROM files ORDER BY id",
          "SELECT rowid, name, path FROM file_search ORDER BY rowid",
          "SELECT rowid, bm25(file_search, 8.0, 1.0) FROM file_search WHERE file_search MATCH "
          "'\"report\" AND \"txt\"' ORDER BY rowid",
          // Indexes built after the rows are the ones of the definition, holding every row.
          "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name",
          "PRAGMA integrity_check"}) {
      auto bulk = dump(*pool, sql), single = dump(row_by_row, sql);
      EXPECT_EQ(bulk.size(), single.size()) << sql;
      auto differ = std::mismatch(bulk.begin(), bulk.end(), single.begin(), single.end());
      if (differ.first != bulk.end() && differ.second != single.end())
        ADD_FAILURE() << sql << "\n  bulk:       " << *differ.first
                      << "\n  row by row: " << *differ.second;
    }
    // The full-text index agrees with the rows it mirrors.
    exec("INSERT INTO file_search(file_search, rank) VALUES ('integrity-check', 1)");
    const std::vector<std::string> bulk_tokens = tokens(*pool);
    EXPECT_GT(bulk_tokens.size(), 0u);
    EXPECT_TRUE(bulk_tokens == tokens(row_by_row)) << "the full-text tokens differ";
    // Searches answer alike: the same rows in the same order, and the same total.
    for (const char* query : {"report", "INVOICE", "plan_1", "notes budget", "part1 .txt", "zq"}) {
      auto bulk = search::search_index(*pool, {.query = query, .limit = 500});
      auto single = search::search_index(row_by_row, {.query = query, .limit = 500});
      ASSERT_TRUE(bulk && single) << query;
      EXPECT_EQ(bulk->total, single->total) << query;
      auto rows = [](const search::SearchPage& page) {
        std::vector<std::pair<std::int64_t, std::string>> out;
        for (const FileRecord& file : page.files) out.emplace_back(file.id, file.path);
        return out;
      };
      EXPECT_EQ(rows(*bulk), rows(*single)) << query;
    }
  }
};

TEST_F(BulkScan, GivesTheRowsAndFullTextOfRowByRowWrites) {
  auto opened = db::open_file_database(temp.path() / "row-by-row");
  ASSERT_TRUE(opened) << opened.error();
  db::ConnectionPool& row_by_row = **opened;

  grow(0, 600);
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  write_row_by_row(row_by_row, tree.string());
  expect_same(row_by_row);

  // A rescan with many new entries, a changed one and a removed one.
  grow(600, 1000);
  write_file(tree / "report/part0/report_0.txt", "changed");
  fs::remove(tree / "plan/part0/report_1.txt");
  counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 1u);
  write_row_by_row(row_by_row, tree.string());
  expect_same(row_by_row);
  EXPECT_EQ(number("SELECT size FROM files WHERE name = 'report_0.txt'"), 7);
}

// Many new rows have their full-text entries built in four parts at once, put together into one
// table that answers, scores and checks as the row-by-row one, and that later writes keep whole.
TEST_F(BulkScan, EntriesBuiltInPartsGiveTheFullTextOfRowByRowWrites) {
  auto opened = db::open_file_database(temp.path() / "row-by-row");
  ASSERT_TRUE(opened) << opened.error();
  db::ConnectionPool& row_by_row = **opened;

  grow(0, 4500);
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  write_row_by_row(row_by_row, tree.string());
  expect_same(row_by_row);
  grow(4500, 4600);
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  write_row_by_row(row_by_row, tree.string());
  expect_same(row_by_row);
}

// A scan killed while it writes leaves the index as it was before the scan: the indexes it
// dropped, the full-text settings it changed and the rows it wrote all go with the unfinished
// transaction, and the next scan gives what row-by-row writes give.
TEST_F(BulkScan, AScanKilledWhileItWritesLeavesTheIndexAsItWas) {
  grow(0, 8000);
  const std::string everything =
      "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_schema UNION ALL "
      "SELECT k || '=' || v FROM file_search_config UNION ALL "
      "SELECT 'rows ' || count(*) FROM files UNION ALL "
      "SELECT 'full-text records ' || count(*) FROM file_search_data";
  const std::vector<std::string> before = strings(everything);
  const fs::path wal = pool->file().string() + "-wal";
  const auto wal_size = [&] {
    std::error_code error;
    const auto size = fs::file_size(wal, error);
    return error ? 0 : size;
  };
  // The scan writes more than its page cache holds, so the log grows well before the commit.
  const auto grown = wal_size() + (1 << 20);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Connections of its own: none of the parent's may be used across the fork.
    auto own = db::ConnectionPool::open(pool->file());
    if (own) (void)index::sync_index_root(**own, tree.string());
    ::_exit(0);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (wal_size() > grown || std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "the scan was over before it could be killed";

  EXPECT_EQ(strings("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  exec("INSERT INTO file_search(file_search, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(strings(everything), before);

  auto opened = db::open_file_database(temp.path() / "row-by-row");
  ASSERT_TRUE(opened) << opened.error();
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  write_row_by_row(**opened, tree.string());
  expect_same(**opened);
}

// A root holding most of a large table has its rows read in ranges of ids on several
// connections at once; the result is still that of writing row by row, in every range.
TEST_F(BulkScan, RowsReadOnSeveralConnectionsGiveTheRowsOfRowByRowWrites) {
  auto opened = db::open_file_database(temp.path() / "row-by-row");
  ASSERT_TRUE(opened) << opened.error();
  db::ConnectionPool& row_by_row = **opened;
  // Every rescan uses up as many ids as it walks, so four growing scans spread the rows over
  // about ten thousand ids.
  for (int batch = 0; batch < 4; ++batch) {
    grow(batch * 1000, batch * 1000 + 1000);
    ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
    write_row_by_row(row_by_row, tree.string());
  }
  ASSERT_GT(number("SELECT max(id) FROM files"), 9000);
  expect_same(row_by_row);

  // Changed, removed and new entries among many unchanged ones, early and late in the ids.
  write_file(tree / "report/part0/report_0.txt", "changed");
  fs::remove(tree / "report/part30/report_1500.txt");
  write_file(tree / "report/part70/report_3500.txt", "changed too");
  grow(4000, 4050);
  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->removed, 1u);
  write_row_by_row(row_by_row, tree.string());
  expect_same(row_by_row);
  EXPECT_EQ(number("SELECT size FROM files WHERE name = 'report_3500.txt'"), 11);
}

// Into an empty index the full-text entries are built beside the inserts and copied in: a
// connection that read the empty table before reads them, and its own later writes through the
// triggers keep the table whole.
TEST_F(BulkScan, CopiedEntriesReachAConnectionThatReadTheEmptyTable) {
  auto opened = db::open_file_database(temp.path() / "one", {.max_connections = 1});
  ASSERT_TRUE(opened) << opened.error();
  pool = *opened;  // every statement below, the scan's too, runs on its one connection
  const std::string matches =
      "SELECT count(*) FROM file_search WHERE file_search MATCH '\"report\"'";
  const std::string rows =
      "SELECT count(*) FROM files WHERE name LIKE '%report%' OR path LIKE '%report%'";
  EXPECT_EQ(number(matches), 0);
  grow(0, 600);
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  EXPECT_GT(number(rows), 100);
  EXPECT_EQ(number(matches), number(rows));
  exec(
      "INSERT INTO files (path, name, size, last_modified, is_directory, added_at) "
      "VALUES ('/elsewhere/report new.txt', 'report new.txt', 0, 0, 0, 0)");
  EXPECT_EQ(number(matches), number(rows));
  exec("INSERT INTO file_search(file_search, rank) VALUES ('integrity-check', 1)");
}

// The program's end stops a scan at its next safe point, wherever it is: between two listings of
// the walk, or inside its transaction, which then goes whole. The table stays as it was, sound,
// and the next scan finds every entry.
TEST_F(BulkScan, TheRuntimesStopEndsTheScanEarlyAndWritesNothingOfIt) {
  grow(0, 600);
  ASSERT_TRUE(index::sync_index_root(*pool, tree.string()));
  grow(600, 6000);
  fs::remove(tree / "report/part0/report_0.txt");
  const std::string gone = (tree / "report/part0/report_0.txt").string();
  const std::string everything =
      "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_schema UNION ALL "
      "SELECT k || '=' || v FROM file_search_config UNION ALL "
      "SELECT path || '|' || size FROM files UNION ALL "
      "SELECT 'full-text records ' || count(*) FROM file_search_data";
  const std::vector<std::string> before = strings(everything);
  // The root, five word folders and 120 parts in each.
  constexpr int kFolders = 1 + 5 + 5 * 120;

  enum class When { DuringTheWalk, InsideTheTransaction };
  for (When when : {When::DuringTheWalk, When::InsideTheTransaction}) {
    SCOPED_TRACE(when == When::DuringTheWalk ? "during the walk" : "inside the transaction");
    shell::Runtime runtime({.workers = 1, .blocking = 1});
    FaultyFileSystem faulty;
    std::atomic<int> listed{0};
    faulty.on_walk_list = [&](const std::string&) {
      if (++listed == 10 && when == When::DuringTheWalk) runtime.request_stop();
    };
    // Only the stale row's path is looked at once the transaction is open.
    faulty.on_metadata = [&](const std::string& path) {
      if (path == gone && when == When::InsideTheTransaction) runtime.request_stop();
    };
    auto scanned = shell::start_blocking(runtime, [&] {
                     return index::sync_index_root(*pool, tree.string());
                   }).wait();
    ASSERT_TRUE(scanned);
    ASSERT_FALSE(*scanned) << "the scan ran to its end";
    EXPECT_EQ(scanned->error(), index::kScanStopped);
    if (when == When::DuringTheWalk) {
      EXPECT_LT(listed.load(), kFolders);
    }
    EXPECT_EQ(strings("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    exec("INSERT INTO file_search(file_search, rank) VALUES ('integrity-check', 1)");
    EXPECT_EQ(strings(everything), before);
    runtime.shutdown();
  }

  auto counts = index::sync_index_root(*pool, tree.string());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (index::ScanCounts{6000 - 1 + kFolders, 1}));
  EXPECT_EQ(number("SELECT count(*) FROM files"), 6000 - 1 + kFolders);
}

}  // namespace
}  // namespace diver::files::testing
