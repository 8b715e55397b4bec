// A file kept in an organisation's portal storage, as the portal describes it and as the pages
// receive it. Entries that are not plainly files (folders, links, broken records) read as none,
// so a list never shows what cannot be downloaded.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace diver::zuvevu {

struct PortalFile {
  std::string id;    // UUID in small letters
  std::string name;  // without control characters, at most 180 characters, may be empty
  std::optional<std::uint64_t> size;
  std::optional<std::string> content_type;  // 1 to 200 characters
  std::optional<std::string> created_at;    // 1 to 40 characters, as the portal writes it
  bool operator==(const PortalFile&) const = default;
};

// One portal entry; none unless it is an object with a string `id` (a UUID) and `name` that is a
// file: `kind` "file", or without a text `kind` a non-empty `object_key`. `size_bytes` counts as
// a non-negative integer or a text of decimal digits; any other value leaves the size out.
[[nodiscard]] std::optional<PortalFile> read_portal_file(const nlohmann::json& value);

// {"id", "name", "sizeBytes", "contentType", "createdAt"}, absent values as null.
nlohmann::ordered_json serialize_portal_file(const PortalFile& file);

}  // namespace diver::zuvevu
