/*
 * Checks how the user's folders are read from the text of user-dirs.dirs and where that file is
 * looked for. The first test hands texts straight to parse_user_dirs with a fixed home, one row
 * for each rule. The second writes real files below a temporary folder and lets read_user_dirs
 * find them through HOME and XDG_CONFIG_HOME. In both, a folder without a usable entry is nullopt,
 * except that the desktop has a default when the file does not mention it.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace diver::platform {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using testing::ScopedEnv;

// An absent file and an absent entry are different inputs, but both lead to the defaults. An
// expected nullopt means that the folder is unknown, not that its path is empty.
struct Case {
  std::optional<std::string> file;  // none: no file
  UserDir dir;
  std::optional<std::string> expected;
};

TEST(UserDirs, EntriesOfTheFile) {
  const std::string documents = "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  // In the quoted forms a backslash is dropped before a quote or a dollar sign, so \"Pics\" \$1
  // becomes "Pics" $1, while a\b keeps its backslash. Of two entries for the same folder the last
  // one wins: A, then B, gives /home/ada/B. $HOME counts only at the start and as a whole name, so
  // $HOMEDIR and ${HOME} make an entry unusable.
  const std::vector<Case> cases = {
      // No file: only the desktop folder has its default.
      {nullopt, UserDir::Desktop, "/home/ada/Desktop"},
      {nullopt, UserDir::Documents, nullopt},
      {nullopt, UserDir::Downloads, nullopt},
      // No entry: the same.
      {documents, UserDir::Desktop, "/home/ada/Desktop"},
      {documents, UserDir::Downloads, nullopt},
      {documents, UserDir::Documents, "/home/ada/Documents"},
      {"XDG_DOWNLOAD_DIR=\"/data/Downloads\"", UserDir::Downloads, "/data/Downloads"},
      // The home folder itself is no user folder, however it is spelled.
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", UserDir::Desktop, nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", UserDir::Desktop, nullopt},
      {"XDG_MUSIC_DIR=\"/home/ada\"\n", UserDir::Music, nullopt},
      {"XDG_MUSIC_DIR=\"/home//ada/./\"\n", UserDir::Music, nullopt},
      // Quoted forms: separators cleaned, the escapes of the shell honoured.
      {"XDG_MUSIC_DIR=\"$HOME//Musik/\"\n", UserDir::Music, "/home/ada/Musik"},
      {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\" \\$1\"\n", UserDir::Pictures,
       "/home/ada/My \"Pics\" $1"},
      {"XDG_PICTURES_DIR=\"$HOME/a\\b\"\n", UserDir::Pictures, "/home/ada/a\\b"},
      {"  XDG_PUBLICSHARE_DIR = \"$HOME/Public\"  \r\n", UserDir::Public, "/home/ada/Public"},
      {"XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\n", UserDir::Videos, "/home/ada/B"},
      // Relative and odd entries count as missing.
      {"XDG_PICTURES_DIR=\"Pictures\"\n", UserDir::Pictures, nullopt},
      {"XDG_PICTURES_DIR=\"\"\n", UserDir::Pictures, nullopt},
      {"XDG_PICTURES_DIR=$HOME/Pictures\n", UserDir::Pictures, nullopt},
      {"XDG_PICTURES_DIR=\"$HOME/Pictures\n", UserDir::Pictures, nullopt},
      {"XDG_PICTURES_DIR=\"$HOME/Pictures\" x\n", UserDir::Pictures, nullopt},
      {"XDG_PICTURES_DIR=\"$HOMEDIR/Pictures\"\n", UserDir::Pictures, nullopt},
      {"XDG_PICTURES_DIR=\"${HOME}/Pictures\"\n", UserDir::Pictures, nullopt},
      {"XDG_PICTURES_DIR=\"$HOME/../bob/Pictures\"\n", UserDir::Pictures, nullopt},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", UserDir::Downloads, nullopt},
      {"XDG_DOWNLOADS_DIR=\"$HOME/Downloads\"\n", UserDir::Downloads, nullopt},
      // A desktop entry that names no folder is no wish for the default.
      {"XDG_DESKTOP_DIR=\"Desktop\"\n", UserDir::Desktop, nullopt},
  };
  for (const Case& c : cases) {
    const UserDirs dirs = parse_user_dirs(c.file, "/home/ada");
    EXPECT_EQ(dirs[c.dir], c.expected)
        << (c.file ? *c.file : "(no file)") << " dir " << static_cast<int>(c.dir);
  }
  // The home folder given with a trailing separator is the same home.
  EXPECT_EQ(parse_user_dirs("XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/ada/")[UserDir::Desktop],
            nullopt);
  // The separator at the end of the home must not be doubled in the default path.
  EXPECT_EQ(parse_user_dirs(nullopt, "/home/ada/")[UserDir::Desktop], "/home/ada/Desktop");
}

TEST(UserDirs, TheFileOfTheConfigFolderAsSetNow) {
  testing::TempDir root;
  const fs::path home = root.path() / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(root.path() / "config");
  // The two files name different folders, so the answer shows which of them was read.
  std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Default\"\n";
  std::ofstream(root.path() / "config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Set\"\n";
  ScopedEnv home_env("HOME", home.c_str());
  {
    ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "config").c_str());
    // The variable changes several times in this test, so read_user_dirs has to look at it on each
    // call; a remembered path would fail the later checks.
    EXPECT_EQ(read_user_dirs()[UserDir::Documents], (home / "Set").native());
  }
  // The cast gives all three elements the same type, without which the list's type could not be
  // deduced from a bare nullptr.
  for (const char* config_value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    ScopedEnv config("XDG_CONFIG_HOME", config_value);
    EXPECT_EQ(read_user_dirs()[UserDir::Documents], (home / "Default").native())
        << (config_value != nullptr ? config_value : "(unset)");
  }
  {
    // An absolute folder without the file is still the one that counts. The file in .config is not
    // tried instead, so Documents is unknown and only the desktop default is left.
    ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "nothing-here").c_str());
    const UserDirs dirs = read_user_dirs();
    EXPECT_EQ(dirs[UserDir::Documents], nullopt);
    EXPECT_EQ(dirs[UserDir::Desktop], (home / "Desktop").native());
  }
}

}  // namespace
}  // namespace diver::platform
