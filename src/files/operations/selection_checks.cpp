/*
 * Screens a selection before an operation touches it. Duplicates are dropped by a comparison key,
 * and the checks walk the sources in order and stop at the first refusal. The checks for moving
 * and for planned destinations fetch the protected-location rules once per call, so one selection
 * is judged by one set of rules. Joining a source's last name to the folder gives the path the
 * item would take there.
 */
#include "files/operations/selection_checks.h"

#include <filesystem>
#include <unordered_set>

#include "files/index/path_key.h"
#include "files/path_safety.h"

namespace diver::files {

std::vector<std::string> normalize_source_list(std::span<const std::string> sources,
                                               PathStyle style) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (const auto& source : sources) {
    // The lowered text serves only as the key; the list keeps the path as it was sent. In the
    // Windows style "A.txt" followed by "a.txt" leaves "A.txt".
    std::string key = style == PathStyle::Windows ? index::unicode_lower(source) : source;
    if (seen.insert(std::move(key)).second) kept.push_back(source);
  }
  return kept;
}

std::expected<void, std::string> validate_source_paths(std::span<const std::string> sources) {
  for (const auto& source : sources) {
    if (auto valid = validate_path_text(source); !valid) return std::unexpected(valid.error());
  }
  return {};
}

std::expected<void, std::string> check_sources_readable(std::span<const std::string> sources) {
  for (const auto& source : sources) {
    if (auto readable = validate_readable_path(source); !readable)
      return std::unexpected(readable.error());
  }
  return {};
}

std::expected<void, std::string> check_sources_movable(std::span<const std::string> sources) {
  // An empty selection passes before the rules are fetched.
  if (sources.empty()) return {};
  const ProtectedLocations rules = protected_location_rules();
  for (const auto& source : sources) {
    auto valid = validate_path_text(source);
    if (!valid) return std::unexpected(valid.error());
    if (auto checked = check_path_in_mode(rules, *valid, ProtectionMode::Modify); !checked)
      return checked;
  }
  return {};
}

std::expected<void, std::string> check_planned_destinations(std::string_view folder,
                                                            std::span<const std::string> sources) {
  const ProtectedLocations rules = protected_location_rules();
  if (auto valid = validate_path_text(folder); !valid) return std::unexpected(valid.error());
  for (const auto& source : sources) {
    auto name = last_normal_component(source);
    if (!name) continue;
    const std::filesystem::path planned(join_path_text(folder, *name));
    if (auto checked = check_path_in_mode(rules, planned, ProtectionMode::Write); !checked)
      return checked;
  }
  return {};
}

std::expected<void, std::string> validate_file_name_component(std::string_view name) {
  // The explicit length 3 is needed: without it the view would end at the leading NUL and search
  // for nothing.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos)
    return std::unexpected(std::string(kInvalidFileName));
  return {};
}

std::optional<std::string> last_normal_component(std::string_view path) {
  // The key is taken first because filename() of "/a/b/" is empty, while "/a/b" gives "b".
  const std::string key = path_compare_key(path, PathStyle::Posix);
  const std::string name = std::filesystem::path(key).filename().native();
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return name;
}

std::string join_path_text(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // An empty folder text also gets the separator, so the name "x" becomes "/x".
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

}  // namespace diver::files
