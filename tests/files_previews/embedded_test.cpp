#include "files/previews/embedded.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "files/previews/file_source.h"
#include "fixtures.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files::previews {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::WorkDir;

void sized_file(const fs::path& path, std::string_view start, std::uint64_t size) {
  testing::write_file(path, std::string(start));
  fs::resize_file(path, size);
}

std::string head_of(const std::expected<std::string, std::string>& reply, std::size_t count) {
  return reply ? reply->substr(0, count) : reply.error();
}

TEST(PdfPreview, LimitAndSignatureAtTheBoundary) {
  WorkDir dir;
  sized_file(dir / "exact.pdf", "%PDF-1.7\n", kPdfLimit);
  sized_file(dir / "over.pdf", "%PDF-1.7\n", kPdfLimit + 1);
  auto sent = get_pdf_preview_blocking(dir / "exact.pdf");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->starts_with("data:application/pdf;base64,JVBERi0xLjcK"));
  EXPECT_EQ(sent->size(), std::string("data:application/pdf;base64,").size() + kPdfLimit / 3 * 4);
  EXPECT_EQ(error_of(get_pdf_preview_blocking(dir / "over.pdf")), kPdfTooLarge);
  fs::create_directory(dir / "folder.pdf");
  EXPECT_EQ(error_of(get_pdf_preview_blocking(dir / "folder.pdf")), kPdfTooLarge);
  testing::write_file(dir / "short.pdf", "%PDF");
  testing::write_file(dir / "late.pdf", " %PDF-1.4");
  testing::write_file(dir / "min.pdf", "%PDF-");
  EXPECT_EQ(error_of(get_pdf_preview_blocking(dir / "short.pdf")), kNotPdf);
  EXPECT_EQ(error_of(get_pdf_preview_blocking(dir / "late.pdf")), kNotPdf);
  EXPECT_EQ(error_of(get_pdf_preview_blocking(dir / "min.pdf")), "ok");
  EXPECT_EQ(error_of(get_pdf_preview_blocking(dir / "missing.pdf")),
            "No such file or directory (os error 2)");
  fs::create_symlink(dir / "min.pdf", dir / "link.pdf");
  EXPECT_EQ(head_of(get_pdf_preview_blocking(dir / "link.pdf"), 100),
            "data:application/pdf;base64,JVBERi0=");
}

TEST(MediaPreview, TypeByExtensionBeforeTheFileIsTouched) {
  const std::pair<std::string, std::string> types[] = {
      {"mp3", "audio/mpeg"},
      {"MP3", "audio/mpeg"},
      {"Mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"flac", "audio/flac"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"mkv", ""},
      {"", ""},
      {"mp3x", ""},
  };
  for (const auto& [extension, type] : types)
    EXPECT_EQ(std::string(media_type_for_extension(extension).value_or("")), type) << extension;
  WorkDir dir;
  for (const char* name : {"movie.mkv", ".mp3", "noext", "trailing."})
    EXPECT_EQ(error_of(get_media_preview_blocking(dir / name)), kUnsupportedMedia) << name;
  testing::write_file(dir / "song.MP3", "ID3");
  EXPECT_EQ(head_of(get_media_preview_blocking(dir / "song.MP3"), 100),
            "data:audio/mpeg;base64,SUQz");
  testing::write_file(dir / "clip.m4v", "");
  EXPECT_EQ(head_of(get_media_preview_blocking(dir / "clip.m4v"), 100), "data:video/mp4;base64,");
}

TEST(MediaPreview, LimitAtTheBoundary) {
  WorkDir dir;
  sized_file(dir / "exact.webm", "x", kMediaLimit);
  sized_file(dir / "over.webm", "x", kMediaLimit + 1);
  EXPECT_EQ(head_of(get_media_preview_blocking(dir / "exact.webm"), 27),
            "data:video/webm;base64,eAAA");
  EXPECT_EQ(error_of(get_media_preview_blocking(dir / "over.webm")), kMediaTooLarge);
  fs::create_directory(dir / "folder.mp4");
  EXPECT_EQ(error_of(get_media_preview_blocking(dir / "folder.mp4")), kMediaTooLarge);
}

TEST(TextPreview, ReadsTheFirst32KiBAndRefusesNulBytes) {
  WorkDir dir;
  std::string long_text(100'000, 'a');
  testing::write_file(dir / "long.txt", long_text);
  EXPECT_EQ(error_of(get_text_preview_blocking(dir / "long.txt")), "ok");
  EXPECT_EQ(get_text_preview_blocking(dir / "long.txt").value_or(""),
            long_text.substr(0, kTextLimit));

  std::string nul_inside = long_text;
  nul_inside[kTextLimit - 1] = '\0';
  testing::write_file(dir / "nul.txt", nul_inside);
  EXPECT_EQ(error_of(get_text_preview_blocking(dir / "nul.txt")), kBinaryText);
  std::string nul_after = long_text;
  nul_after[kTextLimit] = '\0';
  testing::write_file(dir / "late.txt", nul_after);
  EXPECT_EQ(error_of(get_text_preview_blocking(dir / "late.txt")), "ok");
  testing::write_file(dir / "utf16.txt", std::string("a\0b\0c\0", 6));
  EXPECT_EQ(error_of(get_text_preview_blocking(dir / "utf16.txt")), kBinaryText);

  // A character cut at the limit ends the text as U+FFFD.
  std::string cut(kTextLimit - 1, 'b');
  cut += "\xE2\x82\xAC";
  testing::write_file(dir / "cut.txt", cut);
  auto text = get_text_preview_blocking(dir / "cut.txt");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(text->size() - 4), "b\xEF\xBF\xBD");

  testing::write_file(dir / "latin1.txt", "caf\xE9!");
  EXPECT_EQ(get_text_preview_blocking(dir / "latin1.txt").value_or(""), "caf\xEF\xBF\xBD!");
  testing::write_file(dir / "bom.txt", "\xEF\xBB\xBFhi");
  EXPECT_EQ(get_text_preview_blocking(dir / "bom.txt").value_or(""), "\xEF\xBB\xBFhi");
  testing::write_file(dir / "empty.txt", "");
  EXPECT_EQ(error_of(get_text_preview_blocking(dir / "empty.txt")), "ok");
  fs::create_directory(dir / "folder");
  EXPECT_EQ(error_of(get_text_preview_blocking(dir / "folder")), "Permission denied (os error 13)");
  EXPECT_EQ(error_of(get_text_preview_blocking(dir / "missing")),
            "No such file or directory (os error 2)");
}

TEST(TextPreview, InvalidUtf8BecomesOneReplacementPerMaximalPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xE2\x82"
       "a",
       "\xEF\xBF\xBD"
       "a"},
      {"\xF0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), text);
}

TEST(PreviewReads, NeverReadMoreThanTheLimitAndOneByte) {
  testing::TempDir dir;
  testing::write_file(dir / "grown", std::string(5000, 'x'));
  for (std::uint64_t limit : {1000u, 4999u, 5000u}) {
    const int fd = ::open((dir / "grown").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto bytes = read_capped(fd, limit, 10, "too large");
    // A file that grew past the size checked before is cut off at limit + 1 bytes.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR),
              static_cast<off_t>(std::min<std::uint64_t>(limit + 1, 5000)));
    EXPECT_EQ(error_of(bytes), limit == 5000 ? "ok" : "too large") << limit;
    ::close(fd);
  }
  const int fd = ::open((dir / "grown").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FileSource source(fd, 101);
  std::vector<std::uint8_t> out(4096);
  std::size_t total = 0;
  while (auto got = source.read(out)) {
    if (*got == 0) break;
    total += *got;
  }
  EXPECT_EQ(total, 101u);
  EXPECT_TRUE(source.over_cap());
}

TEST(PreviewReads, SpecialFilesAreNeverOpened) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer; the previews refuse it at once.
  EXPECT_EQ(error_of(get_text_preview_blocking(dir / "pipe.txt")),
            "Permission denied (os error 13)");
  ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
  EXPECT_EQ(error_of(get_pdf_preview_blocking(dir / "pipe.pdf")), kPdfTooLarge);
}

}  // namespace
}  // namespace diver::files::previews
