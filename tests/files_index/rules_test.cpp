/*
 * Checks the rules that turn one text or value into another, with no database or folder behind
 * them: path keys, root texts, excluded folders, default roots, journal helpers, search patterns,
 * the window's URL and the JSON of records. The tests share no state and can run in any order.
 * Where a rule has many cases, they stand in a table whose input is printed on failure.
 */
#include <gtest/gtest.h>

#include "files/db/file_record.h"
#include "files/file_manager_window.h"
#include "files/index/default_roots.h"
#include "files/index/path_key.h"
#include "files/journal/journal_registration.h"
#include "files/journal/restore_index_roots.h"
#include "files/search/query_text.h"
#include "files/watcher/index_writers.h"

namespace diver::files {
namespace {

using index::PathStyle;

// Slashes become backslashes, but doubled and trailing separators stay, so "C:\Data\" and
// "C:\Data" have different keys.
TEST(PathKey, WindowsRuleFoldsSeparatorsAndFullUnicodeCase) {
  struct Case {
    std::string path, key;
  };
  const Case cases[] = {
      {"C:/Users/Me/Documents", "c:\\users\\me\\documents"},
      {"c:\\users\\me\\DOCUMENTS", "c:\\users\\me\\documents"},
      {"C:\\Data\\", "c:\\data\\"},
      {"C:\\\\Data", "c:\\\\data"},
      {"D:\\\xC3\x84RGER", "d:\\\xC3\xA4rger"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ -> σα
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ -> i̇
  };
  for (const Case& c : cases)
    EXPECT_EQ(index::normalize_path_key(c.path, PathStyle::Windows), c.key) << c.path;
}

// The calls pass no style and so rely on the default being the POSIX rule. There a backslash is an
// ordinary character of a name, and "/" keeps its separator because nothing would be left without
// it.
TEST(PathKey, PosixKeyIsCaseSensitiveAndDropsTrailingSeparators) {
  EXPECT_EQ(index::normalize_path_key("/home/me/Docs/"), "/home/me/Docs");
  EXPECT_NE(index::normalize_path_key("/home/me/Docs"), index::normalize_path_key("/home/me/docs"));
  EXPECT_EQ(index::normalize_path_key("/"), "/");
  EXPECT_EQ(index::normalize_path_key("/a\\b"), "/a\\b");
}

TEST(RootPath, OneTextPerFolder) {
  struct Case {
    std::string given, root;
  };
  // Repeated separators and whole "." components go, while dots inside a name stay. ".." is kept
  // as text: if /x is a symbolic link, /x/../Data need not be /Data. "." and the empty text come
  // back unchanged.
  const Case cases[] = {
      {"/x/Data", "/x/Data"},
      {"/x/Data/", "/x/Data"},
      {"/x/Data///", "/x/Data"},
      {"/x//Data", "/x/Data"},
      {"/x/./Data/.", "/x/Data"},
      {"/", "/"},
      {"//", "/"},
      {"/./", "/"},
      {"/x/../Data", "/x/../Data"},
      {"/x/Data.", "/x/Data."},
      {"/x/.Data/", "/x/.Data"},
      {"rel/dir/", "rel/dir"},
      {"./rel", "rel"},
      {".", "."},
      {"", ""},
      {"/x/Da\\ta\\", "/x/Da\\ta\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(index::normalize_root_path(c.given), c.root) << c.given;
}

TEST(IndexWriters, ExcludedTreesByComponentIgnoringAsciiCase) {
  struct Case {
    std::string path;
    PathStyle style;
    bool excluded;
  };
  // A component must match whole, so node_modules2 and target.txt stay in, while an excluded
  // folder is left out along with what lies below it. The style decides where components end:
  // under POSIX, "a\node_modules" is a single name and does not match.
  const Case cases[] = {
      {"C:\\Work\\node_modules\\pkg\\index.js", PathStyle::Windows, true},
      {"C:\\Work\\NODE_MODULES", PathStyle::Windows, true},
      {"D:\\repo\\.git", PathStyle::Windows, true},
      {"C:\\Work\\node_modules2\\a", PathStyle::Windows, false},
      {"C:\\Work\\target.txt", PathStyle::Windows, false},
      {"C:\\Users\\me\\AppData\\x\\y", PathStyle::Windows, true},
      {"/home/me/project/target/debug", PathStyle::Posix, true},
      {"/home/me/.cache", PathStyle::Posix, true},
      {"/home/me/appdata2/x", PathStyle::Posix, false},
      {"/home/me/a\\node_modules", PathStyle::Posix, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(watcher::is_excluded_index_path(c.path, c.style), c.excluded) << c.path;
}

TEST(DefaultRoots, UserDirsFileGivesDocumentsDesktopDownloadsWithoutHome) {
  // "$HOME/" names the home folder itself and gives no desktop root, which would otherwise take in
  // the whole home. An absolute path needs no $HOME, and the music entry is not among the roots.
  auto dirs = index::parse_user_dirs(
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "XDG_DOCUMENTS_DIR=\"/data/Dokumente\"\n"
      "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
      "/home/me");
  EXPECT_EQ(dirs.documents, "/data/Dokumente");
  EXPECT_EQ(dirs.desktop, std::nullopt);
  EXPECT_EQ(dirs.downloads, "/home/me/Downloads");
}

TEST(Restore, RootListAndOutsideRowsCompareByKey) {
  // Both spellings of Documents have one key, so the first list's text is kept and only Desktop is
  // added.
  EXPECT_EQ(journal::merge_root_lists({"/home/me/Documents"},
                                      {"/home/me/Documents/", "/home/me/Desktop"}),
            (std::vector<std::string>{"/home/me/Documents", "/home/me/Desktop"}));
  // Row 1 is the root itself and row 2 lies below it. Row 3 shares only the leading characters
  // "/d/Docs", and row 4 differs in case, so both are outside.
  EXPECT_EQ(
      journal::ids_outside_roots(
          {{1, "/d/Docs"}, {2, "/d/Docs/a"}, {3, "/d/Docs2/b"}, {4, "/d/docs/c"}}, {"/d/Docs/"}),
      (std::vector<std::int64_t>{3, 4}));
}

TEST(Journal, DriveLetterOfAPathText) {
  // The letter comes back in upper case whichever separator follows; a digit before the colon, or
  // a letter without one, gives nothing.
  EXPECT_EQ(journal::drive_letter("c:\\Projects"), 'C');
  EXPECT_EQ(journal::drive_letter("C:/Data"), 'C');
  EXPECT_EQ(journal::drive_letter("1:\\x"), std::nullopt);
  EXPECT_EQ(journal::drive_letter("C"), std::nullopt);
  EXPECT_EQ(journal::drive_letter("/home/me"), std::nullopt);
}

TEST(QueryText, PatternsAndMatchText) {
  EXPECT_EQ(search::like_pattern("50%_a\\b", search::LeadingPercent::Yes), "%50\\%\\_a\\\\b%");
  EXPECT_EQ(search::like_pattern("ab", search::LeadingPercent::No), "ab%");
  // Words under three characters are dropped, and the rest are quoted and joined with AND. A quote
  // inside a word is doubled, as FTS5 strings require. Length counts characters, not bytes: "äö"
  // takes four bytes but is still too short, and with no word left there is no match query.
  EXPECT_EQ(search::fts_match_query("ab  report"), "\"report\"");
  EXPECT_EQ(search::fts_match_query("say\"hi\" foo"), "\"say\"\"hi\"\"\" AND \"foo\"");
  EXPECT_EQ(search::fts_match_query("ab \xC3\xA4\xC3\xB6"), std::nullopt);  // "äö" has 2 chars
  EXPECT_EQ(search::trim_unicode_whitespace("\xE3\x80\x80 x y\t"), "x y");
}

TEST(FileManagerUrl, TrimsChecksAndFormEncodes) {
  EXPECT_EQ(file_manager_url(std::nullopt), "files.html");
  EXPECT_EQ(file_manager_url(std::string("   ")), "files.html");
  // The outer spaces are trimmed first; the inner one then becomes "+", and each slash becomes
  // %2F.
  EXPECT_EQ(file_manager_url(std::string(" /home/me/Alte Briefe/B\xC3\xBCro ")),
            "files.html?path=%2Fhome%2Fme%2FAlte+Briefe%2FB%C3%BCro");
  // 4096 bytes is the longest path accepted here; one more is an error.
  EXPECT_TRUE(file_manager_url(std::string(4096, 'a')));
  EXPECT_EQ(file_manager_url(std::string(4097, 'a')).error(), "invalid path");
  EXPECT_EQ(file_manager_url(std::string("/a\tb")).error(), "invalid path");
  // U+0085 is a control character written as two bytes, so looking for bytes below 0x20 would not
  // find it. The literal is split because "\x85b" would be read as one longer hex escape.
  EXPECT_EQ(file_manager_url(std::string("/a\xC2\x85"
                                         "b"))
                .error(),
            "invalid path");
}

TEST(FileRecordJson, AllThirteenKeysInOrderWithNulls) {
  FileRecord record;
  record.id = 7;
  record.path = "C:\\A\\b.txt";
  record.name = "b.txt";
  record.size = 3;
  record.pos_x = -4;
  record.tags.push_back({1, "rot", std::nullopt});
  // Unset optional fields are written as null and empty lists as [], so every key is present.
  // pos_x and pos_y are independent: one may hold a number while the other is null.
  EXPECT_EQ(serialize_file_records({record}),
            "[{\"id\":7,\"path\":\"C:\\\\A\\\\b.txt\",\"name\":\"b.txt\",\"hash\":null,\"size\":3,"
            "\"last_modified\":0,\"created_at\":0,\"is_directory\":false,\"is_hidden\":false,"
            "\"projects\":[],\"tags\":[{\"id\":1,\"name\":\"rot\",\"color\":null}],\"pos_x\":-4,"
            "\"pos_y\":null}]");
  EXPECT_EQ(serialize_file_records({}), "[]");
  EXPECT_EQ(serialize_project({2, "P", std::string("d"), std::nullopt}),
            "{\"id\":2,\"name\":\"P\",\"description\":\"d\",\"color\":null}");
}

}  // namespace
}  // namespace diver::files
