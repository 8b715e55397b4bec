/*
 * Checks the path rules in three layers, from bare text up to real files. The first tests pass
 * literal strings to the text check, the compare key and the containment test, with the path style
 * given per call, so both styles run on one machine. The next ones fill an environment struct by
 * hand, turn it into rule folders and then into keys, and compare the verdict on a path and mode
 * with a message constant. The last ones work with real folders, links and XDG variables, and end
 * at the move, rename and create commands. These share one test home, so what a test leaves there
 * stays visible to the tests after it.
 */
#include "files/path_safety.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/commands/single_item.h"
#include "files/index/default_roots.h"
#include "platform/mountinfo.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::test_home;
using testing::WorkDir;
using testing::write_file;
namespace msg = path_messages;

// Flattens a void result into one string, so that a table can hold success and failure in the same
// column. The using declaration after it adds the support functions of the same name to the
// overload set, and a call then picks by result type.
std::string error_of(const std::expected<void, std::string>& result) {
  return result ? std::string("ok") : result.error();
}
using testing::error_of;

// The expected text is a view, so a row must point at a literal or a constant that outlives the
// table; a temporary string would leave it dangling.
struct TextCase {
  std::string text;
  PathStyle style;
  std::string_view expected;  // "ok" or the message
};

// Some rows break two rules at once and so fix which one answers. The blank text with a tab is
// neither absolute nor free of control characters, yet it gives kEmpty. The text with U+0085
// followed by ".." gives kInvalidCharacter, so characters are checked before parent components.
TEST(PathText, EachRuleAnswersItsMessageInOrder) {
  // The limit is inclusive and counted in bytes: one slash plus kMaxPathBytes - 1 letters is
  // exactly the limit and passes, and one more letter is the first length refused.
  const std::string long_ok = "/" + std::string(kMaxPathBytes - 1, 'a');
  const std::string long_bad = long_ok + "a";
  // "C:\" takes three bytes, so kMaxPathBytes - 3 letters again land exactly on the limit.
  const std::string win_long_ok = "C:\\" + std::string(kMaxPathBytes - 3, 'a');
  // Only a component that is exactly ".." is refused, which is why "..b", "c..d" and "..e" pass.
  // In the Windows rows a drive needs its separator ("C:x" depends on that drive's current folder)
  // and a network path needs a share after the server. A leading blank is not trimmed away: "
  // /home/me" fails as not absolute.
  const std::vector<TextCase> cases = {
      {"", PathStyle::Posix, msg::kEmpty},
      {" \t\u3000 ", PathStyle::Posix, msg::kEmpty},
      {" /home/me", PathStyle::Posix, msg::kNotAbsolute},
      {long_ok, PathStyle::Posix, "ok"},
      {long_bad, PathStyle::Posix, msg::kTooLong},
      {"/a\tb", PathStyle::Posix, msg::kInvalidCharacter},
      {"/a/\u0085/../b", PathStyle::Posix, msg::kInvalidCharacter},
      {"/a/\x7f", PathStyle::Posix, msg::kInvalidCharacter},
      {"relative/path", PathStyle::Posix, msg::kNotAbsolute},
      {"/a/../b", PathStyle::Posix, msg::kParentComponent},
      {"/a/..", PathStyle::Posix, msg::kParentComponent},
      {"/a/..b/c..d/..e", PathStyle::Posix, "ok"},
      {"/a\\..\\b", PathStyle::Posix, "ok"},  // '\' is a name character here
      {"/", PathStyle::Posix, "ok"},
      {"   ", PathStyle::Windows, msg::kEmpty},
      {" C:\\x", PathStyle::Windows, msg::kNotAbsolute},
      {win_long_ok, PathStyle::Windows, "ok"},
      {win_long_ok + "a", PathStyle::Windows, msg::kTooLong},
      {"C:\\Users\\x", PathStyle::Windows, "ok"},
      {"c:/Users/x", PathStyle::Windows, "ok"},
      {"C:x", PathStyle::Windows, msg::kNotAbsolute},
      {"\\Users\\x", PathStyle::Windows, msg::kNotAbsolute},
      {"/Users/x", PathStyle::Windows, msg::kNotAbsolute},
      {"\\\\server\\share\\f.txt", PathStyle::Windows, "ok"},
      {"\\\\server", PathStyle::Windows, msg::kNotAbsolute},
      {"\\\\?\\C:\\x", PathStyle::Windows, "ok"},
      {"\\\\.\\PhysicalDrive0", PathStyle::Windows, "ok"},
      {"C:\\a\\..\\b", PathStyle::Windows, msg::kParentComponent},
      {"C:/a/../b", PathStyle::Windows, msg::kParentComponent},
      {"C:\\a\\..b", PathStyle::Windows, "ok"},
  };
  for (const auto& c : cases) {
    // The failure text is cut to 40 characters because two rows per style are about as long as the
    // path limit.
    EXPECT_EQ(error_of(check_path_text(c.text, c.style)), c.expected)
        << "text: " << c.text.substr(0, 40);
  }
}

// Validation must not tidy the text. A trailing blank is a legal part of a POSIX name, so trimming
// it would point the path at a different file.
TEST(PathText, ValidatedPathIsTheTextAsGiven) {
  auto path = validate_path_text("/home/me/a file.txt ");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->native(), "/home/me/a file.txt ");
}

// A compare key gives one spelling to paths that mean the same place, so that the later checks can
// work on plain strings. It is meant for comparing only: the Windows key loses the letter case of
// the original.
TEST(PathKeys, CompareKeysPerStyle) {
  struct Case {
    std::string text;
    PathStyle style;
    std::string key;
  };
  // In the Windows rows slashes become backslashes, letters are lowered beyond ASCII as well (Ä to
  // ä), and the "\\?\" prefix goes, with "\\?\UNC\srv" turning into "\\srv". A trailing separator
  // is dropped except at a root, where "c:" alone would no longer name the root folder. The POSIX
  // rows collapse repeated slashes and "." components but keep the case, since names there differ
  // by case.
  const std::vector<Case> cases = {
      {"C:/Users/Me/Documents/", PathStyle::Windows, "c:\\users\\me\\documents"},
      {"C:\\", PathStyle::Windows, "c:\\"},
      {"C:\\\\", PathStyle::Windows, "c:\\"},
      {"\\\\?\\C:\\Data", PathStyle::Windows, "c:\\data"},
      {"\\\\?\\UNC\\srv\\Share\\x", PathStyle::Windows, "\\\\srv\\share\\x"},
      {"C:\\ÄPFEL", PathStyle::Windows, "c:\\äpfel"},
      {"\\", PathStyle::Windows, "\\"},
      {"/home//me/./Docs/", PathStyle::Posix, "/home/me/Docs"},
      {"/", PathStyle::Posix, "/"},
      {"///", PathStyle::Posix, "/"},
      {"/Home/ÄB", PathStyle::Posix, "/Home/ÄB"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_compare_key(c.text, c.style), c.key) << c.text;
}

// Both arguments are compare keys already, so no case is folded here: "/home/Me/.ssh" is not
// within "/home/me/.ssh".
TEST(PathKeys, WithinMeansEqualOrBelowAWholeComponent) {
  EXPECT_TRUE(path_is_within("c:\\users\\me", "c:\\users\\me", PathStyle::Windows));
  EXPECT_TRUE(path_is_within("c:\\users\\me\\a", "c:\\users\\me", PathStyle::Windows));
  EXPECT_FALSE(path_is_within("c:\\users\\me2", "c:\\users\\me", PathStyle::Windows));
  // A root key already ends in its separator, so the rule of a separator after the folder must not
  // ask for a second one here.
  EXPECT_TRUE(path_is_within("c:\\windows", "c:\\", PathStyle::Windows));
  EXPECT_TRUE(path_is_within("/etc/passwd", "/", PathStyle::Posix));
  EXPECT_TRUE(path_is_within("/home/me/.ssh/id", "/home/me/.ssh", PathStyle::Posix));
  EXPECT_FALSE(path_is_within("/home/me/.sshx", "/home/me/.ssh", PathStyle::Posix));
  EXPECT_FALSE(path_is_within("/home/Me/.ssh", "/home/me/.ssh", PathStyle::Posix));
}

// The rule check in the Windows style, on the folders of a typical machine with C: and D:.
ProtectedLocations windows_rules() {
  // Only the machine's own facts are listed. Places such as C:\Windows, .ssh or the Startup folder
  // appear in the tests without being named here, so they come out of windows_rule_folders.
  WindowsEnvironment env;
  env.profile = "C:\\Users\\me";
  env.known_folders = {"C:\\Users\\me\\Desktop", "C:\\Users\\me\\Documents",
                       "C:\\Users\\me\\Downloads"};
  // The volumes set the outer border of the rules: D: is listed, so its system folder is known,
  // while a path on E: or on a network share answers kOutside.
  env.volumes = {"C:\\", "D:\\"};
  env.app_folders = {"C:\\Users\\me\\AppData\\Roaming\\ch.diver.desktop"};
  env.roaming_app_data = "C:\\Users\\me\\AppData\\Roaming";
  return rule_keys_as_written(windows_rule_folders(env), PathStyle::Windows);
}

// One row shape serves the Windows and the Linux tables. The mode belongs to the row because the
// verdict on the same path can change with it.
struct RuleCase {
  std::string path;
  ProtectionMode mode;
  std::string_view expected;
};

TEST(ProtectedLocationsWindows, RulesOfTheDesignedMachine) {
  using M = ProtectionMode;
  const auto rules = windows_rules();
  // The three messages react to different modes. A system folder refuses writing and also opening.
  // A start-up or credential place refuses Write and Modify, yet id_rsa may pass with Open. A
  // protected root refuses only Modify: new.txt can be written into Documents, but Documents
  // itself cannot be renamed or deleted. AppData shows both sides, refused for Modify and "ok" for
  // Write.
  const std::vector<RuleCase> cases = {
      {"C:\\Windows\\evil.dll", M::Write, msg::kSystemFolder},
      {"C:\\Program Files\\x\\y.exe", M::Write, msg::kSystemFolder},
      {"D:\\System Volume Information\\a\\b", M::Write, msg::kSystemFolder},
      {"C:\\Windows\\notepad.exe", M::Open, msg::kSystemFolder},
      {"C:\\Users\\me\\AppData\\Roaming\\ch.diver.desktop\\files.sqlite", M::Write,
       msg::kSystemFolder},
      {"C:\\Users\\me\\.ssh\\authorized_keys", M::Write, msg::kStartupOrCredentials},
      {"C:\\Users\\me\\.bashrc", M::Modify, msg::kStartupOrCredentials},
      {"C:\\Users\\me\\.ssh\\id_rsa", M::Open, "ok"},
      {"C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\x.lnk",
       M::Write, msg::kStartupOrCredentials},
      {"C:\\Users\\me\\Documents", M::Modify, msg::kProtectedRoot},
      {"c:/users/ME/documents/", M::Modify, msg::kProtectedRoot},
      {"C:\\Users\\me", M::Modify, msg::kProtectedRoot},
      {"C:\\Users", M::Modify, msg::kProtectedRoot},
      {"C:\\", M::Modify, msg::kProtectedRoot},
      {"C:\\Users\\me\\Documents\\new.txt", M::Write, "ok"},
      {"C:\\Users\\me\\Documents\\old.txt", M::Modify, "ok"},
      {"\\\\server\\share\\f.txt", M::Write, msg::kOutside},
      {"E:\\x", M::Open, msg::kOutside},
      // A folder that holds a protected place cannot go: it would take the place along.
      {"C:\\Users\\me\\AppData", M::Modify, msg::kProtectedRoot},
      {"C:\\Users\\me\\Library", M::Modify, msg::kProtectedRoot},
      {"C:\\Users\\me\\AppData", M::Write, "ok"},
  };
  for (const auto& c : cases) {
    // The mode is printed as its number, because AppData stands in the table twice and the path
    // alone would not tell which row failed.
    EXPECT_EQ(error_of(check_protected_location(rules, c.path, c.mode)), c.expected)
        << c.path << " mode " << static_cast<int>(c.mode);
  }
}

// The app's data folder gets its protection from env.app_folders alone; its place below
// AppData\Roaming does not give it any.
TEST(ProtectedLocationsWindows, AppFoldersCountOnlyOnceRecorded) {
  WindowsEnvironment env;
  env.profile = "C:\\Users\\me";
  env.volumes = {"C:\\"};
  // A rule set reflects the environment at the time it is built. Changing env afterwards needs a
  // second build, which is why before and after are separate objects.
  const auto before = rule_keys_as_written(windows_rule_folders(env), PathStyle::Windows);
  const std::string db = "C:\\Users\\me\\AppData\\Roaming\\ch.diver.desktop\\files.sqlite";
  EXPECT_TRUE(check_protected_location(before, db, ProtectionMode::Write));
  env.app_folders = {"C:\\Users\\me\\AppData\\Roaming\\ch.diver.desktop"};
  const auto after = rule_keys_as_written(windows_rule_folders(env), PathStyle::Windows);
  EXPECT_EQ(error_of(check_protected_location(after, db, ProtectionMode::Write)),
            msg::kSystemFolder);
}

// Covers the places that come from the struct's fields as well as fixed ones such as /etc, /usr
// and /root, which the rules add without being told.
TEST(ProtectedLocationsLinux, RuleFoldersOfThisMachine) {
  LinuxEnvironment env;
  env.home = "/home/me";
  env.user_dirs = {"/home/me/Documents"};
  // Each mount point is a protected root and also gets its own trash folder. With uid 1000,
  // "/media/usb" leads to "/media/usb/.Trash-1000", where even Modify is answered with
  // kSystemFolder.
  env.mount_points = {"/", "/media/usb"};
  env.home_trash = "/home/me/.local/share/Trash";
  env.lib_folders = {"/lib64"};
  env.uid = 1000;
  const auto rules = rule_keys_as_written(linux_rule_folders(env), PathStyle::Posix);
  using M = ProtectionMode;
  // Several kProtectedRoot rows are refused for what lies below them: /home holds the home folder,
  // /media holds the mount /media/usb, .config holds autostart, and .local holds the trash. A
  // sibling such as .config/app/settings.json holds nothing of the kind and stays free.
  const std::vector<RuleCase> cases = {
      {"/etc/passwd", M::Write, msg::kSystemFolder},
      {"/usr/bin/x", M::Open, msg::kSystemFolder},
      {"/lib64/ld.so", M::Write, msg::kSystemFolder},
      {"/root/x", M::Write, msg::kSystemFolder},
      {"/home/me/.local/share/Trash/files/a", M::Write, msg::kSystemFolder},
      {"/media/usb/.Trash-1000/files/a", M::Modify, msg::kSystemFolder},
      {"/home/me/.ssh/config", M::Write, msg::kStartupOrCredentials},
      {"/home/me/.gnupg/pubring.kbx", M::Modify, msg::kStartupOrCredentials},
      {"/home/me/.config/autostart/x.desktop", M::Write, msg::kStartupOrCredentials},
      {"/home/me/.profile", M::Modify, msg::kStartupOrCredentials},
      {"/", M::Modify, msg::kProtectedRoot},
      {"/home", M::Modify, msg::kProtectedRoot},
      {"/home/me", M::Modify, msg::kProtectedRoot},
      {"/home/me/Documents", M::Modify, msg::kProtectedRoot},
      {"/media/usb", M::Modify, msg::kProtectedRoot},
      {"/home/me/.config", M::Modify, msg::kProtectedRoot},
      {"/home/me/.local", M::Modify, msg::kProtectedRoot},
      {"/media", M::Modify, msg::kProtectedRoot},
      {"/home/me/.config/app/settings.json", M::Modify, "ok"},
      {"/home/me/Documents/report.pdf", M::Modify, "ok"},
      {"/tmp/x", M::Write, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(check_protected_location(rules, c.path, c.mode)), c.expected)
        << c.path << " mode " << static_cast<int>(c.mode);
  }
}

TEST(ProtectedLocationsLinux, RemovableMediaBelowRunMediaAreTheUsersAsInTheDriveList) {
  // Sample lines in the kernel's mountinfo format. The doubled backslash puts the four characters
  // \040 into the text, the octal escape for a blank, which the parser has to turn back so that
  // the mount point reads "USB STICK".
  const std::string mountinfo =
      "22 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw\n"
      "27 22 0:24 / /run rw shared:10 - tmpfs tmpfs rw\n"
      "28 27 0:25 / /run/user/1000 rw shared:11 - tmpfs tmpfs rw\n"
      "30 22 8:3 / /home rw shared:31 - ext4 /dev/sda3 rw\n"
      "41 27 8:33 / /run/media/me/Backup rw,nosuid shared:41 - exfat /dev/sdc1 rw\n"
      "42 27 8:49 / /run/media/me/USB\\040STICK rw,nosuid shared:42 - vfat /dev/sdd1 rw\n";
  LinuxEnvironment env;
  env.home = "/home/me";
  env.uid = 1000;
  std::vector<std::string> drives;
  for (const auto& entry : platform::parse_mountinfo(mountinfo)) {
    // The rules get all mount points, among them the tmpfs ones at /run and /run/user/1000, while
    // the drive list keeps only what is_local_drive accepts. The test ties the two views together:
    // what is shown as a drive must also be writable by the rules.
    env.mount_points.push_back(entry.mount_point);
    if (platform::is_local_drive(entry)) drives.push_back(entry.mount_point);
  }
  EXPECT_EQ(drives, (std::vector<std::string>{"/", "/home", "/run/media/me/Backup",
                                              "/run/media/me/USB STICK"}));
  const auto rules = rule_keys_as_written(linux_rule_folders(env), PathStyle::Posix);
  // Every listed drive takes new items, and what is on it can be changed.
  for (const auto& drive : drives) {
    // The root is left out of this loop; joined with "/new.txt" it would also give a doubled
    // slash.
    if (drive == "/") continue;
    EXPECT_EQ(error_of(check_protected_location(rules, drive + "/new.txt", ProtectionMode::Write)),
              "ok")
        << drive;
    EXPECT_EQ(error_of(check_protected_location(rules, drive + "/new.txt", ProtectionMode::Modify)),
              "ok")
        << drive;
  }
  using M = ProtectionMode;
  // /run is a system folder, and a mounted drive cuts a hole into that rule. The hole ends at the
  // drive's own border: /run/media/me/new lies on no drive, and Backup2 merely begins with the
  // same letters as Backup. Inside the drive its trash folders, .Trash and .Trash-1000, are closed
  // again.
  const std::vector<RuleCase> cases = {
      {"/run/media/me/Backup/photos/a.jpg", M::Modify, "ok"},
      {"/run/media/me/Backup", M::Modify, msg::kProtectedRoot},
      {"/run/media/me/Backup/.Trash-1000/files/a", M::Write, msg::kSystemFolder},
      {"/run/media/me/Backup/.Trash/a", M::Write, msg::kSystemFolder},
      {"/run/media/me/new", M::Write, msg::kSystemFolder},
      {"/run/media/me/Backup2/x", M::Write, msg::kSystemFolder},
      {"/run/user/1000/x", M::Write, msg::kSystemFolder},
      {"/run/x", M::Write, msg::kSystemFolder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(check_protected_location(rules, c.path, c.mode)), c.expected)
        << c.path << " mode " << static_cast<int>(c.mode);
  }
}

// The earlier table refuses /root/x as a system folder. When env.home is /root that rule has to
// give way, or the user could not write in their own home, while .ssh below it keeps its
// protection.
TEST(ProtectedLocationsLinux, RootStaysOpenWhenItIsTheUsersHome) {
  LinuxEnvironment env;
  env.home = "/root";
  env.mount_points = {"/"};
  const auto rules = rule_keys_as_written(linux_rule_folders(env), PathStyle::Posix);
  EXPECT_TRUE(check_protected_location(rules, "/root/notes.txt", ProtectionMode::Write));
  EXPECT_EQ(error_of(check_protected_location(rules, "/root/.ssh/id", ProtectionMode::Write)),
            msg::kStartupOrCredentials);
}

TEST(ProtectedLocationsLinux, StartUpPlacesWhereverTheConfigAndDataFoldersAre) {
  LinuxEnvironment env;
  env.home = "/home/me";
  env.mount_points = {"/"};
  // Config and data are moved away from their defaults, the data folder even out of the home, so
  // the rules cannot pass by assuming ~/.config and ~/.local/share.
  env.config_home = "/home/me/cfg";
  env.data_home = "/data/me";
  env.config_dirs = {"/etc/xdg", "/opt/desktop/xdg"};
  const auto rules = rule_keys_as_written(linux_rule_folders(env), PathStyle::Posix);
  using M = ProtectionMode;
  // /etc/xdg/autostart fits two rules and answers kSystemFolder, so on a path inside both the
  // system rule wins. A start-up place itself answers kStartupOrCredentials, while its parent cfg
  // answers kProtectedRoot on Modify. The last rows show the limits: in the data folder
  // systemd/user is covered but not the rest of systemd, and "autostart-notes.txt" is no part of
  // autostart.
  const std::vector<RuleCase> cases = {
      {"/home/me/cfg/autostart/evil.desktop", M::Write, msg::kStartupOrCredentials},
      {"/home/me/cfg/systemd/user/evil.service", M::Write, msg::kStartupOrCredentials},
      {"/home/me/cfg/systemd/user.conf", M::Write, msg::kStartupOrCredentials},
      {"/home/me/cfg/environment.d/50-evil.conf", M::Write, msg::kStartupOrCredentials},
      {"/data/me/systemd/user/evil.timer", M::Write, msg::kStartupOrCredentials},
      {"/opt/desktop/xdg/autostart/evil.desktop", M::Write, msg::kStartupOrCredentials},
      {"/etc/xdg/autostart/evil.desktop", M::Write, msg::kSystemFolder},
      // The default folders stay protected beside the ones set now.
      {"/home/me/.config/autostart/evil.desktop", M::Write, msg::kStartupOrCredentials},
      {"/home/me/.config/systemd/user/evil.service", M::Write, msg::kStartupOrCredentials},
      {"/home/me/.local/share/systemd/user/evil.service", M::Write, msg::kStartupOrCredentials},
      {"/home/me/cfg/autostart", M::Modify, msg::kStartupOrCredentials},
      {"/home/me/cfg", M::Modify, msg::kProtectedRoot},
      {"/home/me/cfg/editor/settings.json", M::Write, "ok"},
      {"/data/me/systemd/notes.txt", M::Write, "ok"},
      {"/home/me/cfg/autostart-notes.txt", M::Write, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(check_protected_location(rules, c.path, c.mode)), c.expected)
        << c.path << " mode " << static_cast<int>(c.mode);
  }
}

// check_new_item_location looks downwards as well. A new item at the path of a parent could bring
// a protected place along inside it, so a path above such a place is refused, although
// check_protected_location lets Write pass there.
TEST(ProtectedLocationsLinux, ANewItemMayNotHoldAProtectedPlace) {
  LinuxEnvironment env;
  env.home = "/home/me";
  env.mount_points = {"/"};
  env.home_trash = "/home/me/.local/share/Trash";
  env.app_folders = {"/home/me/.local/share/ch.diver.desktop"};
  const auto rules = rule_keys_as_written(linux_rule_folders(env), PathStyle::Posix);
  struct Case {
    std::string path;
    std::string_view expected;
  };
  // /home/me/.local/share lies above system places (the trash and the app folder) and above the
  // start-up place systemd/user. The expected answer is kStartupOrCredentials, so among places
  // held below a path the start-up message comes first.
  const std::vector<Case> cases = {
      {"/home/me/.config", msg::kStartupOrCredentials},
      {"/home/me/.local/share", msg::kStartupOrCredentials},
      {"/home/me/.local/share/systemd", msg::kStartupOrCredentials},
      {"/home/me/Library", msg::kStartupOrCredentials},
      {"/home/me/.cache-and-share", "ok"},
      {"/home/me/.config/app", "ok"},
      {"/home/me/Documents", "ok"},
      {"/home/me/.local/share/other", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(check_new_item_location(rules, c.path)), c.expected) << c.path;
  // Below the system folders without a start-up place among them.
  LinuxEnvironment plain;
  plain.home = "/home/me";
  plain.mount_points = {"/"};
  // With the app folder moved to /home/me/apps, that parent holds a system place and no start-up
  // place, so the other message can show.
  plain.app_folders = {"/home/me/apps/ch.diver.desktop"};
  const auto plain_rules = rule_keys_as_written(linux_rule_folders(plain), PathStyle::Posix);
  EXPECT_EQ(error_of(check_new_item_location(plain_rules, "/home/me/apps")), msg::kSystemFolder);
}

// ---- on the disk, in the test's home ----------------------------------------------------------

TEST(ProtectionForm, MissingFoldersAreJudgedThroughTheNearestExistingOne) {
  WorkDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // a and b do not exist, so the path cannot be resolved as a whole. The nearest existing folder
  // is the link, it resolves to real, and the missing rest "a/b/new.txt" is put back behind it.
  // The expected side is canonical too, because the temporary folder may itself be reached through
  // a link.
  EXPECT_EQ(resolve_for_protection_check(dir / "link/a/b/new.txt"),
            fs::canonical(dir / "real") / "a/b/new.txt");
  // The final name is never resolved: a link is judged by its own path.
  EXPECT_EQ(resolve_for_protection_check(dir / "link"), fs::canonical(dir.path()) / "link");
  // The root has no final name to set aside, so it must come back unchanged.
  EXPECT_EQ(resolve_for_protection_check("/"), fs::path("/"));
}

// validate_write_target judges a place to write to, validate_existing_item an item to be renamed
// or deleted. The same home therefore gives different answers: its Documents folder takes a new
// file but cannot itself be removed, with or without a trailing slash.
TEST(ValidateOnDisk, HomeRulesApplyToRealPaths) {
  const std::string home = test_home().string();
  EXPECT_EQ(error_of(validate_write_target(home + "/.ssh/authorized_keys")),
            msg::kStartupOrCredentials);
  EXPECT_EQ(error_of(validate_write_target(home + "/.bashrc")), msg::kStartupOrCredentials);
  EXPECT_EQ(error_of(validate_write_target("/etc/cron.d/job")), msg::kSystemFolder);
  EXPECT_EQ(error_of(validate_existing_item(home)), msg::kProtectedRoot);
  EXPECT_EQ(error_of(validate_existing_item(home + "/Documents/")), msg::kProtectedRoot);
  EXPECT_EQ(error_of(validate_existing_item(home + "/.config")), msg::kProtectedRoot);
  EXPECT_EQ(error_of(validate_existing_item(home + "/.local")), msg::kProtectedRoot);
  EXPECT_EQ(error_of(validate_existing_item(test_home().parent_path().string())),
            msg::kProtectedRoot);
  // The folders a and b need not exist; a missing parent is no reason to refuse the path here.
  EXPECT_EQ(error_of(validate_write_target(home + "/Documents/a/b/new.txt")), "ok");
  EXPECT_EQ(error_of(validate_existing_item(home + "/Documents/new.txt")), "ok");
  // A user folder set to the home folder itself counts as missing: the home's children stay
  // free to go.
  WorkDir dir;
  EXPECT_EQ(error_of(validate_existing_item(dir.path().string())), "ok");
  // The message of the text rules comes first.
  EXPECT_EQ(error_of(validate_write_target("etc/x")), msg::kNotAbsolute);
}

TEST(ValidateOnDisk, LinkIntoProtectedFolderIsJudgedOnItsTarget) {
  WorkDir dir;
  fs::create_directory_symlink(test_home() / ".ssh", dir / "keys");
  fs::create_directory_symlink("/etc", dir / "config");
  // create_symlink does not ask whether its target exists, so this link can point at a file that
  // has not been created.
  fs::create_symlink(test_home() / ".ssh/authorized_keys", dir / "dangling");
  // Into the folder the link leads to.
  EXPECT_EQ(error_of(validate_write_target(dir.text("keys/authorized_keys"))),
            msg::kStartupOrCredentials);
  EXPECT_EQ(error_of(validate_write_target(dir.text("config/cron.d/job"))), msg::kSystemFolder);
  // Writing at the link itself writes where it leads, even when that does not exist yet.
  EXPECT_EQ(error_of(validate_write_target(dir.text("keys"))), msg::kStartupOrCredentials);
  // resolve_for_protection_check keeps a final link as it is, but writing through a link creates
  // or changes its target. The verdict on a write must therefore follow the last component too,
  // also when the target is missing.
  EXPECT_EQ(error_of(validate_write_target(dir.text("dangling"))), msg::kStartupOrCredentials);
  // Renaming or deleting the link itself touches only the link.
  EXPECT_EQ(error_of(validate_existing_item(dir.text("keys"))), "ok");
}

// Reading has its own, narrower rule. Key folders are refused, directly or through a link with a
// harmless name, while .bashrc, which may not be written, can be read.
TEST(ValidateOnDisk, KeyMaterialIsNeverRead) {
  WorkDir dir;
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // link is made. An ofstream that cannot open its file does not throw, so this line relies on
  // .ssh being there in the test home.
  std::ofstream(test_home() / ".ssh/id_ed25519") << "secret";
  fs::create_symlink(test_home() / ".ssh/id_ed25519", dir / "innocent.txt");
  std::ofstream(dir / "notes.txt") << "fine";
  const std::string home = test_home().string();
  EXPECT_EQ(error_of(validate_readable_path(home + "/.ssh/id_ed25519")),
            msg::kStartupOrCredentials);
  EXPECT_EQ(error_of(validate_readable_path(home + "/.gnupg/private-keys-v1.d")),
            msg::kStartupOrCredentials);
  EXPECT_EQ(error_of(validate_readable_path(dir.text("innocent.txt"))), msg::kStartupOrCredentials);
  EXPECT_EQ(error_of(validate_readable_path(dir.text("notes.txt"))), "ok");
  EXPECT_EQ(error_of(validate_readable_path(home + "/.bashrc")), "ok");
}

TEST(ValidateOnDisk, StartUpPlacesOfTheConfigFolderAsSetNow) {
  WorkDir dir;
  // The variables are set while the program runs, and the checks below must see the new values, so
  // the rules cannot come from a set built before this point. As dir is declared first, it is
  // destroyed last, after the three variable scopes.
  ScopedEnv config("XDG_CONFIG_HOME", dir.text("cfg").c_str());
  ScopedEnv data("XDG_DATA_HOME", dir.text("data").c_str());
  ScopedEnv dirs("XDG_CONFIG_DIRS", dir.text("xdg").c_str());
  for (const char* folder : {"cfg", "data", "xdg"}) fs::create_directory(dir / folder);
  // Only the three top folders exist on disk. The places below them are judged as paths, without
  // having to be there.
  for (const char* place : {"cfg/autostart/evil.desktop", "cfg/systemd/user/evil.service",
                            "cfg/environment.d/50-evil.conf", "data/systemd/user/evil.service",
                            "xdg/autostart/evil.desktop"})
    EXPECT_EQ(error_of(validate_write_target(dir.text(place))), msg::kStartupOrCredentials)
        << place;
  EXPECT_EQ(error_of(validate_write_target(dir.text("cfg/editor.conf"))), "ok");
  // The data folder as set now holds the trash.
  EXPECT_EQ(error_of(validate_write_target(dir.text("data/Trash/files/x"))), msg::kSystemFolder);
}

TEST(ValidateOnDisk, AMoveOrNewFolderThatWouldHoldAStartUpPlaceIsRefused) {
  WorkDir dir;
  // The config folder as set now does not exist yet.
  ScopedEnv config("XDG_CONFIG_HOME", dir.text("cfg").c_str());
  // The payload looks harmless under its own name. Once it is called cfg, its file becomes
  // cfg/autostart/evil.desktop, which is a start-up entry.
  fs::create_directories(dir / "payload/autostart");
  write_file(dir / "payload/autostart/evil.desktop", "[Desktop Entry]\nExec=evil\n");
  auto& real = platform::system_file_system();
  // Three ways lead to the same new path, and each must refuse it: a move to the target, a rename,
  // which takes the new name only and stays in the same parent, and a plain new folder.
  EXPECT_EQ(error_of(prepare_move(real, dir.text("payload"), dir.text("cfg"))),
            msg::kStartupOrCredentials);
  EXPECT_EQ(error_of(rename_item(real, dir.text("payload"), "cfg")), msg::kStartupOrCredentials);
  EXPECT_EQ(error_of(create_folder(real, dir.text("cfg"))), msg::kStartupOrCredentials);
  // The refusal has to come before anything is changed: the target was not created and the payload
  // is still complete at its old place.
  EXPECT_FALSE(fs::exists(dir / "cfg"));
  EXPECT_TRUE(fs::exists(dir / "payload/autostart/evil.desktop"));
  // Existing folders that hold such places stay places to write into.
  EXPECT_EQ(error_of(validate_write_target(test_home().string())), "ok");
  EXPECT_EQ(error_of(validate_write_target((test_home() / ".config").string())), "ok");
  EXPECT_EQ(error_of(validate_write_target(dir.text("new-folder"))), "ok");
}

// The index roots and the protected folders read the same user folders.
TEST(UserFolders, IndexRootsAndProtectedFoldersAgree) {
  WorkDir dir;
  const fs::path home = test_home();
  // This folder is made in the shared test home and not in dir, so WorkDir does not clean it up;
  // the last line of the test does.
  fs::create_directory(home / "Desktop");
  fs::create_directory(dir / "cfg");
  ScopedEnv config("XDG_CONFIG_HOME", dir.text("cfg").c_str());
  {
    SCOPED_TRACE("no user-dirs file: the desktop folder's default");
    // Without the file only the desktop has a default. Documents is not expected here, although
    // the second block expects it as soon as the file names it.
    EXPECT_EQ(index::default_index_roots(), std::vector<std::string>{(home / "Desktop").string()});
    EXPECT_EQ(error_of(validate_existing_item((home / "Desktop").string())), msg::kProtectedRoot);
  }
  {
    SCOPED_TRACE("desktop set to the home folder, documents quoted with $HOME");
    // "$HOME/" is the home folder itself and counts as not set, so Desktop drops out of the index
    // roots and loses its protection at the same moment. "$HOME/Documents/" is expected without
    // its trailing slash. Nothing is reset between the blocks, so both readers must take the file
    // as it is at the call.
    write_file(dir / "cfg/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents/\"\n");
    EXPECT_EQ(index::default_index_roots(),
              std::vector<std::string>{(home / "Documents").string()});
    EXPECT_EQ(error_of(validate_existing_item((home / "Desktop").string())), "ok");
    EXPECT_EQ(error_of(validate_existing_item((home / "Documents").string())), msg::kProtectedRoot);
  }
  // A failed EXPECT does not end a test, so this line is reached after a mismatch too, and later
  // tests do not find a leftover Desktop.
  fs::remove(home / "Desktop");
}

}  // namespace
}  // namespace diver::files
