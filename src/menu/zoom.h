// The zoom factor each window's page was last set to, by window label.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace diver::menu {

struct Zoom {
  static constexpr std::string_view kTypeName = "zuvevu_ravud_desktop_lib::menu::Zoom";
  std::mutex mutex;
  std::map<std::string, double> factors;
};

}  // namespace diver::menu
