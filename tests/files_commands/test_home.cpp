/*
 * Builds one temporary home for the whole process, points HOME and the XDG variables into it and
 * deletes the tree when static objects are destroyed. A constant at namespace scope forces this at
 * start-up, and each HomeDir then takes a numbered folder inside that home.
 */
#include "test_home.h"

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace diver::testing {
namespace {

struct Home {
  std::filesystem::path root;
  std::filesystem::path home;
  Home() {
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "diver-files-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    home = root / "home";
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / ".local/share");
    std::filesystem::create_directories(home / ".local/state");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    std::ofstream(home / ".config/user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
           "XDG_DOWNLOAD_DIR=\"$HOME\"\n";
    std::filesystem::create_directories(home / "Documents");
    std::filesystem::create_directories(home / ".ssh");
  }
  ~Home() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

// Built during static initialisation, before main and before GLib caches the home folder.
Home& home_instance() {
  // Built on first use, so a static object elsewhere that asks earlier still gets a finished home.
  static Home home;
  return home;
}
[[maybe_unused]] const bool kHomeReady = (home_instance(), true);

}  // namespace

const std::filesystem::path& test_home() { return home_instance().home; }

HomeDir::HomeDir() {
  // The counter never goes back, so a name is not reused after its folder was removed.
  static std::atomic<int> counter{0};
  path_ = test_home() / ("work-" + std::to_string(counter.fetch_add(1)));
  std::filesystem::create_directories(path_);
}

HomeDir::~HomeDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace diver::testing
