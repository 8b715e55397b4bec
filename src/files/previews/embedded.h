// The embedded previews of the file-manager page: a PDF or a media file whole as a data URL,
// each under a size limit of its own, and the start of a text file as text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace diver::files::previews {

inline constexpr std::uint64_t kPdfLimit = 12'582'912;
inline constexpr std::uint64_t kMediaLimit = 33'554'432;
inline constexpr std::size_t kTextLimit = 32'768;

inline constexpr std::string_view kPdfTooLarge = "PDF is too large for an embedded preview";
inline constexpr std::string_view kNotPdf = "Not a PDF file";
inline constexpr std::string_view kMediaTooLarge =
    "Media is too large for embedded preview; use the native preview instead";
inline constexpr std::string_view kUnsupportedMedia = "Unsupported media format";
inline constexpr std::string_view kBinaryText = "Binary files cannot be shown as text";

// The media type of an extension (ASCII case ignored), none for one the previews do not play.
std::optional<std::string_view> media_type_for_extension(std::string_view extension);

[[nodiscard]] std::expected<std::string, std::string> get_pdf_preview_blocking(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<std::string, std::string> get_media_preview_blocking(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<std::string, std::string> get_text_preview_blocking(
    const std::filesystem::path& path);

// Bytes as UTF-8 text, each maximal invalid part replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace diver::files::previews
