// Build step: turns the page build's output folder into the program's page table.
//
//   embed_pages <page-folder> <output.cpp> <blob-folder>
//
// Every file is compressed as one Brotli stream (quality 11, 22-bit window) into the blob
// folder and pulled into the object file with `.incbin`, so even the large modules cost the
// compiler nothing. The generated source also holds the SHA-256 script hashes for the pages'
// content security policy and one list of further hashes per page. The pages' own HTML carries no
// inline scripts or styles, and this step refuses a page that does.
//
// 'self' in the policy would let a same-origin script run whatever its bytes, so each page also
// pins its scripts: every <script src> and modulepreload link gets an integrity attribute, and a
// page that loads scripts gets an import map whose "integrity" entries cover the modules it pulls
// in with `import` (the web view checks imported modules against the map only; a preload link's
// attribute does not stop them). The import map is the page's one inline script; its hash is the
// page's list.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "context/media_type.h"

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string path;
  std::string media_type;
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> compressed;
  std::array<std::uint8_t, 32> sha256{};
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed_pages: %s\n", message.c_str());
  std::exit(1);
}

std::vector<std::uint8_t> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& file, const void* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) fail("cannot write " + file.string());
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& plain,
                                   const std::string& path) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size,
                             out.data()))
    fail("brotli failed on " + path);
  out.resize(size);
  return out;
}

std::array<std::uint8_t, 32> sha256(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    fail("SHA-256 failed");
  return digest;
}

std::string hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

std::string base64(const std::array<std::uint8_t, 32>& digest) {
  std::array<unsigned char, 4 * ((32 + 2) / 3) + 1> text{};
  const int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

bool is_script(const std::string& path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Inline code or styles would need hashes of their own and break the pages' policy.
void refuse_inline_code(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string html = lowercase(std::string(bytes.begin(), bytes.end()));
  for (std::size_t at = html.find("<script"); at != std::string::npos;
       at = html.find("<script", at + 1)) {
    const std::string tag = html.substr(at, html.find('>', at) - at);
    if (tag.find(" src=") == std::string::npos) fail(path + " holds an inline script");
  }
  if (html.find("<style") != std::string::npos) fail(path + " holds an inline style sheet");
  if (html.find(" style=") != std::string::npos) fail(path + " holds an inline style attribute");
}

// Where the value of attribute `name` sits in the tag text `tag` (lowercase, from "<" up to
// ">"): offset and length; none without the attribute.
std::optional<std::pair<std::size_t, std::size_t>> attribute(const std::string& tag,
                                                             const std::string& name) {
  const auto space = [&](std::size_t i) {
    return i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]));
  };
  for (std::size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
    std::size_t end = at + name.size();
    if (!space(at - 1)) continue;
    if (end < tag.size() && tag[end] != '=' && !space(end) && tag[end] != '>' && tag[end] != '/')
      continue;
    while (space(end)) ++end;
    if (end >= tag.size() || tag[end] != '=') return std::pair{end, std::size_t{0}};
    ++end;
    while (space(end)) ++end;
    if (end < tag.size() && (tag[end] == '"' || tag[end] == '\'')) {
      const std::size_t close = tag.find(tag[end], end + 1);
      if (close == std::string::npos) return std::nullopt;
      return std::pair{end + 1, close - end - 1};
    }
    std::size_t close = end;
    while (close < tag.size() && !space(close) && tag[close] != '>') ++close;
    return std::pair{end, close - end};
  }
  return std::nullopt;
}

// The table path a page at `page` refers to with `reference` ("/assets/a.js", "./a.js").
std::string resolve(const std::string& page, std::string reference) {
  reference = reference.substr(0, reference.find_first_of("?#"));
  if (reference.starts_with('/')) return reference;
  const std::string folder = page.substr(0, page.rfind('/') + 1);
  return fs::path(folder + reference).lexically_normal().generic_string();
}

// Pins the page's scripts as the header comment says; `integrity` maps a script's table path to
// "sha256-…". Returns the new page and the hash source of its import map (empty without one).
std::pair<std::string, std::string> pin_scripts(
    const std::string& path, std::string html,
    const std::map<std::string, std::string>& integrity) {
  bool loads_scripts = false;
  std::size_t first_tag = std::string::npos;
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    const std::size_t close = html.find('>', at);
    if (close == std::string::npos) break;
    const std::string tag = lowercase(html.substr(at, close - at + 1));
    const bool script = tag.starts_with("<script") && tag.size() > 7 &&
                        (std::isspace(static_cast<unsigned char>(tag[7])) || tag[7] == '>');
    const bool link = tag.starts_with("<link") && tag.size() > 5 &&
                      std::isspace(static_cast<unsigned char>(tag[5]));
    if ((script || link) && first_tag == std::string::npos) first_tag = at;
    std::optional<std::pair<std::size_t, std::size_t>> reference;
    if (script) reference = attribute(tag, "src");
    if (link) {
      const auto rel = attribute(tag, "rel");
      if (rel && tag.substr(rel->first, rel->second).find("modulepreload") != std::string::npos)
        reference = attribute(tag, "href");
    }
    if (!reference) continue;
    loads_scripts = true;
    if (attribute(tag, "integrity")) continue;
    // Taken from the page's own text: references keep their case.
    const std::string target = resolve(path, html.substr(at + reference->first, reference->second));
    const auto found = integrity.find(target);
    if (found == integrity.end())
      fail(path + " loads " + target + ", which is no script of the build");
    const std::size_t insert_at = html[close - 1] == '/' ? close - 1 : close;
    const std::string added = " integrity=\"" + found->second + "\"";
    html.insert(insert_at, added);
    at = close + added.size();
  }
  if (!loads_scripts) return {html, {}};

  std::string map = "{\"integrity\":{";
  bool first = true;
  for (const auto& [script, hash] : integrity) {
    if (script.find_first_of("\"\\<>") != std::string::npos)
      fail("the script path " + script + " cannot go into an import map");
    map += (first ? "\"" : ",\"") + script + "\":\"" + hash + "\"";
    first = false;
  }
  map += "}}";
  std::array<std::uint8_t, 32> digest = sha256(std::vector<std::uint8_t>(map.begin(), map.end()));
  // Before any script or preload link: the map only counts when it comes first.
  html.insert(first_tag, "<script type=\"importmap\">" + map + "</script>\n    ");
  return {html, "'sha256-" + base64(digest) + "'"};
}

// A C++ string literal; octal escapes are at most three digits, so none runs into the next.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string asm_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& blob_files,
                     const std::vector<std::string>& script_hashes,
                     const std::vector<std::string>& pages,
                     const std::vector<std::string>& page_hashes) {
  std::ostringstream out;
  out << "// Generated by embed_pages from the page build; not to be edited.\n"
         "#include <cstdint>\n\n#include \"context/page_table.h\"\n\n";
  if (!assets.empty()) {
    out << "asm(R\"asm(\n  .pushsection .rodata.diver_pages,\"a\",@progbits\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      out << "  .balign 16\n  .globl diver_pages_blob_" << i << "\n  .hidden diver_pages_blob_" << i
          << "\ndiver_pages_blob_" << i << ":\n  .incbin " << asm_literal(blob_files[i]) << "\n";
    }
    out << "  .popsection\n)asm\");\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i)
      out << "extern \"C\" const std::uint8_t diver_pages_blob_" << i << "[];\n";
    out << "\n";
  }
  out << "namespace diver::context {\nnamespace {\n\n";
  if (!assets.empty()) {
    out << "const PageAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      const Asset& asset = assets[i];
      out << "    {" << cpp_literal(asset.path) << ", " << cpp_literal(asset.media_type)
          << ", {diver_pages_blob_" << i << ", " << asset.compressed.size() << "u}, "
          << asset.plain.size() << "u,\n     {";
      for (std::size_t b = 0; b < asset.sha256.size(); ++b)
        out << (b ? "," : "") << static_cast<unsigned>(asset.sha256[b]);
      out << "}},\n";
    }
    out << "};\n\n";
  }
  if (!script_hashes.empty()) {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : script_hashes) out << "    " << cpp_literal(hash) << ",\n";
    out << "};\n\n";
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (page_hashes[i].empty()) continue;
    out << "constexpr std::string_view kPageHashes" << i << "[] = {" << cpp_literal(page_hashes[i])
        << "};\n";
  }
  if (!pages.empty()) {
    out << "\nconstexpr PageHashList kPages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i)
      out << "    {" << cpp_literal(pages[i]) << ", "
          << (page_hashes[i].empty() ? std::string("{}") : "kPageHashes" + std::to_string(i))
          << "},\n";
    out << "};\n\n";
  }
  out << "}  // namespace\n\nPageTable embedded_page_table() {\n  return PageTable{\n"
      << "      .assets = " << (assets.empty() ? "{}" : "kAssets") << ",\n"
      << "      .scripts = " << (script_hashes.empty() ? "{}" : "kScriptHashes") << ",\n"
      << "      .pages = " << (pages.empty() ? "{}" : "kPages") << ",\n"
      << "  };\n}\n\n}  // namespace diver::context\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: embed_pages <page-folder> <output.cpp> <blob-folder>");
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  const fs::path blob_dir = fs::absolute(argv[3]);
  if (!fs::is_directory(root)) fail("no page folder " + root.string());

  std::vector<Asset> assets;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    Asset asset;
    asset.path = "/" + item.path().lexically_relative(root).generic_string();
    asset.plain = read_file(item.path());
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
  if (std::none_of(assets.begin(), assets.end(),
                   [](const Asset& a) { return a.path == "/index.html"; }))
    fail("the page build has no /index.html");

  fs::create_directories(blob_dir);
  std::vector<std::string> blob_files;
  std::vector<std::string> script_hashes;
  std::vector<std::string> pages;
  std::vector<std::string> page_hashes;
  // Scripts first: the pages pin them by hash.
  std::map<std::string, std::string> integrity;
  for (const Asset& asset : assets) {
    if (is_script(asset.path)) integrity[asset.path] = "sha256-" + base64(sha256(asset.plain));
  }
  for (std::size_t i = 0; i < assets.size(); ++i) {
    Asset& asset = assets[i];
    if (asset.path.ends_with(".html")) {
      refuse_inline_code(asset.path, asset.plain);
      auto [html, map_hash] =
          pin_scripts(asset.path, std::string(asset.plain.begin(), asset.plain.end()), integrity);
      asset.plain.assign(html.begin(), html.end());
      pages.push_back(asset.path);
      page_hashes.push_back(std::move(map_hash));
    }
    asset.media_type = std::string(diver::context::media_type_for(asset.path, asset.plain));
    asset.sha256 = sha256(asset.plain);
    // Blobs are named by their content, so an unchanged asset (the large WebAssembly modules)
    // is not compressed again on every page build.
    const fs::path blob = blob_dir / (hex(asset.sha256) + ".br");
    if (fs::is_regular_file(blob) && fs::file_size(blob) > 0) {
      asset.compressed = read_file(blob);
    } else {
      asset.compressed = compress(asset.plain, asset.path);
      const fs::path partial = blob_dir / (hex(asset.sha256) + ".partial");
      write_file(partial, asset.compressed.data(), asset.compressed.size());
      fs::rename(partial, blob);
    }
    blob_files.push_back(blob.string());
    if (is_script(asset.path)) script_hashes.push_back("'sha256-" + base64(asset.sha256) + "'");
  }
  std::sort(script_hashes.begin(), script_hashes.end());
  for (const auto& item : fs::directory_iterator(blob_dir)) {
    if (std::find(blob_files.begin(), blob_files.end(), item.path().string()) == blob_files.end())
      fs::remove(item.path());
  }

  const std::string source = generate(assets, blob_files, script_hashes, pages, page_hashes);
  write_file(output, source.data(), source.size());
  return 0;
}
