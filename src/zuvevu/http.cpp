/*
 * Looks up headers by name without regard to ASCII case and reads the declared body length as
 * plain decimal digits.
 */
#include "zuvevu/http.h"

namespace diver::zuvevu {

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& entry : headers) {
    if (entry.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = lower(entry.name[i]) == lower(name[i]);
    if (same) return entry.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpHead::content_length() const {
  if (auto encoding = header("Transfer-Encoding"); encoding && !encoding->empty())
    return std::nullopt;
  auto value = header("Content-Length");
  // Nineteen digits always fit: 9,999,999,999,999,999,999 is below the 64-bit maximum of
  // 18,446,744,073,709,551,615, so the sum below cannot overflow.
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (char c : *value) {
    // A sign, blank or comma makes the length unknown rather than wrong.
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

}  // namespace diver::zuvevu
