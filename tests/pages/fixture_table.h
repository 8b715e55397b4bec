// A small page table built in the test from plain bytes, compressed the way the build does.
#pragma once

#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "context/media_type.h"
#include "context/page_table.h"

namespace diver::testing {

struct FixtureFile {
  std::string path;
  std::string bytes;
};

// Compresses at quality 11 with a 22-bit window, the window size that the embedded streams are
// tested for. size goes in as the buffer's capacity and comes back as the number of bytes written,
// to which the buffer is then cut.
inline std::vector<std::uint8_t> brotli_compress(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Owns the strings and streams that its PageTable merely views, so a fixture must outlive the
// tables taken from it.
class FixtureTable {
 public:
  FixtureTable(std::vector<FixtureFile> files, std::vector<std::string> script_hashes,
               std::vector<std::pair<std::string, std::vector<std::string>>> page_lists = {})
      : files_(std::move(files)), scripts_(std::move(script_hashes)) {
    // Sorting comes before the streams and assets are built, so one index means the same file in
    // files_, streams_ and assets_.
    std::sort(files_.begin(), files_.end(),
              [](const FixtureFile& a, const FixtureFile& b) { return a.path < b.path; });
    for (const FixtureFile& file : files_) {
      const auto& stream = streams_.emplace_back(brotli_compress(file.bytes));
      context::PageAsset asset;
      asset.path = file.path;
      asset.media_type = context::media_type_for(
          file.path, {reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size()});
      asset.data = stream;
      asset.original_size = file.bytes.size();
      assets_.push_back(asset);
    }
    // The views point into scripts_, which must not change afterwards: short strings keep their
    // characters inside the object, so moving one would leave its view dangling.
    for (const std::string& hash : scripts_) script_views_.push_back(hash);
    std::sort(page_lists.begin(), page_lists.end());
    page_lists_ = std::move(page_lists);
    for (const auto& [page, hashes] : page_lists_) {
      auto& views = page_hash_views_.emplace_back();
      for (const std::string& hash : hashes) views.push_back(hash);
      pages_.push_back({page, views});
    }
  }
  // A copy's views would still point into the original's strings and streams.
  FixtureTable(const FixtureTable&) = delete;
  FixtureTable& operator=(const FixtureTable&) = delete;

  context::PageTable table() const { return {assets_, script_views_, pages_}; }
  // Lets a test damage the stored stream of one entry.
  std::vector<std::uint8_t>& stream_of(std::string_view path) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].path == path) return streams_[i];
    }
    // An unknown path throws, so a mistyped path in a test cannot pass unnoticed.
    throw std::out_of_range(std::string(path));
  }
  // Call this after changing a stream through stream_of() and before reading the table: the change
  // can move the buffer or alter its length, while the asset's span keeps the old ones.
  // original_size stays that of the plain bytes.
  void refresh_spans() {
    for (std::size_t i = 0; i < assets_.size(); ++i) assets_[i].data = streams_[i];
  }

 private:
  std::vector<FixtureFile> files_;
  // A deque leaves its elements in place as it grows, so the references and spans taken during
  // construction stay valid.
  std::deque<std::vector<std::uint8_t>> streams_;
  std::vector<context::PageAsset> assets_;
  std::vector<std::string> scripts_;
  std::vector<std::string_view> script_views_;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_lists_;
  std::deque<std::vector<std::string_view>> page_hash_views_;
  std::vector<context::PageHashList> pages_;
};

}  // namespace diver::testing
