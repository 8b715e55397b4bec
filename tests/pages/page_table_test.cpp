/*
 * Tests the page table in two parts: its operations on a small FixtureTable built in memory, and
 * the table embedded in the build. The embedded one is compared with the built files on disk, with
 * hashes computed here from the unpacked scripts, and with the responses that serve_app_request
 * makes from it. Tests of the second part are skipped when the build has no pages.
 */
#include "context/page_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "context/app_config.h"
#include "fixture_table.h"

namespace diver::context {
namespace {

namespace fs = std::filesystem;
using testing::FixtureTable;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// ---- the table's operations, on a fixture ----

TEST(PageTable, GetListAndPageHashes) {
  // Larger than one 4 KiB piece both ways, so the streaming decoder goes round several times.
  std::string big;
  // Changing numbers keep the text from compressing to almost nothing, as a repeated piece would.
  // The loop ends after about 11,300 rounds, with products under 90 million, well within an int.
  for (int i = 0; big.size() < 100'000; ++i) big += std::to_string(i * 7919) + ",";
  FixtureTable fixture(
      {{"/index.html", "<p>start</p>"}, {"/assets/big.js", big}, {"/empty.txt", ""}},
      {"'sha256-A='", "'sha256-B='"}, {{"/index.html", {"'sha256-own='"}}});
  const PageTable table = fixture.table();

  EXPECT_EQ(as_text(*table.get("/index.html")), "<p>start</p>");
  EXPECT_EQ(as_text(*table.get("/assets/big.js")), big);
  // An empty file yields an empty value, which is different from the missing value for an unknown
  // path.
  EXPECT_EQ(table.get("/empty.txt")->size(), 0u);
  // Exact match only.
  for (const char* path : {"index.html", "/index.htm", "/INDEX.HTML", "/index.html/", ""})
    EXPECT_FALSE(table.get(path).has_value()) << path;

  ASSERT_EQ(table.list().size(), 3u);
  EXPECT_EQ(table.list()[0].path, "/assets/big.js");

  // The shared script hashes come first and the page's own follow; a path without a list of its
  // own gets just the shared ones.
  EXPECT_EQ(table.page_hashes("/index.html"),
            (std::vector<std::string_view>{"'sha256-A='", "'sha256-B='", "'sha256-own='"}));
  EXPECT_EQ(table.page_hashes("/assets/big.js"),
            (std::vector<std::string_view>{"'sha256-A='", "'sha256-B='"}));
}

TEST(PageTable, DamagedStreamsGiveNothing) {
  const std::string plain(20'000, 'x');
  const auto good = testing::brotli_compress(plain);
  // The undamaged stream has to unpack first, or the refusals below would prove nothing about the
  // damage.
  ASSERT_EQ(brotli_decompress(good), plain);

  ASSERT_GT(good.size(), 2u);
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  auto trailing = good;
  trailing.push_back(0);
  auto flipped = good;
  flipped[flipped.size() / 2] ^= 0xFF;
  EXPECT_FALSE(brotli_decompress(truncated).has_value());
  // The decoder must end exactly at the end of the input: one byte too many is refused just like
  // one too few. Empty input is refused too, since even an empty file compresses to a stream with
  // some bytes.
  EXPECT_FALSE(brotli_decompress(trailing).has_value());
  EXPECT_FALSE(brotli_decompress({}).has_value());
  const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
  // A flipped byte either breaks the stream or changes its output; it never passes as the original.
  const auto after_flip = brotli_decompress(flipped);
  EXPECT_TRUE(!after_flip || *after_flip != plain);

  FixtureTable fixture({{"/index.html", plain}}, {});
  fixture.stream_of("/index.html") = truncated;
  fixture.refresh_spans();
  // Through the table a cut stream gives no value at all, not the part that could still be
  // unpacked.
  EXPECT_FALSE(fixture.table().get("/index.html").has_value());
}

// ---- the table this build embedded ----

std::string sha256_source(std::span<const std::uint8_t> bytes) {
  // The 32 bytes of the digest become 44 base64 characters, and EVP_EncodeBlock adds a closing
  // zero byte, so 64 bytes are enough. The single quotes belong to the form in which a policy
  // names a hash.
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64] = {};
  const int size = EVP_EncodeBlock(text, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(size)) +
         "'";
}

// The import map the embed step puts first on a page that loads scripts; empty without one.
const std::regex kImportMap(R"re(<script type="importmap">([^<]*)</script>\s*)re");

// `page` as the page build wrote it: without the embed step's import map and integrity
// attributes. Each attribute must name the hash of the script its element loads.
std::string unpinned(const PageTable& table, const std::string& page) {
  std::string out =
      std::regex_replace(page, kImportMap, "", std::regex_constants::format_first_only);
  // Group 1 is the script's path, group 2 the whole attribute with its leading blank, and group 3
  // the hash alone. [^>] keeps a match inside one tag.
  const std::regex pinned(R"re((?:src|href)="(/[^"]*)"[^>]*?( integrity="([^"]*)"))re");
  std::smatch match;
  std::string rest = out;
  out.clear();
  while (std::regex_search(rest, match, pinned)) {
    const auto script = table.get(match[1].str());
    if (!script) {
      ADD_FAILURE() << "no script " << match[1];
    } else {
      EXPECT_EQ("'" + match[3].str() + "'", sha256_source(*script)) << match[1];
    }
    // Copies the text before the attribute and goes on behind it, so just group 2 is left out. The
    // match refers to rest, so its positions must be read before rest is replaced. A missing
    // script is reported, but the loop still moves on.
    out += rest.substr(0, static_cast<std::size_t>(match.position(2)));
    rest = rest.substr(static_cast<std::size_t>(match.position(2) + match.length(2)));
  }
  return out + rest;
}

// Gives each test the embedded table; a skip in SetUp keeps the test's body from running, so the
// bodies may take a filled table for granted.
class EmbeddedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (table.assets.empty()) GTEST_SKIP() << "built without pages";
  }
  const PageTable table = embedded_page_table();
};

constexpr std::string_view kPages[] = {"/index.html", "/ball.html", "/ball-menu.html",
                                       "/update.html", "/files.html"};

TEST_F(EmbeddedTable, HoldsTheFivePagesSortedAndUnique) {
  EXPECT_TRUE(
      std::is_sorted(table.assets.begin(), table.assets.end(),
                     [](const PageAsset& a, const PageAsset& b) { return a.path <= b.path; }) &&
      std::adjacent_find(table.assets.begin(), table.assets.end(),
                         [](const PageAsset& a, const PageAsset& b) { return a.path == b.path; }) ==
          table.assets.end());
  for (std::string_view page : kPages) {
    ASSERT_NE(table.find(page), nullptr) << page;
    EXPECT_EQ(table.find(page)->media_type, "text/html");
  }
  // Each of the five pages has its own hash list, because each one carries an import map.
  ASSERT_EQ(table.pages.size(), std::size(kPages));
  // A page's own list holds the hash of its import map, its only inline script.
  for (const PageHashList& list : table.pages) {
    const std::string page = as_text(*table.get(list.page));
    std::smatch map;
    ASSERT_TRUE(std::regex_search(page, map, kImportMap)) << list.page;
    // The hash covers the text between the script tags, without the tags. Keep its computation
    // inside the comparison: the view refers to a temporary string that lives no longer than that
    // expression.
    const std::string text = map[1];
    EXPECT_EQ(std::vector<std::string_view>(list.hashes.begin(), list.hashes.end()),
              std::vector<std::string_view>{
                  sha256_source(std::vector<std::uint8_t>(text.begin(), text.end()))})
        << list.page;
  }
}

TEST_F(EmbeddedTable, EveryEntryRoundTripsTheBuiltBytes) {
  // The test's environment has to name the build folder; the built pages are expected in
  // pages/dist below it.
  const char* binary_dir = std::getenv("DIVER_TEST_BINARY_DIR");
  ASSERT_NE(binary_dir, nullptr);
  const fs::path dist = fs::path(binary_dir) / "pages" / "dist";
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (item.is_regular_file())
      on_disk.insert("/" + item.path().lexically_relative(dist).generic_string());
  }
  std::set<std::string> embedded;
  for (const PageAsset& asset : table.list()) embedded.insert(std::string(asset.path));
  // Comparing whole sets finds both a built file that was not embedded and an embedded one that is
  // not on disk.
  EXPECT_EQ(embedded, on_disk);

  for (const PageAsset& asset : table.list()) {
    SCOPED_TRACE(asset.path);
    // The stored path begins with a slash, and joining an absolute path would replace dist, so the
    // root is taken off first.
    std::ifstream in(dist / fs::path(asset.path).relative_path(), std::ios::binary);
    const std::vector<std::uint8_t> built{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    const auto plain = table.get(asset.path);
    ASSERT_TRUE(plain.has_value());
    // The embed step changes HTML files, so its additions are removed and checked before the
    // comparison; other files must match byte for byte.
    if (asset.path.ends_with(".html")) {
      EXPECT_EQ(unpinned(table, as_text(*plain)), as_text(built));
    } else {
      EXPECT_EQ(*plain, built);
    }
    EXPECT_EQ(asset.original_size, plain->size());
    // Every stream announces a 22-bit window in its first four bits.
    ASSERT_FALSE(asset.data.empty());
    EXPECT_EQ(asset.data[0] & 0x0F, 0x0B);
    // The served body is the same bytes under the stored type.
    const auto response =
        serve_app_request(table, std::string("app://localhost") + std::string(asset.path), "");
    EXPECT_EQ(response.content_type, asset.media_type);
    EXPECT_EQ(response.body, as_text(*plain));
  }
}

TEST_F(EmbeddedTable, EveryScriptHashIsListedSortedAndNothingElse) {
  std::vector<std::string> expected;
  for (const PageAsset& asset : table.list()) {
    if (!asset.path.ends_with(".js") && !asset.path.ends_with(".mjs")) continue;
    EXPECT_EQ(asset.media_type, "text/javascript") << asset.path;
    expected.push_back(sha256_source(*table.get(asset.path)));
  }
  ASSERT_FALSE(expected.empty());
  // The assets are ordered by path, so their hashes come in another order and need sorting before
  // they can be compared with the table's list.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::vector<std::string>(table.scripts.begin(), table.scripts.end()), expected);
}

// Each page's scripts and style sheets are in the table, and the page's policy names the hash of
// every script it loads.
TEST_F(EmbeddedTable, PagesReferOnlyToEmbeddedFilesAndTheirPolicyCoversTheirScripts) {
  const std::string csp = build_app_config().content_security_policy;
  const std::regex reference(R"re((?:src|href)="(/[^"]*)")re");
  for (std::string_view page : kPages) {
    SCOPED_TRACE(page);
    const auto response =
        serve_app_request(table, std::string("app://localhost") + std::string(page), csp);
    ASSERT_EQ(response.content_type, "text/html");
    ASSERT_EQ(response.headers.size(), 1u);
    const std::string& policy = response.headers[0].second;
    EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
    EXPECT_TRUE(
        policy.starts_with("default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-"))
        << policy;

    int scripts = 0;
    // Searches the body as served, so the references are those a browser would see. Style sheets
    // need only be in the table, while scripts must also have their hash in the policy.
    for (std::sregex_iterator it(response.body.begin(), response.body.end(), reference), end;
         it != end; ++it) {
      const std::string path = (*it)[1];
      const PageAsset* asset = table.find(path);
      ASSERT_NE(asset, nullptr) << path;
      if (path.ends_with(".js")) {
        ++scripts;
        EXPECT_NE(policy.find(sha256_source(*table.get(path))), std::string::npos) << path;
      }
    }
    // A page without a script reference would pass the loop without one policy check, so at least
    // one is required.
    EXPECT_GE(scripts, 1);
  }
}

}  // namespace
}  // namespace diver::context
