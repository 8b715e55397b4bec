/*
 * Checks which icon a path gets, how icons are keyed and cached, and how a logo is fitted into 48
 * × 48 pixels. The fixture writes a small theme into its work folder and points the icon code at
 * it, so the colour of a decoded icon tells which theme file it came from. Most tests take a PNG
 * data URL from the loader, decode it and compare pixels; the others look at keys, order or cache
 * size. The theme setting and the cache outlive a single test, so the fixture sets the theme
 * before each one, and the test that counts cache entries clears them first.
 */
#include "files/previews/icons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "files/previews/app_logos.h"
#include "fixtures.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files::previews {
namespace {

namespace fs = std::filesystem;
using testing::WorkDir;

// Both halves get the same colour, so the two-tone pattern becomes a flat picture.
Image solid(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  return testing::two_tone(width, height, 4, SampleType::U8, rgba, rgba);
}

// A theme of our own: every icon one flat colour, at sizes that need forcing or fitting.
class IconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path theme = dir_ / "icons" / "previews-test";
    for (const char* folder : {"48x48/mimetypes", "64x64/places", "44x44/apps"})
      fs::create_directories(theme / folder);
    // An icon theme's folder is searched only if Directories lists it and a section of its own
    // gives its size, so a new folder above needs both here.
    testing::write_file(
        theme / "index.theme",
        "[Icon Theme]\nName=previews-test\nDirectories=48x48/mimetypes,64x64/places,44x44/apps\n\n"
        "[48x48/mimetypes]\nSize=48\nType=Fixed\n\n"
        "[64x64/places]\nSize=64\nType=Fixed\n\n"
        "[44x44/apps]\nSize=44\nType=Fixed\n");
    testing::write_bytes(theme / "48x48/mimetypes/text-plain.png",
                         testing::png_bytes(solid(48, 48, kText)));
    // A folder's icon may be looked up under either name; with the same picture in both, the tests
    // do not depend on which is tried first.
    for (const char* name : {"folder.png", "inode-directory.png"})
      testing::write_bytes(theme / "64x64/places" / name,
                           testing::png_bytes(solid(64, 64, kFolder)));
    testing::write_bytes(theme / "44x44/apps/test-logo.png",
                         testing::png_bytes(solid(44, 44, kLogo)));
    // The fallback theme every lookup ends in, empty here.
    fs::create_directories(dir_ / "icons" / "hicolor");
    testing::write_file(dir_ / "icons" / "hicolor" / "index.theme",
                        "[Icon Theme]\nName=hicolor\nDirectories=\n");
    // Called once all the files are on disk, so the theme is complete whenever it is scanned. The
    // work folder is the only search folder named.
    configure_icon_theme({{(dir_ / "icons").string()}, "previews-test"});
  }
  // Runs before dir_ is destroyed, so the theme setting no longer names this test's folder when
  // the next test starts.
  void TearDown() override { configure_icon_theme({}); }

  // Throws because ASSERT macros cannot be used in a function that returns a value; GoogleTest
  // reports the exception as a failure of the calling test.
  static Image icon_of(const std::string& path) {
    auto url = load_file_icon(path);
    if (!url) throw std::runtime_error("no icon for " + path);
    return testing::decode_png_data_url(*url);
  }

  const std::vector<std::uint8_t> kText = {10, 120, 200, 255};
  const std::vector<std::uint8_t> kFolder = {230, 180, 20, 255};
  const std::vector<std::uint8_t> kLogo = {40, 200, 90, 255};
  WorkDir dir_;
};

// Reports the largest channel difference once instead of failing for each of the 9,216 samples.
// The ASSERTs leave only this helper: the calling test goes on after a wrong size.
void expect_every_pixel(const Image& image, const std::vector<std::uint8_t>& rgba, int tolerance) {
  ASSERT_EQ(image.width, 48u);
  ASSERT_EQ(image.height, 48u);
  const Image rgba8 = to_rgba8(image);
  int worst = 0;
  for (std::size_t i = 0; i < rgba8.data.size(); ++i)
    worst = std::max(worst, std::abs(rgba8.data[i] - rgba[i % 4]));
  EXPECT_LE(worst, tolerance);
}

// Being a directory wins over the name: folder.txt exists as a folder and is keyed by type. Files
// whose icon can differ from one to the next are keyed by their whole path; the others share a key
// per lower-case last extension, which is empty for a leading or a trailing dot.
TEST_F(IconsTest, CacheKeysByKind) {
  fs::create_directory(dir_ / "folder.txt");
  const std::string d = dir_.path().string();
  const std::pair<std::string, std::string> cases[] = {
      {d + "/folder.txt", "type:directory"},
      {"/", "type:directory"},
      {"/x/a.DOCX", "extension:docx"},
      {"/y/b.docx", "extension:docx"},
      {"/x/Setup.exe", "path:/x/Setup.exe"},
      {"/x/a.lnk", "path:/x/a.lnk"},
      {"/x/a.url", "path:/x/a.url"},
      {"/x/app.ico", "path:/x/app.ico"},
      {"/x/editor.desktop", "path:/x/editor.desktop"},
      {"/x/README", "extension:"},
      {"/x/.gitignore", "extension:"},
      {"/x/notes.", "extension:"},
      {"/x/a.b.TAR", "extension:tar"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(icon_cache_key(path), key) << path;
}

TEST_F(IconsTest, GoldensAtFortyEightPixels) {
  testing::write_file(dir_ / "a.txt", "x");
  fs::create_directory(dir_ / "sub");
  // The theme's picture is already 48 × 48, so its samples must come through unchanged.
  expect_every_pixel(icon_of((dir_ / "a.txt").string()), kText, 0);
  // The 64-pixel folder icon is brought to the list's 48.
  expect_every_pixel(icon_of((dir_ / "sub").string()), kFolder, 2);
}

TEST_F(IconsTest, DesktopEntriesShowTheirAppsLogoFitted) {
  testing::write_file(dir_ / "themed.desktop",
                      "[Desktop Entry]\nType=Application\nName=T\nExec=true\nIcon=test-logo\n");
  const std::vector<std::uint8_t> wide_colour = {200, 30, 60, 255};
  testing::write_bytes(dir_ / "wide.png", testing::png_bytes(solid(300, 150, wide_colour)));
  testing::write_file(dir_ / "file.desktop",
                      "[Desktop Entry]\nType=Application\nName=F\nExec=true\nIcon=" +
                          (dir_ / "wide.png").string() + "\n");
  // 44 × 44 enlarged to the whole 48 × 48.
  expect_every_pixel(icon_of((dir_ / "themed.desktop").string()), kLogo, 1);
  // 300 × 150 becomes 48 × 24, centred at y = 12 between transparent bands.
  const Image wide = icon_of((dir_ / "file.desktop").string());
  ASSERT_EQ(std::make_pair(wide.width, wide.height), std::make_pair(48u, 48u));
  // The drawing covers rows 12 to 35, as 12 + 24 = 36 is the first row below it; these are the
  // outer and inner rows of both bands.
  for (std::uint32_t y : {0u, 11u, 36u, 47u})
    EXPECT_EQ(testing::pixel_at(wide, 24, y), (std::vector<int>{0, 0, 0, 0})) << y;
  for (std::uint32_t y : {12u, 24u, 35u})
    for (std::uint32_t x : {0u, 24u, 47u})
      EXPECT_EQ(testing::pixel_at(wide, x, y), (std::vector<int>{200, 30, 60, 255}))
          << x << "," << y;
  testing::write_file(dir_ / "broken.desktop", "not an entry");
  EXPECT_FALSE(load_file_icon((dir_ / "broken.desktop").string()));
  // A FIFO in a launcher's name is never opened (it would wait for a writer).
  ASSERT_EQ(::mkfifo((dir_ / "pipe.desktop").c_str(), 0600), 0);
  // If the pipe were opened for reading, this test would hang rather than fail.
  EXPECT_FALSE(load_file_icon((dir_ / "pipe.desktop").string()));
}

TEST_F(IconsTest, IconFilesShowThemselves) {
  const std::vector<std::uint8_t> colour = {90, 10, 160, 255};
  // The entry is a 32-bit DIB, not a PNG, and is enlarged threefold from 16 pixels.
  testing::write_bytes(dir_ / "app.ico", testing::ico_bytes(solid(16, 16, colour), false));
  expect_every_pixel(icon_of((dir_ / "app.ico").string()), colour, 1);
}

TEST_F(IconsTest, ItemsBelowKeyPlacesGetTheIconsOfTheirKind) {
  // A kind's icon comes from the name alone, so nothing of the item is read to show it.
  const fs::path ssh = testing::test_home() / ".ssh";
  const fs::path gnupg = testing::test_home() / ".gnupg";
  testing::write_file(ssh / "notes.txt", "x");
  fs::create_directories(gnupg / "private-keys-v1.d");
  testing::write_file(dir_ / "other.txt", "x");
  const auto icons = get_file_icons_blocking(
      {(ssh / "notes.txt").string(), (gnupg / "trustdb.txt").string(), ssh.string(),
       (gnupg / "private-keys-v1.d").string(), (dir_ / "other.txt").string()});
  ASSERT_EQ(icons.size(), 5u);
  for (const FileIcon& icon : icons) EXPECT_TRUE(icon.data_url) << icon.path;
  expect_every_pixel(icon_of((ssh / "notes.txt").string()), kText, 0);
  expect_every_pixel(icon_of(ssh.string()), kFolder, 2);
  // trustdb.txt was never created, yet it gets the same icon as the ordinary other.txt.
  EXPECT_EQ(icons[1].data_url, icons[4].data_url);
}

TEST_F(IconsTest, DistinctPathsInRequestOrderAtMostFourHundred) {
  std::vector<std::string> paths;
  for (int i = 0; i < 450; ++i) {
    paths.push_back("/nowhere/f" + std::to_string(i) + ".txt");
    if (i % 9 == 0 && paths.size() < 450) paths.push_back(paths.front());  // 50 repeats
  }
  paths.resize(500, "/nowhere/tail.txt");
  const auto icons = get_file_icons_blocking(paths);
  // Repeats do not use up the limit: the 400 results are the first 400 distinct names, f0 to f399,
  // and the tail entries fall beyond it.
  ASSERT_EQ(icons.size(), 400u);
  for (std::size_t i = 0; i < icons.size(); ++i) {
    EXPECT_EQ(icons[i].path, "/nowhere/f" + std::to_string(i) + ".txt");
    EXPECT_TRUE(icons[i].data_url);
  }
  // Paths that differ only in case stay separate results, though both have the key extension:txt
  // and so the same icon; only the exact repeat is dropped.
  const auto cased = get_file_icons_blocking({"/x/A.TXT", "/x/a.txt", "/x/A.TXT"});
  ASSERT_EQ(cased.size(), 2u);
  EXPECT_EQ(cased[0].data_url, cased[1].data_url);
  EXPECT_TRUE(get_file_icons_blocking({}).empty());
  // The text is compared as it is, so the order of the fields counts too, and a missing icon must
  // be written as null, not left out.
  EXPECT_EQ(
      file_icons_json({{"/a.txt", std::nullopt}, {"/b", "data:image/png;base64,AA=="}}),
      R"([{"path":"/a.txt","data_url":null},{"path":"/b","data_url":"data:image/png;base64,AA=="}])");
}

TEST_F(IconsTest, TheCacheEmptiesWholeAtItsBound) {
  // Earlier tests in the same process may have left keys behind, which would upset the counts
  // below.
  clear_icon_cache();
  // Each made-up extension is a new key and must take a place in the cache, whatever the lookup
  // returns.
  for (std::size_t i = 0; i < kIconCacheKeys; ++i)
    (void)load_file_icon("/k/x.e" + std::to_string(i));
  EXPECT_EQ(icon_cache_size(), kIconCacheKeys);
  (void)load_file_icon("/k/one-more.txt");
  // Reaching the bound empties nothing; the next new key drops all the earlier ones and remains
  // alone.
  EXPECT_EQ(icon_cache_size(), 1u);
}

TEST(FitLogo, ScalesKeepsAspectAndCentres) {
  struct Case {
    std::uint32_t width, height;
    std::uint32_t top, left, bottom, right;  // the drawn area, half open
  } cases[] = {
      {150, 150, 0, 0, 48, 48},  {44, 44, 0, 0, 48, 48}, {300, 150, 12, 0, 36, 48},
      {150, 300, 0, 12, 48, 36}, {10, 1, 21, 0, 26, 48}, {48, 48, 0, 0, 48, 48},
  };
  // The longer side becomes 48 and the shorter follows: 10 × 1 gives 48 × 4.8, drawn as 5 rows,
  // and (48 - 5) / 2 rounded down puts them at rows 21 to 25.
  for (const auto& c : cases) {
    const Image fitted = fit_logo_to_icon(solid(c.width, c.height, {100, 150, 200, 255}));
    ASSERT_EQ(std::make_pair(fitted.width, fitted.height), std::make_pair(48u, 48u));
    for (std::uint32_t y = 0; y < 48; ++y)
      for (std::uint32_t x = 0; x < 48; ++x) {
        const bool inside = y >= c.top && y < c.bottom && x >= c.left && x < c.right;
        const std::vector<int> want =
            inside ? std::vector<int>{100, 150, 200, 255} : std::vector<int>{0, 0, 0, 0};
        // Exact even at the border of the drawn area, so scaling must not blend the logo with the
        // transparent pixels around it. ASSERT stops at the first wrong pixel.
        ASSERT_EQ(testing::pixel_at(fitted, x, y), want)
            << c.width << "x" << c.height << " at " << x << "," << y;
      }
  }
  // A picture without pixels has no aspect ratio to keep; the result is still a full-size icon,
  // wholly transparent.
  const Image empty = fit_logo_to_icon(make_image(0, 0, 4, SampleType::U8));
  EXPECT_EQ(empty.data, std::vector<std::uint8_t>(48 * 48 * 4, 0));
}

}  // namespace
}  // namespace diver::files::previews
