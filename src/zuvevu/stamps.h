// The file stamps an organisation defines in the portal, for placing them on local PDF files.
// Only well-formed stamps are kept (an entry breaking any rule is left out, never failing the
// list), their texts cleaned and cut, at most 200 per list.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zuvevu/api.h"
#include "zuvevu/error.h"
#include "zuvevu/mod.h"

namespace diver::zuvevu {

enum class StampColor { Red, Blue, Green, Black, Purple, Orange };
enum class StampShape { Rectangle, Rounded, Oval };
enum class StampBorder { None, Single, Double };
enum class StampDateMode { None, Date, Datetime };
enum class StampImageMode { None, Logo, Custom };

struct FileStamp {
  std::string id;  // UUID in small letters
  std::string name;
  std::string title;
  std::string subtitle;
  StampColor color = StampColor::Black;
  StampShape shape = StampShape::Rectangle;
  StampBorder border = StampBorder::None;
  StampDateMode date_mode = StampDateMode::None;
  bool show_name = false;
  StampImageMode image_mode = StampImageMode::None;
  bool has_image = false;
  std::string updated_at;
  bool operator==(const FileStamp&) const = default;
};

struct StampList {
  std::vector<FileStamp> stamps;
  bool can_manage = false;
  bool operator==(const StampList&) const = default;
};

inline constexpr std::size_t kMaxStamps = 200;

// One entry of the portal's `stamps`: an object with exact keys, or an array of the values in
// the keys' order; none when it breaks a rule. An object the portal answer repeats one of the
// stamp keys in comes as null (see `mark_repeated_stamp_keys`), so it is left out too.
[[nodiscard]] std::optional<FileStamp> read_file_stamp(const nlohmann::json& entry);

// The stamps answer read into a list: an object with a `stamps` array, else "protocol".
[[nodiscard]] std::expected<StampList, PortalError> read_stamp_list(const nlohmann::json& answer);

// A parser filter that turns every object below the top into null when it names one of the
// stamp keys twice (the parser would otherwise keep the last value silently).
nlohmann::json::parser_callback_t mark_repeated_stamp_keys();

// GET /api/file-stamps of the organisation (its id in small letters).
[[nodiscard]] std::expected<StampList, PortalError> fetch_file_stamps(
    PortalClient& client, const std::string& token, const std::string& organization_id);

// {"stamps": [...], "canManage": …}, every stamp with all twelve keys.
nlohmann::ordered_json serialize_stamp_list(const StampList& list);

// zuvevu_stamps (organizationId).
std::expected<nlohmann::ordered_json, ZuvevuError> stamps_command(CommandCall& call);

}  // namespace diver::zuvevu
