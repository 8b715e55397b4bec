#include "context/media_type.h"

#include <gtest/gtest.h>

#include <string>

namespace diver::context {
namespace {

std::string_view type_of(std::string_view path, std::string_view bytes) {
  return media_type_for(path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(MediaType, SignatureFirstThenExtension) {
  const std::string png("\x89PNG\r\n\x1a\n....", 12);
  const std::string wasm("\0asm\1\0\0\0", 8);
  struct Case {
    std::string_view path;
    std::string_view bytes;
    std::string_view type;
  };
  const Case cases[] = {
      // The build's own files.
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/main-AbC.js", "export{}", "text/javascript"},
      {"/assets/pdf.worker.min-x.mjs", "export{}", "text/javascript"},
      {"/assets/main-AbC.css", "body{}", "text/css"},
      {"/brand/favicon.png", png, "image/png"},
      {"/assets/inter-latin-wght-normal-x.woff2", "wOF2\0\1\0\0", "application/font-woff"},
      {"/assets/old.woff", "wOFF\0\1\0\0", "application/font-woff"},
      {"/assets/ffmpeg-core-x.wasm", wasm, "application/wasm"},
      // The content decides over the name ...
      {"/assets/looks-like.js", png, "image/png"},
      {"/data", wasm, "application/wasm"},
      {"/a.bin", "%PDF-1.7", "application/pdf"},
      // ... except for SVG, whose name alone counts.
      {"/icon.svg", png, "image/svg+xml"},
      {"/ICON.SVG", "<svg/>", "image/svg+xml"},
      // Without a known signature the extension counts, in any case of letters.
      {"/PAGE.HTML", "x", "text/html"},
      {"/font.woff2", "", "font/woff2"},
      {"/data.json", "{}", "application/json"},
      {"/photo.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"/unknown.xyz", "text", "application/octet-stream"},
      {"/", "", "application/octet-stream"},
      // A signature cut short is no signature.
      {"/short.bin", "\x89PN", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(type_of(c.path, c.bytes), c.type);
  }
}

}  // namespace
}  // namespace diver::context
