// Every test of this binary runs with HOME and the XDG folders inside one fresh folder, set
// before any test or library reads them, so the read refusals see the test's own ~/.ssh.
#include "preview_home.h"

#include <stdlib.h>

#include <atomic>
#include <stdexcept>

namespace diver::testing {
namespace {

struct Home {
  std::filesystem::path root;
  std::filesystem::path home;
  Home() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "diver-previews-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    home = root / "home";
    for (const char* folder : {".config", ".local/share", ".local/state", ".ssh", "Documents"})
      std::filesystem::create_directories(home / folder);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  }
  ~Home() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

Home& home_instance() {
  static Home home;
  return home;
}
[[maybe_unused]] const bool kHomeReady = (home_instance(), true);

}  // namespace

const std::filesystem::path& preview_home() { return home_instance().home; }

WorkDir::WorkDir() {
  static std::atomic<int> counter{0};
  path_ = preview_home() / ("work-" + std::to_string(counter.fetch_add(1)));
  std::filesystem::create_directories(path_);
}

WorkDir::~WorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace diver::testing
