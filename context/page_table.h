// The embedded page table: every file of the page build, each stored as one Brotli stream, with
// the script hashes that go into each page's content security policy. The data is linked into
// the program; the table itself only points at it and is cheap to copy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.h"

namespace diver::context {

struct PageAsset {
  std::string_view path;  // begins with "/", exactly as a page requests it
  std::string_view media_type;
  std::span<const std::uint8_t> data;  // one Brotli stream, nothing else
  std::size_t original_size = 0;
  std::array<std::uint8_t, 32> sha256{};  // of the plain bytes
};

// Further script or style hashes of one page, beyond the table's script hashes.
struct PageHashList {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct PageTable {
  std::span<const PageAsset> assets;          // sorted by path, paths unique
  std::span<const std::string_view> scripts;  // "'sha256-…'" of every script, sorted
  std::span<const PageHashList> pages;        // sorted by page path

  // The entry with exactly this path, or null.
  [[nodiscard]] const PageAsset* find(std::string_view path) const;
  // The plain bytes of the entry, decompressed afresh on every call; nothing when the path is
  // not in the table or its stream is damaged.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  [[nodiscard]] std::span<const PageAsset> list() const { return assets; }
  [[nodiscard]] std::span<const std::string_view> script_hashes() const { return scripts; }
  // The script hashes followed by the page's own list (empty for a path that is no page).
  [[nodiscard]] std::vector<std::string_view> page_hashes(std::string_view page) const;
};

// The table the build embedded into this program; empty in a build without pages.
PageTable embedded_page_table();

// Decompresses one Brotli stream; nothing when it is malformed or ends early.
[[nodiscard]] std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream,
                                                           std::size_t size_hint = 0);

// `csp` with `hashes` added to the sources of its "script-src" directive.
[[nodiscard]] std::string csp_with_script_hashes(std::string_view csp,
                                                 std::span<const std::string_view> hashes);

// Answers a request for an address of the app origin from `table`: percent-decoded path, the
// fallbacks to ".html", "/index.html" and the start page, the stored media type, and on HTML
// the policy `csp` with the page's hashes.
[[nodiscard]] shell::AssetResponse serve_app_request(const PageTable& table, std::string_view uri,
                                                     std::string_view csp);

}  // namespace diver::context
