/*
 * Fetches an organisation's file stamps from the portal, checks them and writes them out again as
 * JSON for the command's caller. `stamps_command` validates the id and obtains a token through
 * `authorized_call`; `fetch_file_stamps` parses the answer with a filter that nulls objects with
 * repeated keys, and `read_stamp_list` keeps the entries that `read_file_stamp` accepts. Reading
 * and writing share the key and name tables below, whose order carries meaning.
 */
#include "zuvevu/stamps.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string_view>

#include "zuvevu/session.h"
#include "zuvevu/texts.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

// The keys of a stamp entry, in the order an array entry holds their values.
constexpr std::array<std::string_view, 12> kKeys = {
    "id",     "name",     "title",    "subtitle",  "color",    "shape",
    "border", "dateMode", "showName", "imageMode", "hasImage", "updatedAt",
};
// An array entry holds the values up to `imageMode` at least; the later ones have defaults.
constexpr std::size_t kRequiredValues = 10;

// Each of these tables must list its names in the order of the matching enum in the header,
// because the index is cast to the enum and back: "green" at index 2 is `StampColor::Green`.
// Reordering one side alone would silently swap values.
constexpr std::array<std::string_view, 6> kColors = {"red",   "blue",   "green",
                                                     "black", "purple", "orange"};
constexpr std::array<std::string_view, 3> kShapes = {"rectangle", "rounded", "oval"};
constexpr std::array<std::string_view, 3> kBorders = {"none", "single", "double"};
constexpr std::array<std::string_view, 3> kDateModes = {"none", "date", "datetime"};
constexpr std::array<std::string_view, 3> kImageModes = {"none", "logo", "custom"};

// Limits in code points, not bytes; a longer text is cut, not rejected.
constexpr std::size_t kNameChars = 60;
constexpr std::size_t kTitleChars = 40;
constexpr std::size_t kSubtitleChars = 60;
constexpr std::size_t kUpdatedAtChars = 40;

// The entry's values by key position; null pointers for absent keys.
using Values = std::array<const nlohmann::json*, kKeys.size()>;

// The pointers lead into `entry`, which must outlive them. An object may lack keys here, since the
// caller rejects missing required ones. An array must hold 10 to 12 values: with 10, positions 10
// and 11 stay null, while 9 or 13 are refused.
std::optional<Values> values_of(const nlohmann::json& entry) {
  Values values{};
  if (entry.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto found = entry.find(std::string(kKeys[i]));
      if (found != entry.end()) values[i] = &*found;
    }
    return values;
  }
  if (entry.is_array()) {
    if (entry.size() < kRequiredValues || entry.size() > kKeys.size()) return std::nullopt;
    for (std::size_t i = 0; i < entry.size(); ++i) values[i] = &entry[i];
    return values;
  }
  return std::nullopt;
}

const std::string* text_at(const Values& values, std::size_t i) {
  if (!values[i] || !values[i]->is_string()) return nullptr;
  return &values[i]->get_ref<const std::string&>();
}

// Matching is exact, so "Red" is refused just like an absent value or a number.
template <class Enum, std::size_t N>
std::optional<Enum> name_at(const Values& values, std::size_t i,
                            const std::array<std::string_view, N>& names) {
  const std::string* text = text_at(values, i);
  if (!text) return std::nullopt;
  auto found = std::find(names.begin(), names.end(), *text);
  if (found == names.end()) return std::nullopt;
  return static_cast<Enum>(found - names.begin());
}

// Absent: the default; present: must be a boolean (null is no boolean).
std::optional<bool> flag_at(const Values& values, std::size_t i) {
  if (!values[i]) return false;
  if (!values[i]->is_boolean()) return std::nullopt;
  return values[i]->get<bool>();
}

// `at` throws for an enum value beyond its table instead of reading past the end.
template <class Enum, std::size_t N>
std::string_view name_of(Enum value, const std::array<std::string_view, N>& names) {
  return names.at(static_cast<std::size_t>(value));
}

}  // namespace

// The positions used here are those of `kKeys`. All values are read before a single test rejects
// the entry, so no half-filled stamp gets out; why an entry failed is not reported.
std::optional<FileStamp> read_file_stamp(const nlohmann::json& entry) {
  auto found = values_of(entry);
  if (!found) return std::nullopt;
  const Values& values = *found;
  const std::string* id = text_at(values, 0);
  const std::string* name = text_at(values, 1);
  const std::string* title = text_at(values, 2);
  const std::string* subtitle = text_at(values, 3);
  auto color = name_at<StampColor>(values, 4, kColors);
  auto shape = name_at<StampShape>(values, 5, kShapes);
  auto border = name_at<StampBorder>(values, 6, kBorders);
  auto date_mode = name_at<StampDateMode>(values, 7, kDateModes);
  auto show_name = flag_at(values, 8);
  auto image_mode = name_at<StampImageMode>(values, 9, kImageModes);
  auto has_image = flag_at(values, 10);
  // An absent `updatedAt` is fine and leaves the text empty, but an explicit null is no string and
  // rejects the entry.
  const bool updated_ok = !values[11] || values[11]->is_string();
  if (!id || !name || !title || !subtitle || !color || !shape || !border || !date_mode ||
      !show_name || !image_mode || !has_image || !updated_ok)
    return std::nullopt;
  auto checked = checked_uuid(*id, "Stempel-ID");
  if (!checked) return std::nullopt;
  FileStamp stamp;
  stamp.id = std::move(*checked);
  stamp.name = strip_control_chars(*name, kNameChars);
  stamp.title = strip_control_chars(*title, kTitleChars);
  stamp.subtitle = strip_control_chars(*subtitle, kSubtitleChars);
  stamp.color = *color;
  stamp.shape = *shape;
  stamp.border = *border;
  stamp.date_mode = *date_mode;
  stamp.show_name = *show_name;
  stamp.image_mode = *image_mode;
  stamp.has_image = *has_image;
  if (values[11])
    stamp.updated_at =
        strip_control_chars(values[11]->get_ref<const std::string&>(), kUpdatedAtChars);
  return stamp;
}

std::expected<StampList, PortalError> read_stamp_list(const nlohmann::json& answer) {
  auto stamps = answer.is_object() ? answer.find("stamps") : answer.end();
  if (!answer.is_object() || stamps == answer.end() || !stamps->is_array())
    return std::unexpected(
        protocol_error("Die Antwort des Portals hat nicht das erwartete Format (stamps)."));
  StampList list;
  // The limit counts kept stamps, not entries: of 250 entries with 60 malformed ones, all 190 good
  // ones are kept.
  for (const auto& entry : *stamps) {
    if (list.stamps.size() == kMaxStamps) break;
    if (auto stamp = read_file_stamp(entry)) list.stamps.push_back(std::move(*stamp));
  }
  auto can_manage = answer.find("canManage");
  // Anything but a real `true`, such as the string "true", means no permission and does not fail
  // the list.
  list.can_manage =
      can_manage != answer.end() && can_manage->is_boolean() && can_manage->get<bool>();
  return list;
}

// The stack sits behind a shared pointer, so copies of the callback work on the same state. In
// `{"stamps":[{"id":"a","id":"b"}]}` the second `id` fails to insert and marks the inner object,
// which becomes null when it closes. Only then are all its keys known.
nlohmann::json::parser_callback_t mark_repeated_stamp_keys() {
  // One set of the stamp keys seen per open object; the parser calls the filter in order.
  auto open = std::make_shared<std::vector<std::pair<std::set<std::string>, bool>>>();
  return [open](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open->emplace_back();
    } else if (event == E::key && !open->empty()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end() &&
          !open->back().first.insert(key).second)
        open->back().second = true;
    } else if (event == E::object_end && !open->empty()) {
      const bool repeated = open->back().second;
      open->pop_back();
      // An empty stack after the pop means that the top object has closed; nulling that would lose
      // the whole answer because of one key.
      if (repeated && !open->empty()) parsed = nullptr;
    }
    return true;
  };
}

std::expected<StampList, PortalError> fetch_file_stamps(PortalClient& client,
                                                        const std::string& token,
                                                        const std::string& organization_id) {
  // Each request gets a new filter, so nothing left from an aborted parse can carry over.
  auto answer = get_portal_json(client, "/api/file-stamps", {{"organizationId", organization_id}},
                                token, mark_repeated_stamp_keys());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_stamp_list(*answer);
}

// The ordered type keeps the keys as inserted, here in the order of `kKeys`. A stamp without a
// date gets an empty `updatedAt`, not a missing one.
nlohmann::ordered_json serialize_stamp_list(const StampList& list) {
  nlohmann::ordered_json stamps = nlohmann::ordered_json::array();
  for (const FileStamp& stamp : list.stamps) {
    nlohmann::ordered_json out;
    out["id"] = stamp.id;
    out["name"] = stamp.name;
    out["title"] = stamp.title;
    out["subtitle"] = stamp.subtitle;
    out["color"] = name_of(stamp.color, kColors);
    out["shape"] = name_of(stamp.shape, kShapes);
    out["border"] = name_of(stamp.border, kBorders);
    out["dateMode"] = name_of(stamp.date_mode, kDateModes);
    out["showName"] = stamp.show_name;
    out["imageMode"] = name_of(stamp.image_mode, kImageModes);
    out["hasImage"] = stamp.has_image;
    out["updatedAt"] = stamp.updated_at;
    stamps.push_back(std::move(out));
  }
  nlohmann::ordered_json out;
  out["stamps"] = std::move(stamps);
  out["canManage"] = list.can_manage;
  return out;
}

std::expected<nlohmann::ordered_json, ZuvevuError> stamps_command(CommandCall& call) {
  // Checked before the client is fetched, so a malformed id costs no portal request; from here on
  // it is in small letters.
  auto organization = checked_uuid(call.args.at(0), "Firmen-ID");
  if (!organization) return std::unexpected(std::move(organization.error()));
  auto client = get_portal_client(*call.state, call.webview.app());
  if (!client) return std::unexpected(std::move(client.error()));
  PortalClient& portal = **client;
  auto list =
      authorized_call<StampList>(portal, [&portal, &organization](const std::string& token) {
        return fetch_file_stamps(portal, token, *organization);
      });
  if (!list) return std::unexpected(std::move(list.error()));
  return serialize_stamp_list(*list);
}

}  // namespace diver::zuvevu
