/*
 * Checks a name in three stages, and the first rule it breaks decides the message: separators and
 * dot names, then endings and characters, then device names.
 */
#include "files/common/file_name_rules.h"

#include <array>

namespace diver::files {

std::expected<void, std::string> validate_windows_file_name(std::string_view name) {
  const auto refuse = [](std::string_view message) {
    return std::unexpected(std::string(message));
  };
  // The explicit length 3 is needed because the literal starts with a NUL, which would otherwise
  // end it.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos)
    return refuse(name_messages::kSeparators);
  if (name.back() == '.' || name.back() == ' ') return refuse(name_messages::kNotValid);
  if (name.find_first_of("\"*:<>?|") != std::string_view::npos)
    return refuse(name_messages::kNotValid);

  // The stem ends at the first dot, so con.tar.gz gives CON and is refused, while console.txt
  // passes.
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 4> kThree = {"CON", "PRN", "AUX", "NUL"};
  if (stem.size() == 3) {
    for (auto reserved : kThree) {
      if (stem == reserved) return refuse(name_messages::kReserved);
    }
  }
  // COM1 to COM9 and LPT1 to LPT9 are refused; COM0 and COM10 pass.
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
      stem[3] <= '9')
    return refuse(name_messages::kReserved);
  return {};
}

}  // namespace diver::files
