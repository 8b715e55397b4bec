// The mounted file systems as the kernel lists them in /proc/self/mountinfo, and the drives the
// file manager shows: the mount points of local disks and removable media.
//
// Left out, as the design leaves out network drives, optical drives and RAM disks: the kernel's
// pseudo file systems (proc, sysfs, cgroup, …), RAM file systems (tmpfs, ramfs), network file
// systems (NFS, SMB, sshfs, …), read-only images (squashfs, ISO 9660, UDF), container layers
// (an overlay anywhere but at "/", where it is the root of a container), and mount points inside
// the system's own trees (/boot, /dev, /proc, /sys, /run, /snap) except the removable media
// below /run/media. A mount point mounted over more than once is listed once; a bind mount at a
// mount point of its own is listed there too.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace diver::platform {

inline constexpr std::string_view kMountInfoPath = "/proc/self/mountinfo";

struct MountEntry {
  std::string device;  // major:minor
  std::string root;    // the mounted part of the file system ("/" for all of it)
  std::string mount_point;
  std::string fs_type;
  std::string source;
};

// The octal escapes of a mountinfo field ("\040" for a space) decoded.
std::string decode_mount_field(std::string_view field);

// One entry per well-formed line, in the kernel's order. Pure.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The entries of the file; empty when it cannot be read.
std::vector<MountEntry> read_mountinfo(const std::filesystem::path& mountinfo = kMountInfoPath);

// Whether a mount point lies below /run/media, where removable media of the user's are mounted
// (/run/media/<user>/<label>): such a volume is the user's although /run is the system's. The
// drive list and the path rules both go by it. Pure.
bool is_removable_media_mount(std::string_view mount_point);

// Whether the entry is a drive the user works on (see above). Pure.
bool is_local_drive(const MountEntry& entry);

// Whether a mount point answers a volume query (statvfs on this machine).
using VolumeProbe = std::function<bool(const std::string& mount_point)>;
bool volume_answers(const std::string& mount_point);

// The mount points of the local drives, in the kernel's order, each once, as far as `probe`
// answers for them; empty when the list cannot be read.
std::vector<std::string> list_drives(const std::filesystem::path& mountinfo = kMountInfoPath,
                                     const VolumeProbe& probe = volume_answers);

}  // namespace diver::platform
