/*
 * Checks how the app's folders and the XDG base folders follow from the environment. Each test
 * sets HOME and the variables it needs, asks for the paths and puts the old values back, since the
 * environment is shared by the whole process. Unset, empty and relative values are expected to
 * give the same default under HOME.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace diver {
namespace {

namespace fs = std::filesystem;

TEST(AppFolders, LogFolderFollowsXdgStateHome) {
  struct Case {
    const char* xdg_state_home;  // nullptr: unset
    std::string expected;
  };
  const std::string saved_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  const char* saved_state = std::getenv("XDG_STATE_HOME");
  // The text is copied because setenv and unsetenv may invalidate what getenv returned.
  const std::string saved_state_text = saved_state != nullptr ? saved_state : "";
  ::setenv("HOME", "/home/ada", 1);
  for (const Case& c : {Case{"/var/state", "/var/state/ch.diver.desktop/logs"},
                        Case{nullptr, "/home/ada/.local/state/ch.diver.desktop/logs"},
                        Case{"", "/home/ada/.local/state/ch.diver.desktop/logs"},
                        Case{"relative/state", "/home/ada/.local/state/ch.diver.desktop/logs"}}) {
    // Null must remove the variable, because an empty value is a case of its own.
    if (c.xdg_state_home != nullptr) {
      ::setenv("XDG_STATE_HOME", c.xdg_state_home, 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
    EXPECT_EQ(platform::app_log_dir(), fs::path(c.expected));
  }
  ::setenv("HOME", saved_home.c_str(), 1);
  // The old pointer is only compared with null here; its text comes from the copy.
  if (saved_state != nullptr) {
    ::setenv("XDG_STATE_HOME", saved_state_text.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

TEST(XdgFolders, ConfigAndDataHomesAndConfigDirs) {
  using testing::ScopedEnv;
  ScopedEnv home("HOME", "/home/ada");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    ScopedEnv data("XDG_DATA_HOME", "relative");
    // Empty and relative parts of the list are dropped and the order is kept, so these four parts
    // leave two folders.
    ScopedEnv dirs("XDG_CONFIG_DIRS", "/opt/xdg::relative:/etc/xdg");
    EXPECT_EQ(platform::config_home(), fs::path("/cfg"));
    EXPECT_EQ(platform::data_home(), fs::path("/home/ada/.local/share"));
    EXPECT_EQ(platform::config_dirs(), (std::vector<fs::path>{"/opt/xdg", "/etc/xdg"}));
    EXPECT_EQ(platform::app_config_dir(), fs::path("/cfg/ch.diver.desktop"));
    EXPECT_EQ(platform::app_data_dir(), fs::path("/home/ada/.local/share/ch.diver.desktop"));
  }
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv data("XDG_DATA_HOME", "/data");
  // A list that is set but empty counts as unset and gives the default /etc/xdg.
  ScopedEnv dirs("XDG_CONFIG_DIRS", "");
  EXPECT_EQ(platform::config_home(), fs::path("/home/ada/.config"));
  EXPECT_EQ(platform::data_home(), fs::path("/data"));
  EXPECT_EQ(platform::config_dirs(), (std::vector<fs::path>{"/etc/xdg"}));
}

}  // namespace
}  // namespace diver
