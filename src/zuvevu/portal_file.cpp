#include "zuvevu/portal_file.h"

#include <limits>
#include <string_view>

#include "zuvevu/texts.h"

namespace diver::zuvevu {
namespace {

constexpr std::size_t kNameChars = 180;
constexpr std::size_t kContentTypeChars = 200;
constexpr std::size_t kCreatedAtChars = 40;

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Decimal digits with at most one leading "+"; none on a sign alone, any other character or a
// value past 64 bits.
std::optional<std::uint64_t> read_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> read_size(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(signed_value);
  }
  if (value->is_string()) return read_decimal(value->get_ref<const std::string&>());
  return std::nullopt;  // fractions, numbers past 64 bits (read as floats), other types
}

std::optional<std::string> cleaned_text(const nlohmann::json* value, std::size_t max_chars) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string text = strip_control_chars(value->get_ref<const std::string&>(), max_chars);
  if (text.empty()) return std::nullopt;
  return text;
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::optional<PortalFile> read_portal_file(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const nlohmann::json* id = member(value, "id");
  const nlohmann::json* name = member(value, "name");
  if (!id || !id->is_string() || !name || !name->is_string()) return std::nullopt;
  if (const nlohmann::json* kind = member(value, "kind"); kind && kind->is_string()) {
    if (kind->get_ref<const std::string&>() != "file") return std::nullopt;
  } else {
    const nlohmann::json* object_key = member(value, "object_key");
    if (!object_key || !object_key->is_string() ||
        object_key->get_ref<const std::string&>().empty())
      return std::nullopt;
  }
  auto checked = checked_uuid(id->get_ref<const std::string&>(), "Datei-ID");
  if (!checked) return std::nullopt;
  PortalFile file;
  file.id = std::move(*checked);
  file.name = strip_control_chars(name->get_ref<const std::string&>(), kNameChars);
  file.size = read_size(member(value, "size_bytes"));
  file.content_type = cleaned_text(member(value, "content_type"), kContentTypeChars);
  file.created_at = cleaned_text(member(value, "created_at"), kCreatedAtChars);
  return file;
}

nlohmann::ordered_json serialize_portal_file(const PortalFile& file) {
  nlohmann::ordered_json out;
  out["id"] = file.id;
  out["name"] = file.name;
  out["sizeBytes"] = file.size ? nlohmann::ordered_json(*file.size) : nullptr;
  out["contentType"] = text_or_null(file.content_type);
  out["createdAt"] = text_or_null(file.created_at);
  return out;
}

}  // namespace diver::zuvevu
