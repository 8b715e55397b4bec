/*
 * Builds the suggestion items: an offered path is brought to its display form, compared with those
 * already held and given a name.
 */
#include "files/path_suggestions/suggestion_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "files/path_suggestions/folder_text.h"

namespace diver::files {

void to_json(nlohmann::ordered_json& json, const PathSuggestion& suggestion) {
  json = nlohmann::ordered_json{{"path", suggestion.path}, {"name", suggestion.name}};
}

std::size_t suggestion_limit(std::optional<std::uint64_t> requested) {
  if (!requested) return kDefaultSuggestionLimit;
  // Clamping happens in 64 bits, before the cast: 0 becomes 1, 40 becomes 15.
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(*requested, 1, static_cast<std::uint64_t>(kMaxSuggestionLimit)));
}

bool SuggestionList::push(std::string_view path) {
  if (full()) return false;
  std::string display = display_path_text(path, style_);
  // /home/A and /home/a share one key, so the spelling offered first stays.
  if (!seen_.insert(ascii_lower(display)).second) return false;
  std::string name = last_component(display, style_).value_or(display);
  items_.push_back({std::move(display), std::move(name)});
  return true;
}

}  // namespace diver::files
