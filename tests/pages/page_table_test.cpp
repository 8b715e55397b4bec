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
  for (int i = 0; big.size() < 100'000; ++i) big += std::to_string(i * 7919) + ",";
  FixtureTable fixture(
      {{"/index.html", "<p>start</p>"}, {"/assets/big.js", big}, {"/empty.txt", ""}},
      {"'sha256-A='", "'sha256-B='"}, {{"/index.html", {"'sha256-own='"}}});
  const PageTable table = fixture.table();

  EXPECT_EQ(as_text(*table.get("/index.html")), "<p>start</p>");
  EXPECT_EQ(as_text(*table.get("/assets/big.js")), big);
  EXPECT_EQ(table.get("/empty.txt")->size(), 0u);
  // Exact match only.
  for (const char* path : {"index.html", "/index.htm", "/INDEX.HTML", "/index.html/", ""})
    EXPECT_FALSE(table.get(path).has_value()) << path;

  ASSERT_EQ(table.list().size(), 3u);
  EXPECT_EQ(table.list()[0].path, "/assets/big.js");

  EXPECT_EQ(table.page_hashes("/index.html"),
            (std::vector<std::string_view>{"'sha256-A='", "'sha256-B='", "'sha256-own='"}));
  EXPECT_EQ(table.page_hashes("/assets/big.js"),
            (std::vector<std::string_view>{"'sha256-A='", "'sha256-B='"}));
}

TEST(PageTable, DamagedStreamsGiveNothing) {
  const std::string plain(20'000, 'x');
  const auto good = testing::brotli_compress(plain);
  ASSERT_EQ(brotli_decompress(good), plain);

  ASSERT_GT(good.size(), 2u);
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  auto trailing = good;
  trailing.push_back(0);
  auto flipped = good;
  flipped[flipped.size() / 2] ^= 0xFF;
  EXPECT_FALSE(brotli_decompress(truncated).has_value());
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
  EXPECT_FALSE(fixture.table().get("/index.html").has_value());
}

// ---- the table this build embedded ----

std::string sha256_source(std::span<const std::uint8_t> bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64] = {};
  const int size = EVP_EncodeBlock(text, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(size)) +
         "'";
}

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
  ASSERT_EQ(table.pages.size(), std::size(kPages));
  for (const PageHashList& list : table.pages) EXPECT_TRUE(list.hashes.empty()) << list.page;
}

TEST_F(EmbeddedTable, EveryEntryRoundTripsTheBuiltBytes) {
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
  EXPECT_EQ(embedded, on_disk);

  for (const PageAsset& asset : table.list()) {
    SCOPED_TRACE(asset.path);
    std::ifstream in(dist / fs::path(asset.path).relative_path(), std::ios::binary);
    const std::vector<std::uint8_t> built{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    const auto plain = table.get(asset.path);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, built);
    EXPECT_EQ(asset.original_size, built.size());
    // Every stream announces a 22-bit window in its first four bits.
    ASSERT_FALSE(asset.data.empty());
    EXPECT_EQ(asset.data[0] & 0x0F, 0x0B);
    // The served body is the same bytes under the stored type.
    const auto response =
        serve_app_request(table, std::string("app://localhost") + std::string(asset.path), "");
    EXPECT_EQ(response.content_type, asset.media_type);
    EXPECT_EQ(response.body, std::string(built.begin(), built.end()));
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
    EXPECT_GE(scripts, 1);
  }
}

}  // namespace
}  // namespace diver::context
