// The full-text segments a large write leaves are merged into one in small steps, and every
// search answers as before.
#include "files/search/full_text_merge.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "files/search/indexed_search.h"
#include "index_fixture.h"

namespace diver::files::testing {
namespace {

class FullTextMerge : public IndexFixture {
 protected:
  // Rows written in `batches` writes of their own, FTS5's own merging off, so each write leaves
  // a segment; names with a rare word, common words, a suffix and non-ASCII letters.
  void write_in_batches(int batches) {
    exec("INSERT INTO file_search(file_search, rank) VALUES ('automerge', 0)");
    for (int b = 0; b < batches; ++b) {
      std::string sql = "BEGIN;";
      for (int i = 0; i < 40; ++i) {
        const int n = b * 40 + i;
        const std::string name =
            n == 777 ? "Quittung_Scan_0777.pdf"
                     : fmt::format("{}_{}_{}{}", n % 3 == 0 ? "Lieferung" : "Rechnung",
                                   n % 5 == 0 ? "Zürich" : "Plan", n, n % 2 ? ".pdf" : ".txt");
        sql += fmt::format(
            "INSERT INTO files (path, name, size, last_modified) VALUES "
            "('/home/u/{}/{}', '{}', {}, {});",
            n % 7 == 0 ? "Übersicht" : "Docs", name, name, n, 1700000000 + n % 13);
      }
      exec(sql + "COMMIT;");
    }
  }

  // Each query's whole answer: total, ids in order and which pass served it.
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (const char* query : {"Quittung_Scan_0777", "quittung_scan_0042", "Lieferung_Zürich",
                              "Lieferung", ".pdf", "rechnung plan", "Plan_1"}) {
      auto page = search::search_index(*pool, {.query = query, .limit = 500});
      EXPECT_TRUE(page) << page.error();
      if (!page) continue;
      std::string line = fmt::format("{}: {} {} |", query, page->total, page->used_index);
      for (const FileRecord& record : page->files) line += fmt::format(" {}", record.id);
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(FullTextMerge, ManySegmentsBecomeOneInStepsAndSearchesAnswerAsBefore) {
  write_in_batches(30);
  auto before = search::full_text_segments(*pool);
  ASSERT_TRUE(before) << before.error();
  ASSERT_TRUE(*before);
  ASSERT_GE(**before, search::kSegmentsWorthMerging);
  const auto answered = answers();
  ASSERT_EQ(number("SELECT COUNT(*) FROM files WHERE name LIKE 'Quittung%'"), 1);

  // Asked to stop: nothing is merged.
  std::stop_source stopped;
  stopped.request_stop();
  auto none = search::merge_full_text_segments(*pool, stopped.get_token());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(*search::full_text_segments(*pool), **before);

  // Small steps: several writes, each a part of the merge.
  auto merged = search::merge_full_text_segments(*pool, {}, 2);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(*merged);
  auto after = search::full_text_segments(*pool);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, std::optional<std::size_t>(1));
  EXPECT_EQ(answers(), answered);
  exec("INSERT INTO file_search(file_search) VALUES ('integrity-check')");

  // One segment is left as it is.
  auto again = search::merge_full_text_segments(*pool, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace diver::files::testing
