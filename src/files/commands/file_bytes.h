// Whole-file content across the command channel: reading a regular file of at most 64 MiB, and
// writing bytes the page produced. Bytes travel as a JSON array of numbers 0 to 255.
//
// A write goes into a hidden temporary sibling that is flushed and renamed over the target, so
// a failed write leaves the old file whole. FIFOs, sockets and devices are never opened.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace diver::files {

inline constexpr std::uint64_t kReadLimitBytes = 67'108'864;
inline constexpr std::string_view kLinkTarget =
    "Dieses Ziel ist ein symbolischer Link. Der Dateimanager schreibt nicht durch Links.";

std::string too_large_message();

// The text checks (and the refusal of key-material places) of `read_file_bytes`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> prepare_read(std::string_view path);

// The blocking read of a checked path.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_file_blocking(
    platform::FileSystem& fs, const std::filesystem::path& path,
    std::uint64_t limit = kReadLimitBytes);

[[nodiscard]] std::expected<void, std::string> write_file_bytes(
    platform::FileSystem& fs, std::string_view path, const std::vector<std::uint8_t>& bytes);

// The channel's encoding: "[37,80,68,70]", "[]" for no bytes.
std::string encode_bytes_json(const std::vector<std::uint8_t>& bytes);

}  // namespace diver::files
