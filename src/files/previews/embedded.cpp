/*
 * Turns files into text that can be shown directly: PDF and media files become data URLs, text
 * files become valid UTF-8. The first two are read whole or refused, while a text preview is the
 * file's beginning, cut at kTextLimit. Media types are told by extension, PDFs by their first
 * bytes, and text by the absence of null bytes.
 */
#include "files/previews/embedded.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "files/previews/file_source.h"
#include "files/previews/image.h"
#include "files/previews/image_decode.h"

namespace diver::files::previews {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kMediaTypes = {{
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
}};

// A whole regular file of at most `limit` bytes, or `too_large` (also for a folder).
std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path,
                                                                 std::uint64_t limit,
                                                                 std::string_view too_large) {
  // Looking before opening turns away folders and oversized files early. The file may change
  // between the two steps, so open_regular_file tests the kind again and read_capped receives the
  // limit as well.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) > limit)
    return std::unexpected(std::string(too_large));
  auto opened = open_regular_file(path);
  if (!opened) {
    if (opened.error().kind == OpenFailure::NotRegular)
      return std::unexpected(std::string(too_large));
    return std::unexpected(opened.error().text);
  }
  // The result waits in a variable so that the descriptor is closed after a failed read as after a
  // good one.
  auto bytes = read_capped(opened->fd, limit, opened->size, too_large);
  ::close(opened->fd);
  return bytes;
}

}  // namespace

std::optional<std::string_view> media_type_for_extension(std::string_view extension) {
  std::string lower(extension);
  // Folding just A to Z keeps the lookup independent of the locale: "MP3" finds "mp3".
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [name, type] : kMediaTypes)
    if (name == lower) return type;
  return std::nullopt;
}

std::expected<std::string, std::string> get_pdf_preview_blocking(
    const std::filesystem::path& path) {
  auto bytes = read_whole(path, kPdfLimit, kPdfTooLarge);
  if (!bytes) return std::unexpected(bytes.error());
  // The size test must come first, since a five-byte view of a shorter file would run past the
  // buffer. The signature counts only at the very start.
  if (bytes->size() < 5 ||
      std::string_view(reinterpret_cast<const char*>(bytes->data()), 5) != "%PDF-")
    return std::unexpected(std::string(kNotPdf));
  return data_url("application/pdf", *bytes);
}

std::expected<std::string, std::string> get_media_preview_blocking(
    const std::filesystem::path& path) {
  std::optional<std::string_view> type;
  if (path.has_filename()) {
    if (auto extension = name_extension(path.filename().native()))
      type = media_type_for_extension(*extension);
  }
  // The type is settled from the name alone, so an unsupported file is refused before the disk is
  // touched.
  if (!type) return std::unexpected(std::string(kUnsupportedMedia));
  auto bytes = read_whole(path, kMediaLimit, kMediaTooLarge);
  if (!bytes) return std::unexpected(bytes.error());
  return data_url(*type, *bytes);
}

std::expected<std::string, std::string> get_text_preview_blocking(
    const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) {
    // A folder, like any item that is not a regular file, is refused as access is.
    if (opened.error().kind == OpenFailure::NotRegular)
      return std::unexpected(os_error_text(EACCES));
    return std::unexpected(opened.error().text);
  }
  FileSource source(opened->fd, kTextLimit, kTextLimit);
  std::string bytes(kTextLimit, '\0');
  std::size_t filled = 0;
  // One read may deliver less than was asked for, so reading goes on until the buffer is full or a
  // read returns 0, the end of the file.
  while (filled < kTextLimit) {
    auto got = source.read(
        std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, kTextLimit - filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  // One null byte in the part read marks the file as binary. UTF-16 text with ASCII letters is
  // refused by this too.
  if (bytes.find('\0') != std::string::npos) return std::unexpected(std::string(kBinaryText));
  // The limit can cut a character in two; the decoder turns the remnant into one replacement
  // character.
  return decode_utf8_lossy(bytes);
}

// Valid sequences are copied unchanged and each ill-formed part becomes one U+FFFD. In E2 82 41
// the lead asks for three bytes, 82 fits and 41 does not, so E2 82 is replaced once and reading
// resumes at 41, the letter A.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < n) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    // The second byte has a narrower range after four leads: E0 and F0 would otherwise admit
    // overlong forms, ED surrogates, and F4 values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Stray continuation bytes and the leads C0, C1 and F5 to FF cannot start a sequence, so each
    // is replaced on its own.
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The maximal part: the lead and every continuation byte that still fits the pattern.
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 1; k < length; ++k, ++j) {
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      if (j >= n || byte(j) < lo || byte(j) > hi) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    // j stands on the first byte not consumed, so a byte that broke a sequence is examined again
    // as a lead. It is at least i + 1, which guarantees progress.
    i = j;
  }
  return out;
}

}  // namespace diver::files::previews
