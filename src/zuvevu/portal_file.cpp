/*
 * Reads one entry of the portal's JSON into a checked PortalFile and writes such a file out as
 * JSON for the pages. Reading is strict about what identifies a file and lenient about the rest:
 * without a valid id, a name text and a sign that it is a file there is no result, while an
 * unusable size, content type or creation time is merely left absent.
 */
#include "zuvevu/portal_file.h"

#include <climits>
#include <string_view>

#include "zuvevu/texts.h"

namespace diver::zuvevu {
namespace {

constexpr std::size_t kNameChars = 180;
constexpr std::size_t kContentTypeChars = 200;
constexpr std::size_t kCreatedAtChars = 40;

std::optional<std::uint64_t> read_size(const nlohmann::json& value) {
  // Taken before the signed case because is_number_integer also holds for unsigned values, and one
  // above INT64_MAX would turn negative as int64.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t size = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. With size at 1844674407370955161 a digit 5
    // still fits and gives UINT64_MAX, while a 6 lowers the quotient to 1844674407370955160 and is
    // refused.
    if (size > (UINT64_MAX - digit) / 10) return std::nullopt;
    size = size * 10 + digit;
  }
  return size;
}

std::optional<std::string> read_text(const nlohmann::json& value, const char* key,
                                     std::size_t max_chars) {
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  std::string text = strip_control_chars(found->get_ref<const std::string&>(), max_chars);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<PortalFile> read_portal_file(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  auto name = value.find("name");
  if (id == value.end() || !id->is_string() || name == value.end() || !name->is_string())
    return std::nullopt;
  // A kind that is a text decides alone; one that is missing or no text leaves the decision to a
  // non-empty object_key.
  if (auto kind = value.find("kind"); kind != value.end() && kind->is_string()) {
    if (kind->get_ref<const std::string&>() != "file") return std::nullopt;
  } else {
    auto key = value.find("object_key");
    if (key == value.end() || !key->is_string() || key->get_ref<const std::string&>().empty())
      return std::nullopt;
  }
  auto checked = checked_uuid(id->get_ref<const std::string&>(), "Datei-ID");
  if (!checked) return std::nullopt;
  PortalFile file;
  file.id = std::move(*checked);
  file.name = strip_control_chars(name->get_ref<const std::string&>(), kNameChars);
  if (auto size = value.find("size_bytes"); size != value.end()) file.size = read_size(*size);
  file.content_type = read_text(value, "content_type", kContentTypeChars);
  file.created_at = read_text(value, "created_at", kCreatedAtChars);
  return file;
}

nlohmann::ordered_json serialize_portal_file(const PortalFile& file) {
  auto or_null = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
  };
  nlohmann::ordered_json out;
  out["id"] = file.id;
  out["name"] = file.name;
  out["sizeBytes"] = or_null(file.size);
  out["contentType"] = or_null(file.content_type);
  out["createdAt"] = or_null(file.created_at);
  return out;
}

}  // namespace diver::zuvevu
