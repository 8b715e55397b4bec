// The list of folder suggestions while it is built: at most `limit` items, each display path
// once (compared with ASCII letters lower-cased), in the order they were offered.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/path_safety.h"

namespace diver::files {

inline constexpr std::size_t kDefaultSuggestionLimit = 8;
inline constexpr std::size_t kMaxSuggestionLimit = 15;

struct PathSuggestion {
  std::string path;  // display form
  std::string name;  // its last component; the whole path where it has none
};
void to_json(nlohmann::ordered_json& json, const PathSuggestion& suggestion);

// The page's limit: 8 when none is given, else clamped to 1..15.
std::size_t suggestion_limit(std::optional<std::uint64_t> requested);

class SuggestionList {
 public:
  explicit SuggestionList(std::size_t limit, PathStyle style = kNativePathStyle)
      : limit_(limit), style_(style) {}

  // Adds `path` unless the list is full or holds it already; true when it was added.
  bool push(std::string_view path);
  bool full() const { return items_.size() >= limit_; }
  std::size_t limit() const { return limit_; }
  const std::vector<PathSuggestion>& items() const { return items_; }

 private:
  std::size_t limit_;
  PathStyle style_;
  std::vector<PathSuggestion> items_;
  std::set<std::string> seen_;
};

}  // namespace diver::files
