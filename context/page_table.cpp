#include "context/page_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "logging/log.h"

namespace diver::context {
namespace {

constexpr std::string_view kLogTarget = "zuvevu_ravud_desktop_lib::context";
constexpr std::size_t kPiece = 4096;
constexpr std::string_view kStartPage = "/index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The path part of "app://localhost/p?q#f" (or of a bare "/p"), still percent-encoded.
std::string_view uri_path(std::string_view uri) {
  std::string_view rest = uri;
  if (const auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    rest = uri.substr(scheme_end + 3);
    const auto path_start = rest.find_first_of("/?#");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

shell::AssetResponse error_response(int status, std::string reason) {
  shell::AssetResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.content_type = "text/plain";
  return response;
}

}  // namespace

const PageAsset* PageTable::find(std::string_view path) const {
  const auto it = std::lower_bound(
      assets.begin(), assets.end(), path,
      [](const PageAsset& asset, std::string_view key) { return asset.path < key; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> PageTable::get(std::string_view path) const {
  const PageAsset* asset = find(path);
  if (asset == nullptr) return std::nullopt;
  auto plain = brotli_decompress(asset->data, asset->original_size);
  if (!plain) return std::nullopt;
  return std::vector<std::uint8_t>(plain->begin(), plain->end());
}

std::vector<std::string_view> PageTable::page_hashes(std::string_view page) const {
  std::vector<std::string_view> out(scripts.begin(), scripts.end());
  const auto it = std::lower_bound(
      pages.begin(), pages.end(), page,
      [](const PageHashList& list, std::string_view key) { return list.page < key; });
  if (it != pages.end() && it->page == page)
    out.insert(out.end(), it->hashes.begin(), it->hashes.end());
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream,
                                             std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(size_hint);
  std::uint8_t buffer[kPiece];
  std::size_t offset = 0;
  while (true) {
    // The stream goes in by pieces of at most 4 KiB and comes out through a 4 KiB buffer.
    std::size_t available_in = std::min(kPiece, stream.size() - offset);
    const std::uint8_t* next_in = stream.data() + offset;
    BrotliDecoderResult result;
    do {
      std::size_t available_out = sizeof buffer;
      std::uint8_t* next_out = buffer;
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    offset = static_cast<std::size_t>(next_in - stream.data());
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the data is not what the build stored.
        if (offset != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset == stream.size()) return std::nullopt;  // ended early
        break;
      default:
        return std::nullopt;
    }
  }
}

std::string csp_with_script_hashes(std::string_view csp, std::span<const std::string_view> hashes) {
  std::string extra;
  for (std::string_view hash : hashes) {
    extra += ' ';
    extra += hash;
  }
  std::string out;
  bool added = false;
  std::size_t start = 0;
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view directive = csp.substr(start, end - start);
    out += directive;
    std::string_view trimmed =
        directive.substr(std::min(directive.find_first_not_of(' '), directive.size()));
    if (!added && (trimmed == "script-src" || trimmed.starts_with("script-src "))) {
      out += extra;
      added = true;
    }
    if (end == csp.size()) break;
    out += ';';
    start = end + 1;
  }
  if (!added && !hashes.empty()) {
    if (!out.empty()) out += "; ";
    out += "script-src";
    out += extra;
  }
  return out;
}

shell::AssetResponse serve_app_request(const PageTable& table, std::string_view uri,
                                       std::string_view csp) {
  std::string path = percent_decode(uri_path(uri));
  if (path.ends_with('/')) path.pop_back();
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string requested = "/" + path;

  // Paths are only ever compared with the table's own, so "..", "%2F" and the like can reach
  // nothing but an entry or the start page.
  const std::string candidates[] = {requested, requested + ".html", requested + "/index.html",
                                    std::string(kStartPage)};
  const PageAsset* asset = nullptr;
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    asset = table.find(candidates[i]);
    if (asset != nullptr) break;
    if (i + 1 < std::size(candidates))
      log::debug(kLogTarget, "asset `{}` not found; trying `{}`", candidates[i], candidates[i + 1]);
  }
  if (asset == nullptr) return error_response(404, "Not Found");

  auto body = brotli_decompress(asset->data, asset->original_size);
  if (!body) {
    log::error(kLogTarget, "embedded asset `{}` could not be decompressed", asset->path);
    return error_response(500, "Internal Server Error");
  }
  shell::AssetResponse response;
  response.content_type = std::string(asset->media_type);
  if (asset->media_type == "text/html") {
    const auto hashes = table.page_hashes(asset->path);
    response.headers.emplace_back("Content-Security-Policy", csp_with_script_hashes(csp, hashes));
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace diver::context
