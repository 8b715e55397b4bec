// A file stored in the portal, as the portal describes it and as the pages receive it. An upload
// answers one; the portal file list reads many the same way.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace diver::zuvevu {

struct PortalFile {
  std::string id;  // UUID in small letters
  std::string name;
  std::optional<std::uint64_t> size;
  std::optional<std::string> content_type;
  std::optional<std::string> created_at;
  bool operator==(const PortalFile&) const = default;
};

// One entry of the portal's JSON; none when it is no usable file (not an object, no id or name
// text, `kind` other than "file", or without `kind` and without an `object_key`, id no UUID).
[[nodiscard]] std::optional<PortalFile> read_portal_file(const nlohmann::json& value);

// {"id", "name", "sizeBytes", "contentType", "createdAt"} in this order, absent values as null.
nlohmann::ordered_json serialize_portal_file(const PortalFile& file);

}  // namespace diver::zuvevu
