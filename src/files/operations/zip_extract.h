// Unpacking a ZIP archive into a new folder named after it: every entry is written below a
// staging folder in the destination, which one rename turns into the extraction folder, so the
// user sees the complete folder or nothing. Hostile archives are refused: too many entries, too
// many bytes (declared or really written), names that leave the folder, links, encrypted or
// unsupported entries, data that runs past its header or fails its checksum. Every call goes
// through the `platform::FileSystem` seam, relative to open folders below the staging folder.
//
// Before the rename everything written is flushed to the disk: on the file systems whose flush
// of the whole is to be trusted (`FileSystem::flushes_as_a_whole`), by one flush of the file
// system and an fsync of the staging folder once every entry is written; elsewhere each file
// by its own fsync in the thread that wrote it, then each folder and the staging folder. After
// the rename the destination folder is flushed, so that the new name lasts too.
//
// After a power cut: the extraction folder's name holds nothing, or the complete extraction.
// A cut during the extraction leaves the partial staging folder; a cut between the rename and
// the flush of the destination may bring the complete extraction back under its staging name.
// Neither is removed by itself later. A failing flush of the destination after the rename is
// answered with its error, and the complete extraction folder stays where the rename put it.
// Not guaranteed where the device or the file system ignores flushes.
//
// Also the small services shared with archive creation: staging names and existence tests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace diver::files {

namespace zip_messages {
inline constexpr std::string_view kInvalidZipName = "Invalid ZIP name";
inline constexpr std::string_view kNotAFolder = "Destination is not a folder";
inline constexpr std::string_view kFolderExists = "Extraction folder already exists: {}";
inline constexpr std::string_view kFolderAppeared = "Extraction folder appeared while writing";
inline constexpr std::string_view kTooManyEntries = "ZIP has too many entries";
inline constexpr std::string_view kUnsafePath = "ZIP contains an unsafe path";
inline constexpr std::string_view kSymlink = "ZIP contains a symbolic link";
inline constexpr std::string_view kTooLarge = "ZIP expands beyond the 20 GiB safety limit";
inline constexpr std::string_view kLongerThanDeclared =
    "File is larger than its declared uncompressed size";
inline constexpr std::string_view kBadChecksum = "Invalid checksum";
inline constexpr std::string_view kPasswordRequired =
    "unsupported Zip archive: Password required to decrypt file";
inline constexpr std::string_view kMethodUnsupported = "compression method not supported: {}";
}  // namespace zip_messages

inline constexpr std::uint64_t kExtractionBudget = 20ull << 30;
inline constexpr std::uint64_t kMaxZipEntries = 100'000;

// The entry name as text: the bytes themselves when they are valid UTF-8, else read as code
// page 437 (the encoding of names without the UTF-8 flag).
std::string decode_entry_name(std::string_view raw);

// The components an entry name leaves below the extraction folder, or none when it would
// leave it. Both '/' and '\' separate; a leading drive, share or root is dropped; ".." may
// only climb back out of what the name itself went into.
std::optional<std::vector<std::string>> safe_relative_path(std::string_view name);

// Whether an entry's host system and external attributes make it a symbolic link.
bool is_link_entry(std::uint8_t host_system, std::uint32_t external_attributes);

// The part of a file name before its last '.', or the whole name when there is none (or it is
// the first character).
std::string archive_stem(std::string_view file_name);

// The extraction folder of `archive` inside `destination`.
[[nodiscard]] std::expected<std::string, std::string> validate_zip_archive_path(
    std::string_view archive, std::string_view destination);

// ".filesSystem-part-<pid>-<nanoseconds since 1970>" inside `folder`; not tested for existence.
std::filesystem::path make_staging_name(const std::filesystem::path& folder);

// Whether the path's own metadata can be read (a dangling link exists); any failure is no.
bool path_exists_no_follow(platform::FileSystem& fs, const std::filesystem::path& path);

// Removes everything below the open folder `folder` through handles, at any depth, removing
// links themselves rather than following them; the folder itself stays.
[[nodiscard]] std::expected<void, std::string> remove_contents(platform::FileSystem& fs,
                                                               int folder);

// The blocking body of `extract_zip_archive`: the extraction folder's path. It stops between
// pieces when `stop` is asked (without one: the stop of the runtime whose thread runs it),
// failing with "Operation cancelled" and leaving nothing behind.
[[nodiscard]] std::expected<std::string, std::string> extract_zip_archive_blocking(
    platform::FileSystem& fs, const std::string& archive, const std::string& destination);
[[nodiscard]] std::expected<std::string, std::string> extract_zip_archive_blocking(
    platform::FileSystem& fs, const std::string& archive, const std::string& destination,
    std::stop_token stop);

}  // namespace diver::files
