/*
 * Sets up the home folder and its environment variables once per process and hands out numbered
 * work folders inside it or under another parent. A static object does the setup, and its
 * destructor deletes the tree when the process exits.
 */
#include "support/test_home.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace diver::testing {
namespace {

namespace fs = std::filesystem;

struct Home {
  fs::path root;
  fs::path home;
  Home() {
    std::string pattern = (fs::temp_directory_path() / "diver-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    home = root / "home";
    for (const char* folder : {".config", ".local/share", ".local/state", ".ssh", "Documents"})
      fs::create_directories(home / folder);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    std::ofstream(home / ".config/user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
           "XDG_DOWNLOAD_DIR=\"$HOME\"\n";
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// Being a function-local static, the home is built on first use, so another file's static
// initialiser may ask for it early.
Home& home_instance() {
  static Home home;
  return home;
}
// Forces the setup during static initialisation even if nothing calls test_home() before main.
[[maybe_unused]] const bool kHomeReady = (home_instance(), true);

}  // namespace

const fs::path& test_home() { return home_instance().home; }

WorkDir::WorkDir(const fs::path& parent) {
  // Atomic, so work folders made on several threads at once still get different numbers.
  static std::atomic<int> counter{0};
  // The pid too: a parent such as /dev/shm is shared by the test processes running at once.
  path_ = (parent.empty() ? test_home() : parent) /
          ("diver-work-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(path_);
}

WorkDir::~WorkDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace diver::testing
