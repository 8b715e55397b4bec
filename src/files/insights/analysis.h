// The duplicate finder and the storage analysis of a folder tree: one walk each (links never
// followed, special files never opened), nothing stored and nothing on disk changed. The item
// limits are arguments so that tests can reach them on small trees.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/insights/tree_walk.h"

namespace diver::files::insights {

inline constexpr std::uint64_t kDuplicateItemLimit = 250'000;
inline constexpr std::uint64_t kStorageItemLimit = 2'000'000;
inline constexpr std::size_t kLargestFileTiles = 600;
inline constexpr std::size_t kExtensionTiles = 64;
inline constexpr std::string_view kChooseFolder = "Choose a folder to analyze";

// The root of an analysis: the path text rules, a folder (links followed), then its canonical
// form; the texts of those checks as errors.
[[nodiscard]] std::expected<std::filesystem::path, std::string> check_analysis_root(
    std::string_view root);

struct DuplicateGroup {
  std::uint64_t bytes_per_file = 0;
  std::uint64_t reclaimable_bytes = 0;
  std::vector<std::string> paths;
};

struct DuplicatesResult {
  std::string root;
  std::uint64_t checked_files = 0;
  std::uint64_t skipped = 0;
  bool truncated = false;
  std::vector<DuplicateGroup> groups;
};
nlohmann::ordered_json to_json(const DuplicatesResult& result);

// Groups files by size, then by the SHA-256 of their whole content (hashed in parallel; the
// reply does not depend on the number of threads).
DuplicatesResult find_duplicates_blocking(const std::filesystem::path& root,
                                          std::uint64_t item_limit = kDuplicateItemLimit);

struct StorageBucket {
  std::string path;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t file_count = 0;
  bool is_directory = false;
};

struct StorageTile {
  std::optional<std::string> path;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t file_count = 0;
  std::string extension;
};

struct StorageAnalysis {
  std::string root;
  std::uint64_t total_bytes = 0;
  std::uint64_t file_count = 0;
  std::uint64_t skipped = 0;
  bool truncated = false;
  std::vector<StorageBucket> buckets;
  std::vector<StorageTile> tiles;
};
nlohmann::ordered_json to_json(const StorageAnalysis& analysis);

// The lower-cased text after the last dot of the file name, "(none)" where there is none.
std::string extension_key(std::string_view path);

StorageAnalysis analyze_storage_blocking(const std::filesystem::path& root, VolumeBoundary boundary,
                                         std::uint64_t item_limit = kStorageItemLimit);

}  // namespace diver::files::insights
