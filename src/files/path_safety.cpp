/*
 * Decides whether a path handed to a file operation may be opened, written, modified or read, by
 * comparing text keys with lists of rule folders. A path's text is first checked for form, then
 * its parent folders are resolved on disk, and the resulting key is tested against the allowed,
 * system, protected and startup lists. Those lists are built from a description of the machine and
 * stored as keys of the same form, so both sides must use the same path style. The validate
 * functions gather the rules anew on each call. The one piece of shared state is the list of the
 * app's own folders, kept under a mutex, which must be recorded before a check can take it into
 * account. Refusals come back as message text.
 */
#include "files/path_safety.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>

#include "files/common/text.h"
#include "files/index/path_key.h"
#include "platform/mountinfo.h"
#include "platform/paths.h"
#include "platform/user_dirs.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using std::string;
using std::string_view;

std::unexpected<string> refuse(string_view message) { return std::unexpected(string(message)); }

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

string_view trim_unicode_white_space(string_view text) {
  // Trim from the front code point by code point; from the back by re-decoding the tail.
  std::size_t pos = 0;
  // Still text.size() after the loop means that only white space was found, which gives an empty
  // result.
  std::size_t begin = text.size();
  while (pos < text.size()) {
    std::size_t start = pos;
    auto c = next_code_point(text, pos);
    if (!c || !is_unicode_white_space(*c)) {
      begin = start;
      break;
    }
  }
  if (begin == text.size()) return {};
  std::size_t end = begin;
  pos = begin;
  while (pos < text.size()) {
    auto c = next_code_point(text, pos);
    // Moves past each code point that is not blank, so blanks inside stay and those at the end are
    // left out: " a b  " gives begin 1 and end 4, hence "a b". Bytes that do not decode count as
    // not blank. The loop ends only because next_code_point advances pos even when it yields
    // nothing.
    if (!c || !is_unicode_white_space(*c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool has_invalid_character(string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = next_code_point(text, pos);
    if (!c) return true;
    // The C0 controls, DEL and the C1 controls; a space (0x20) passes. Refusing NUL matters
    // because c_str() is handed to stat and lstat later, which would see the path cut off there.
    if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return true;
  }
  return false;
}

bool is_windows_absolute(string_view text) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  // The separator after the colon is required: "C:" and "C:name" depend on the drive's current
  // folder and are not absolute.
  if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && sep(text[2])) return true;
  if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\")) return true;
  // UNC: two separators, a server, a separator and a share name.
  if (text.size() >= 2 && sep(text[0]) && sep(text[1])) {
    std::size_t pos = 2;
    std::size_t server_start = pos;
    while (pos < text.size() && !sep(text[pos])) ++pos;
    // "\\server" without a further separator names no share.
    if (pos == server_start || pos >= text.size()) return false;
    ++pos;
    std::size_t share_start = pos;
    while (pos < text.size() && !sep(text[pos])) ++pos;
    return pos > share_start;
  }
  return false;
}

bool has_parent_component(string_view text, PathStyle style) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The end of the text counts as a last separator, so the ".." in "/a/.." is found. Only a
    // whole component matches: "a..b" passes.
    if (i == text.size() || is_separator(text[i], style)) {
      if (text.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

string windows_key(string_view text) {
  string key(text);
  std::replace(key.begin(), key.end(), '/', '\\');
  // The longer prefix has to be tested first, since it also begins with the shorter one:
  // "\\?\UNC\srv\s" must become "\\srv\s", not "UNC\srv\s". The slashes were turned before this,
  // so "//?/UNC/" matches as well.
  if (key.starts_with("\\\\?\\UNC\\")) {
    key = "\\\\" + key.substr(8);
  } else if (key.starts_with("\\\\?\\")) {
    key = key.substr(4);
  }
  // "C:\" keeps its separator when the trailing ones are dropped; path_is_within accepts a rule
  // that ends in one.
  const auto is_drive_root = [&] { return key.size() == 3 && key[1] == ':'; };
  while (key.size() > 1 && key.back() == '\\' && !is_drive_root()) key.pop_back();
  // Lower case makes the comparison ignore case, so this key is for comparing and not for opening
  // files.
  return index::unicode_lower(to_display_text(key));
}

// Drops empty and "." components without touching the disk: "/a//./b/" becomes "/a/b". A ".."
// stays as an ordinary name, so callers need check_path_text to have refused it.
string posix_key(string_view text) {
  string key;
  key.reserve(text.size());
  std::size_t pos = 0;
  const bool absolute = !text.empty() && text[0] == '/';
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == '/') ++pos;
    std::size_t start = pos;
    while (pos < text.size() && text[pos] != '/') ++pos;
    string_view component = text.substr(start, pos - start);
    if (component.empty() || component == ".") continue;
    // No separator goes before the first component of a relative path.
    if (!key.empty() || absolute) key.push_back('/');
    key.append(component);
  }
  // Nothing but separators and dots was left: "/" stays "/", "./" becomes "." and an empty text
  // stays empty.
  if (key.empty()) return absolute ? "/" : string(text.substr(0, text.empty() ? 0 : 1));
  return key;
}

string join(string_view folder, string_view name, PathStyle style) {
  string out(folder);
  char separator = style == PathStyle::Windows ? '\\' : '/';
  // Avoids doubling the separator, so the mount point "/" and ".Trash" give "/.Trash".
  if (out.empty() || !is_separator(out.back(), style)) out.push_back(separator);
  out.append(name);
  return out;
}

void add_unique(std::vector<string>& list, string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// The rules must already be keys of the same style. An empty list matches nothing, which refuses
// every path when it is the list of allowed roots.
bool within_any(string_view key, const std::vector<string>& rules, PathStyle style) {
  return std::any_of(rules.begin(), rules.end(),
                     [&](const string& rule) { return path_is_within(key, rule, style); });
}

// True when a rule folder lies strictly below `key`: removing `key` would take it along.
bool holds_any(string_view key, const std::vector<string>& rules, PathStyle style) {
  return std::any_of(rules.begin(), rules.end(), [&](const string& rule) {
    return rule != key && path_is_within(rule, key, style);
  });
}

// Within a system folder, unless the key lies on a user's volume mounted below that folder (a
// stick below /run/media): the volume's own system folders (its trash) still count.
bool within_system_folder(const ProtectedLocations& rules, string_view key) {
  const PathStyle style = rules.style;
  // With the volume /run/media/u/stick, the folder /run does not count for /run/media/u/stick/a.
  // The volume's own .Trash folder still counts for what lies in it, because the volume is not
  // within that folder.
  return std::any_of(
      rules.system_folders.begin(), rules.system_folders.end(), [&](const string& folder) {
        if (!path_is_within(key, folder, style)) return false;
        return std::none_of(rules.user_volumes.begin(), rules.user_volumes.end(),
                            [&](const string& volume) {
                              return volume != folder && path_is_within(volume, folder, style) &&
                                     path_is_within(key, volume, style);
                            });
      });
}

std::vector<string> keys_of(const std::vector<string>& folders, PathStyle style) {
  std::vector<string> keys;
  keys.reserve(folders.size());
  for (const auto& folder : folders) keys.push_back(path_compare_key(folder, style));
  return keys;
}

// canonical fails when a component is missing or cannot be reached; the path is then used as it
// stands.
fs::path canonical_or_self(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? path : resolved;
}

// stat follows links, so a link to nothing counts as missing, as does a path whose parent may not
// be searched.
bool exists_following_links(const fs::path& path) {
  struct stat buffer {};
  return ::stat(path.c_str(), &buffer) == 0;
}

// Splits a lexically clean absolute path into its parent and final name; no name for "/".
std::pair<fs::path, std::optional<string>> split_final(const fs::path& clean) {
  // "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and a bare "a" gives an empty parent. A
  // trailing slash would yield an empty name, which is why the path must be cleaned first.
  const string& text = clean.native();
  if (text == "/" || text.empty()) return {clean, std::nullopt};
  auto slash = text.rfind('/');
  if (slash == string::npos) return {fs::path(), text};
  return {fs::path(slash == 0 ? string("/") : text.substr(0, slash)), text.substr(slash + 1)};
}

std::vector<string> read_mount_points() {
  std::vector<string> mounts;
  for (const auto& entry : platform::read_mountinfo()) add_unique(mounts, entry.mount_point);
  // Without any mount the root stands in, so the allowed roots do not shrink to the home folder.
  if (mounts.empty()) mounts.emplace_back("/");
  return mounts;
}

std::mutex& app_folders_mutex() {
  static std::mutex mutex;
  return mutex;
}
// An empty optional means that nothing was recorded yet, which differs from a recorded empty list.
// Hold app_folders_mutex while using the reference.
std::optional<std::vector<fs::path>>& app_folders_slot() {
  static std::optional<std::vector<fs::path>> slot;
  return slot;
}

}  // namespace

// ---- text rules ---------------------------------------------------------------------------------

bool is_absolute_path_text(string_view text, PathStyle style) {
  if (style == PathStyle::Posix) return !text.empty() && text[0] == '/';
  return is_windows_absolute(text);
}

// The first failed test decides the message. Nothing here looks at the disk.
std::expected<void, string> check_path_text(string_view text, PathStyle style) {
  if (trim_unicode_white_space(text).empty()) return refuse(path_messages::kEmpty);
  if (text.size() > kMaxPathBytes) return refuse(path_messages::kTooLong);
  if (has_invalid_character(text)) return refuse(path_messages::kInvalidCharacter);
  if (!is_absolute_path_text(text, style)) return refuse(path_messages::kNotAbsolute);
  // Keys keep ".." as a plain name, so "/home/u/../../etc" would otherwise compare as lying within
  // "/home/u".
  if (has_parent_component(text, style)) return refuse(path_messages::kParentComponent);
  return {};
}

string path_compare_key(string_view text, PathStyle style) {
  return style == PathStyle::Windows ? windows_key(text) : posix_key(text);
}

bool path_is_within(string_view key, string_view rule_key, PathStyle style) {
  if (key == rule_key) return true;
  // A text prefix alone is not enough: "/home/ab" starts with "/home/a" but is not within it,
  // which the separator test at the end settles. An empty rule matches only an empty key.
  if (rule_key.empty() || !key.starts_with(rule_key)) return false;
  const char separator = style == PathStyle::Windows ? '\\' : '/';
  // A root such as "/" or "c:\" already ends in the separator, so whatever follows is below it.
  if (rule_key.back() == separator) return true;
  return key.size() > rule_key.size() && key[rule_key.size()] == separator;
}

// ---- rule folders -------------------------------------------------------------------------------

RuleFolders linux_rule_folders(const LinuxEnvironment& env) {
  // Works on the given environment only and returns folders as text; they become keys in
  // rule_keys_as_written or prepare_rule_paths.
  constexpr auto P = PathStyle::Posix;
  RuleFolders rules;
  if (env.home) rules.allowed_roots.push_back(*env.home);
  // Once "/" is among the mounts, every absolute path is within an allowed root, and the refusals
  // rest on the other lists.
  for (const auto& mount : env.mount_points) add_unique(rules.allowed_roots, mount);
  for (const auto& mount : env.mount_points) {
    if (platform::is_removable_media_mount(path_compare_key(mount, P)))
      add_unique(rules.user_volumes, mount);
  }

  for (const auto& folder : env.app_folders) add_unique(rules.system_folders, folder);
  std::vector<string> trees = {"/bin", "/boot", "/dev", "/etc"};
  for (const auto& lib : env.lib_folders) add_unique(trees, lib);
  add_unique(trees, "/lib");
  for (const char* tree : {"/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/usr", "/var"}) {
    // /root is the superuser's home; it stays open when it is (or holds) the user's home.
    if (string_view(tree) == "/root" && env.home &&
        path_is_within(path_compare_key(*env.home, P), "/root", P))
      continue;
    trees.emplace_back(tree);
  }
  for (auto& tree : trees) add_unique(rules.system_folders, std::move(tree));
  // Every trash folder: taking items out of them by hand would break the trash's records.
  if (env.home_trash) add_unique(rules.system_folders, *env.home_trash);
  // For the mount /mnt/d and user id 1000 these are /mnt/d/.Trash and /mnt/d/.Trash-1000.
  for (const auto& mount : env.mount_points) {
    add_unique(rules.system_folders, join(mount, ".Trash", P));
    add_unique(rules.system_folders, join(mount, ".Trash-" + std::to_string(env.uid), P));
  }

  for (const auto& dir : env.user_dirs) add_unique(rules.protected_roots, dir);
  add_unique(rules.protected_roots, "/home");
  // A root may be worked in but not be modified itself: Modify refuses a key equal to a protected
  // root.
  for (const auto& root : rules.allowed_roots) add_unique(rules.protected_roots, root);

  if (env.home) {
    // The array size has to equal the number of entries. A larger size would leave empty entries,
    // and joining an empty name to the home folder gives the key of the home folder itself, which
    // would refuse every write below it.
    static constexpr std::array<string_view, 17> kEntries = {
        "Library/LaunchAgents",
        "Library/LaunchDaemons",
        "Library/Application Support/com.apple.backgroundtaskmanagementagent",
        ".config/autostart",
        ".ssh",
        ".zshrc",
        ".zshenv",
        ".zprofile",
        ".zlogin",
        ".zlogout",
        ".bashrc",
        ".bash_profile",
        ".bash_login",
        ".bash_logout",
        ".profile",
        ".gnupg",
        ".pki"};
    for (auto entry : kEntries) rules.startup_and_credentials.push_back(join(*env.home, entry, P));
    // What the session and the user's service manager start, below the config and data folders
    // as set now and at their defaults: autostart entries, user units and their environment.
    std::vector<string> config_homes = {join(*env.home, ".config", P)};
    if (env.config_home) add_unique(config_homes, *env.config_home);
    for (const auto& config : config_homes) {
      for (auto entry : {"autostart", "systemd", "environment.d"})
        add_unique(rules.startup_and_credentials, join(config, entry, P));
    }
    std::vector<string> data_homes = {join(*env.home, ".local/share", P)};
    if (env.data_home) add_unique(data_homes, *env.data_home);
    for (const auto& data : data_homes)
      add_unique(rules.startup_and_credentials, join(data, "systemd/user", P));
    // Reading is refused for these folders only, so .bashrc, for one, can be read though not
    // written.
    rules.read_refused.push_back(join(*env.home, ".ssh", P));
    rules.read_refused.push_back(join(*env.home, ".gnupg", P));
  }
  // The session reads autostart entries from the system's config folders too.
  for (const auto& config : env.config_dirs)
    add_unique(rules.startup_and_credentials, join(config, "autostart", P));
  return rules;
}

RuleFolders windows_rule_folders(const WindowsEnvironment& env) {
  constexpr auto W = PathStyle::Windows;
  RuleFolders rules;
  // user_volumes stays empty here, so no volume is exempted from a system folder that contains it.
  rules.system_folders = env.app_folders;
  if (env.profile) rules.allowed_roots.push_back(*env.profile);
  rules.protected_roots = env.known_folders;
  for (const auto& volume : env.volumes) {
    rules.allowed_roots.push_back(volume);
    for (const char* name : {"Windows", "Program Files", "Program Files (x86)", "ProgramData",
                             "$Recycle.Bin", "System Volume Information"})
      rules.system_folders.push_back(join(volume, name, W));
    rules.protected_roots.push_back(join(volume, "Users", W));
  }
  for (const auto& root : rules.allowed_roots) rules.protected_roots.push_back(root);
  // Entries may be written with '/', since windows_key turns it into '\' when the keys are made.
  if (env.profile) {
    for (const char* entry :
         {"Library/LaunchAgents", "Library/LaunchDaemons",
          "Library/Application Support/com.apple.backgroundtaskmanagementagent",
          ".config/autostart", ".ssh", ".zshrc", ".zshenv", ".zprofile", ".zlogin", ".zlogout",
          ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile"})
      rules.startup_and_credentials.push_back(join(*env.profile, entry, W));
  }
  if (env.roaming_app_data)
    rules.startup_and_credentials.push_back(
        join(*env.roaming_app_data, "Microsoft\\Windows\\Start Menu\\Programs\\Startup", W));
  return rules;
}

// Makes one key per folder from its text alone, without resolving links. The initialiser goes by
// position and most members share a type, so a swapped pair would still compile.
ProtectedLocations rule_keys_as_written(const RuleFolders& folders, PathStyle style) {
  return {keys_of(folders.allowed_roots, style),   keys_of(folders.system_folders, style),
          keys_of(folders.protected_roots, style), keys_of(folders.startup_and_credentials, style),
          keys_of(folders.read_refused, style),    style,
          keys_of(folders.user_volumes, style)};
}

// Gives three keys per folder: as written, with the links in its parent resolved, and with the
// last component resolved too. Where /lib is a link to usr/lib the keys are "/lib", "/lib" and
// "/usr/lib", so a path is caught whichever way it was reached. Repeated keys do no harm.
std::vector<string> prepare_rule_paths(const std::vector<string>& folders) {
  constexpr auto P = kNativePathStyle;
  std::vector<string> keys;
  keys.reserve(folders.size() * 3);
  for (const auto& folder : folders) {
    keys.push_back(path_compare_key(folder, P));
    keys.push_back(
        path_compare_key(to_display_text(resolve_for_protection_check(folder).native()), P));
    keys.push_back(path_compare_key(to_display_text(canonical_or_self(folder).native()), P));
  }
  return keys;
}

LinuxEnvironment current_linux_environment() {
  LinuxEnvironment env;
  if (auto home = platform::home_dir()) env.home = home->native();
  for (const auto& dir : platform::read_user_dirs().dirs) {
    if (dir) add_unique(env.user_dirs, *dir);
  }
  env.mount_points = read_mount_points();
  // Empty until record_app_owned_folders has run, and the rules then hold no app folder.
  for (const auto& folder : app_owned_folders()) env.app_folders.push_back(folder.native());
  if (auto config = platform::config_home()) env.config_home = config->native();
  if (auto data = platform::data_home()) {
    env.data_home = data->native();
    env.home_trash = (*data / "Trash").native();
  }
  for (const auto& config : platform::config_dirs()) env.config_dirs.push_back(config.native());
  std::error_code error;
  // If "/" cannot be opened the loop has no rounds; linux_rule_folders adds "/lib" regardless.
  for (const auto& entry : fs::directory_iterator("/", error)) {
    string name = entry.path().filename().native();
    if (name.starts_with("lib")) env.lib_folders.push_back("/" + name);
  }
  env.uid = static_cast<unsigned>(::getuid());
  return env;
}

// Reads mounts, user folders and links afresh, so a volume mounted a moment ago counts. That costs
// disk access on each call; check_path_in_mode takes the rules as an argument so that one set can
// serve many paths.
ProtectedLocations protected_location_rules() {
  RuleFolders folders = linux_rule_folders(current_linux_environment());
  return {prepare_rule_paths(folders.allowed_roots),
          prepare_rule_paths(folders.system_folders),
          prepare_rule_paths(folders.protected_roots),
          prepare_rule_paths(folders.startup_and_credentials),
          prepare_rule_paths(folders.read_refused),
          kNativePathStyle,
          prepare_rule_paths(folders.user_volumes)};
}

// ---- the check ----------------------------------------------------------------------------------

std::expected<void, string> check_protected_location(const ProtectedLocations& rules,
                                                     string_view path_text, ProtectionMode mode) {
  // Judges the text alone, so links must have been resolved by the caller. The order of the tests
  // decides which message is given when several rules apply.
  const PathStyle style = rules.style;
  const string key = path_compare_key(path_text, style);
  if (!within_any(key, rules.allowed_roots, style)) return refuse(path_messages::kOutside);
  if (within_system_folder(rules, key)) return refuse(path_messages::kSystemFolder);
  // Opening stops here: startup and credential items and protected roots do not hinder it.
  if (mode == ProtectionMode::Open) return {};
  if (within_any(key, rules.startup_and_credentials, style))
    return refuse(path_messages::kStartupOrCredentials);
  if (mode == ProtectionMode::Modify) {
    // Only the root itself matches here; an item below it, such as a file in the home folder, goes
    // on.
    if (std::find(rules.protected_roots.begin(), rules.protected_roots.end(), key) !=
        rules.protected_roots.end())
      return refuse(path_messages::kProtectedRoot);
    // Modifying a folder carries its contents along, so ~/.config is refused because
    // ~/.config/autostart lies in it.
    if (holds_any(key, rules.system_folders, style) ||
        holds_any(key, rules.startup_and_credentials, style) ||
        holds_any(key, rules.protected_roots, style))
      return refuse(path_messages::kProtectedRoot);
  }
  return {};
}

std::expected<void, string> check_new_item_location(const ProtectedLocations& rules,
                                                    string_view path_text) {
  // Looks downwards instead of upwards: whoever creates a missing ~/.config also settles what
  // ~/.config/autostart will be, although ~/.config is itself not in the list.
  const string key = path_compare_key(path_text, rules.style);
  if (holds_any(key, rules.startup_and_credentials, rules.style))
    return refuse(path_messages::kStartupOrCredentials);
  if (holds_any(key, rules.system_folders, rules.style))
    return refuse(path_messages::kSystemFolder);
  return {};
}

std::expected<void, string> check_readable_location(const ProtectedLocations& rules,
                                                    string_view path_text) {
  const string key = path_compare_key(path_text, rules.style);
  if (within_any(key, rules.read_refused, rules.style))
    return refuse(path_messages::kStartupOrCredentials);
  return {};
}

// ---- on the machine -----------------------------------------------------------------------------

fs::path resolve_for_protection_check(const fs::path& path) {
  // Resolves links in the parent but keeps the final name, so a link is judged by where it lies
  // and not by where it leads. Cleaning comes first because split_final cannot handle a trailing
  // slash.
  const fs::path clean(posix_key(path.native()));
  auto [parent, name] = split_final(clean);
  if (!name) return canonical_or_self(clean);
  std::vector<string> missing;
  std::optional<fs::path> current = parent;
  // Climbs to the nearest ancestor that exists, since canonical fails on missing paths. For
  // /home/u/new/a/b with only /home/u present, "a" and "new" are put aside; if /home is a link to
  // /data/home, the result is /data/home/u/new/a/b.
  while (current && !current->empty() && !exists_following_links(*current)) {
    auto [up, current_name] = split_final(*current);
    // "/" is its own parent, so without this stop the loop would never end when even "/" cannot be
    // examined.
    if (!current_name) {
      current.reset();
      break;
    }
    missing.push_back(*current_name);
    current = up;
  }
  fs::path out = current && !current->empty() ? canonical_or_self(*current) : fs::path();
  // The names were gathered from the deepest upwards and go back on in reverse.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
  out /= *name;
  return out;
}

// Checks the form only; the path comes back as given, with no link resolved.
std::expected<fs::path, string> validate_path_text(string_view text) {
  if (auto checked = check_path_text(text, kNativePathStyle); !checked)
    return std::unexpected(checked.error());
  return fs::path(string(text));
}

namespace {

// Where a chain of links at the final component leads, as a protection form; none when the path
// is not a link.
std::optional<fs::path> link_destination(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error))) return std::nullopt;
  fs::path current = path;
  // The kernel gives up after 40 links; so does this walk.
  for (int hop = 0; hop < 40; ++hop) {
    // Also ends the walk at a target that does not exist, so a link to nothing still yields the
    // place where a write would create the file.
    if (!fs::is_symlink(fs::symlink_status(current, error))) break;
    fs::path target = fs::read_symlink(current, error);
    if (error) break;
    // A relative target counts from the link's own folder: /home/u/l leading to ../x becomes
    // /home/u/../x, whose ".." weakly_canonical takes out below.
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  fs::path resolved = fs::weakly_canonical(current, error);
  return resolve_for_protection_check(error ? current : resolved);
}

string protection_text(const fs::path& path) {
  return to_display_text(resolve_for_protection_check(path).native());
}

}  // namespace

std::expected<void, string> check_path_in_mode(const ProtectedLocations& rules,
                                               const fs::path& path, ProtectionMode mode) {
  const string text = protection_text(path);
  if (auto checked = check_protected_location(rules, text, mode); !checked) return checked;
  if (mode == ProtectionMode::Write) {
    // Only what is created is judged on what it would hold: an existing folder stays a place to
    // write into, the home folder included.
    if (struct stat buffer{}; ::lstat(path.c_str(), &buffer) != 0) {
      if (auto checked = check_new_item_location(rules, text); !checked) return checked;
    }
    // Writing through a link lands at its destination, so that must pass the same test. In other
    // modes only the place of the link itself is judged.
    if (auto destination = link_destination(path)) {
      return check_protected_location(rules, to_display_text(destination->native()), mode);
    }
  }
  return {};
}

std::expected<fs::path, string> validate_write_target(string_view text) {
  auto path = validate_path_text(text);
  if (!path) return path;
  if (auto checked = check_path_in_mode(protected_location_rules(), *path, ProtectionMode::Write);
      !checked)
    return std::unexpected(checked.error());
  return path;
}

std::expected<fs::path, string> validate_existing_item(string_view text) {
  // Returns the path as written, so a caller acts on the link itself if the item is one; the
  // resolved form serves the check alone.
  auto path = validate_path_text(text);
  if (!path) return path;
  if (auto checked = check_path_in_mode(protected_location_rules(), *path, ProtectionMode::Modify);
      !checked)
    return std::unexpected(checked.error());
  return path;
}

std::expected<fs::path, string> validate_readable_path(string_view text) {
  auto path = validate_path_text(text);
  if (!path) return path;
  // One set of rules serves both tests below. Only the read_refused list is consulted for reading,
  // not the allowed roots or system folders.
  const ProtectedLocations rules = protected_location_rules();
  if (auto checked = check_readable_location(rules, protection_text(*path)); !checked)
    return std::unexpected(checked.error());
  // Reading follows links, so where they lead is judged too.
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(*path, error);
  if (!error) {
    // If /home/u/notes is a link to /home/u/.ssh, the first test sees only /home/u/notes, and this
    // one refuses it.
    if (auto checked = check_readable_location(rules, to_display_text(resolved.native())); !checked)
      return std::unexpected(checked.error());
  }
  return path;
}

bool is_symbolic_link(const fs::path& path) {
  struct stat buffer {};
  // lstat looks at the item itself; a path that cannot be examined counts as no link.
  return ::lstat(path.c_str(), &buffer) == 0 && S_ISLNK(buffer.st_mode);
}

void record_app_owned_folders(std::vector<fs::path> folders) {
  std::lock_guard lock(app_folders_mutex());
  // The first call wins and later lists are dropped, so the rules cannot change once the folders
  // are set.
  if (!app_folders_slot()) app_folders_slot() = std::move(folders);
}

std::vector<fs::path> app_owned_folders() {
  std::lock_guard lock(app_folders_mutex());
  // Hands out a copy made under the lock, so callers can go through it without holding the mutex.
  return app_folders_slot().value_or(std::vector<fs::path>{});
}

}  // namespace diver::files
