/*
 * Turns the text of a mount table into a list of mount points. The file is read whole and split
 * into entries, and each entry then passes a filter by type and place, a duplicate check and a
 * probe, in that order. Parsing and filtering work on text alone; only reading the file and the
 * default probe ask the system. No state is kept between calls, so each listing reads the table
 * afresh.
 */
#include "platform/mountinfo.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace diver::platform {
namespace {

using std::string;
using std::string_view;

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The views point into `line` and last only as long as its text. A run of blanks counts as one
// separator, so no field is empty.
std::vector<string_view> split_blanks(string_view line) {
  std::vector<string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    if (pos > start) fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

// The kernel's own, in-memory and control file systems: nothing of the user's lies on them.
constexpr auto kPseudo = std::to_array<string_view>(
    {"proc",       "sysfs",   "devtmpfs",   "devpts",    "tmpfs",   "ramfs",       "rootfs",
     "cgroup",     "cgroup2", "securityfs", "debugfs",   "tracefs", "pstore",      "bpf",
     "configfs",   "fusectl", "mqueue",     "hugetlbfs", "autofs",  "binfmt_misc", "efivarfs",
     "rpc_pipefs", "nsfs",    "selinuxfs",  "nfsd",      "zonefs"});

// Read-only images and optical media.
constexpr auto kImages = std::to_array<string_view>({"squashfs", "iso9660", "udf", "erofs"});

constexpr auto kNetwork =
    std::to_array<string_view>({"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p",
                                "ceph", "glusterfs", "lustre", "davfs", "coda"});

// FUSE file systems that reach another machine or stand for the desktop's own services.
constexpr auto kFuseNetwork =
    std::to_array<string_view>({"sshfs", "rclone", "s3fs", "curlftpfs", "glusterfs", "davfs",
                                "gvfsd-fuse", "portal", "gcsfuse"});

// The system's own trees: a mount point inside them is no drive of the user's.
constexpr auto kSystemTrees =
    std::to_array<string_view>({"/boot", "/dev", "/proc", "/sys", "/run", "/snap"});

template <std::size_t N>
bool one_of(const std::array<string_view, N>& list, string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The character after the tree's name must be a slash: "/boot/efi" lies within "/boot", "/bootleg"
// does not.
bool within(string_view path, string_view tree) {
  return path == tree ||
         (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/');
}

}  // namespace

string decode_mount_field(string_view field) {
  string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal
      // digits after it never gets here and is kept as it stands.
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits reach 511 ("\777"), more than a byte holds; such a sequence is copied
      // unchanged, character by character.
      if (value <= 0xFF) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const string_view line = text.substr(0, end);
    text = end == string_view::npos ? string_view() : text.substr(end + 1);
    // id, parent, major:minor, root, mount point, options, optional fields…, "-", type, source,
    // super options.
    const auto fields = split_blanks(line);
    // Six fixed fields and the separator make seven; the check also keeps `begin() + 6` below
    // inside the vector.
    if (fields.size() < 7) continue;
    // The number of optional fields varies, so the type is found from the separator. The search
    // starts after the fixed fields, where a root or mount point named "-" cannot be mistaken for
    // it.
    const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
    // The separator, type and source must be there, since `separator[2]` is read below; missing
    // super options are accepted.
    if (separator == fields.end() || fields.end() - separator < 3) continue;
    MountEntry entry;
    entry.device = string(fields[2]);
    entry.root = decode_mount_field(fields[3]);
    entry.mount_point = decode_mount_field(fields[4]);
    entry.fs_type = decode_mount_field(separator[1]);
    entry.source = decode_mount_field(separator[2]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool is_removable_media_mount(string_view mount_point) {
  constexpr string_view kMedia = "/run/media";
  return mount_point != kMedia && within(mount_point, kMedia);
}

bool is_local_drive(const MountEntry& entry) {
  const string_view type = entry.fs_type;
  const string_view point = entry.mount_point;
  if (point.empty() || point.front() != '/') return false;
  if (one_of(kPseudo, type) || one_of(kImages, type) || one_of(kNetwork, type)) return false;
  // "fuse.sshfs" is looked up as "sshfs". A type such as "fuseblk" has no dot and passes this
  // test.
  if (type.starts_with("fuse.") && one_of(kFuseNetwork, type.substr(5))) return false;
  // Container runtimes stack overlays below /var; an overlay as "/" is the container's own root.
  if (type == "overlay" && point != "/") return false;
  for (auto tree : kSystemTrees) {
    // "/run/media/u/STICK" lies within "/run" but is kept, while "/run/media" itself is dropped
    // with the rest of "/run".
    if (within(point, tree) && !is_removable_media_mount(point)) return false;
  }
  return true;
}

bool volume_answers(const string& mount_point) {
  struct statvfs info {};
  return ::statvfs(mount_point.c_str(), &info) == 0;
}

std::vector<MountEntry> read_mountinfo(const std::filesystem::path& mountinfo) {
  std::ifstream file(mountinfo, std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  // The temporary string outlives the call, and the entries own copies of their fields, so no view
  // into it remains.
  return parse_mountinfo(text.str());
}

std::vector<string> list_drives(const std::filesystem::path& mountinfo, const VolumeProbe& probe) {
  std::vector<string> drives;
  for (const auto& entry : read_mountinfo(mountinfo)) {
    if (!is_local_drive(entry)) continue;
    // Checked before the probe, so a mount point that has already answered is not asked again; the
    // linear search keeps the table's order.
    if (std::find(drives.begin(), drives.end(), entry.mount_point) != drives.end()) continue;
    if (!probe(entry.mount_point)) continue;
    drives.push_back(entry.mount_point);
  }
  return drives;
}

}  // namespace diver::platform
