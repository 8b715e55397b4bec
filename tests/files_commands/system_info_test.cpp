// The drives and standard folders of the navigation panel, read from a mountinfo fixture and
// the test's home folder.
#include "files/commands/system_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "platform/mountinfo.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace diver::files {
namespace {

using platform::decode_mount_field;
using platform::list_drives;
using platform::parse_mountinfo;

// A desktop machine: its root and home, the kernel's own file systems, a USB stick with a
// blank in its label, a bind mount, an overmounted folder, network shares, a snap and the
// layers of a container runtime.
constexpr const char* kMountInfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "24 22 0:22 / /sys rw,nosuid shared:2 - sysfs sysfs rw\n"
    "25 22 0:5 / /dev rw,nosuid shared:8 - devtmpfs udev rw,size=8000000k\n"
    "26 25 0:23 / /dev/shm rw shared:9 - tmpfs tmpfs rw\n"
    "27 22 0:24 / /run rw shared:10 - tmpfs tmpfs rw,size=1600000k\n"
    "28 24 0:26 / /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw\n"
    "29 22 8:1 / /boot/efi rw shared:30 - vfat /dev/sda1 rw\n"
    "30 22 8:3 / /home rw,relatime shared:31 - ext4 /dev/sda3 rw\n"
    "31 22 0:27 / /tmp rw shared:32 - tmpfs tmpfs rw\n"
    "40 22 8:17 / /media/anna/USB\\040STICK rw,nosuid shared:40 - vfat /dev/sdb1 rw\n"
    "41 27 8:33 / /run/media/anna/Backup rw,nosuid shared:41 - exfat /dev/sdc1 rw\n"
    "42 22 8:4 / /mnt/data rw shared:42 - ext4 /dev/sda4 rw\n"
    "43 22 8:4 /shared /srv/share rw shared:42 - ext4 /dev/sda4 rw\n"
    "44 42 8:5 / /mnt/data rw shared:44 - xfs /dev/sda5 rw\n"
    "45 22 0:40 / /mnt/nas rw - nfs4 nas:/export rw\n"
    "46 22 0:41 / /mnt/win rw - cifs //server/share rw\n"
    "47 30 0:42 / /home/anna/remote rw - fuse.sshfs anna@host: rw\n"
    "48 22 7:1 / /snap/core/123 ro - squashfs /dev/loop1 ro\n"
    "49 22 0:43 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw\n"
    "50 27 0:44 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "51 22 8:6 / /mnt/tab\\011and\\134slash rw - ext4 /dev/sda6 rw\n"
    "52 22 8:7 / /mnt/gone rw - ext4 /dev/sda7 rw\n"
    "53 22 8:8 / /mnt/media rw - ntfs3 /dev/sda8 rw\n"
    "not a mount line\n"
    "54 22 8:9 / /mnt/short rw - ext4\n";

TEST(MountInfo, DecodesOctalEscapes) {
  EXPECT_EQ(decode_mount_field("/media/USB\\040STICK"), "/media/USB STICK");
  EXPECT_EQ(decode_mount_field("a\\011b\\012c\\134d"), "a\tb\nc\\d");
  EXPECT_EQ(decode_mount_field("end\\04"), "end\\04");
  EXPECT_EQ(decode_mount_field("no\\9escape"), "no\\9escape");
}

TEST(MountInfo, ParsesFieldsAroundTheOptionalOnes) {
  auto entries = parse_mountinfo(kMountInfo);
  ASSERT_EQ(entries.size(), 24u);  // the two malformed lines are skipped
  EXPECT_EQ(entries[0].mount_point, "/");
  EXPECT_EQ(entries[0].fs_type, "ext4");
  EXPECT_EQ(entries[0].source, "/dev/sda2");
  EXPECT_EQ(entries[13].root, "/shared");
  EXPECT_EQ(entries[13].device, "8:4");
  EXPECT_EQ(entries[10].mount_point, "/media/anna/USB STICK");
}

TEST(MountInfo, ListsLocalDrivesOncePerMountPoint) {
  diver::testing::TempDir dir;
  diver::testing::write_file(dir / "mountinfo", kMountInfo);
  std::set<std::string> probed;
  auto drives = list_drives(dir / "mountinfo", [&](const std::string& point) {
    probed.insert(point);
    return point != "/mnt/gone";  // its volume information cannot be read
  });
  EXPECT_EQ(drives, (std::vector<std::string>{"/", "/home", "/media/anna/USB STICK",
                                              "/run/media/anna/Backup", "/mnt/data", "/srv/share",
                                              "/mnt/tab\tand\\slash", "/mnt/media"}));
  // Left-out entries are never asked about.
  EXPECT_FALSE(probed.contains("/proc"));
  EXPECT_FALSE(probed.contains("/mnt/nas"));
  EXPECT_TRUE(list_drives(dir / "missing", [](const std::string&) { return true; }).empty());
}

TEST(MountInfo, OverlayCountsOnlyAsTheRootOfAContainer) {
  platform::MountEntry root{"0:50", "/", "/", "overlay", "overlay"};
  platform::MountEntry layer{"0:51", "/", "/var/lib/containers/x/merged", "overlay", "overlay"};
  EXPECT_TRUE(platform::is_local_drive(root));
  EXPECT_FALSE(platform::is_local_drive(layer));
}

TEST(SystemInfo, DrivesThenStandardFoldersOfThisHome) {
  diver::testing::TempDir dir;
  diver::testing::write_file(dir / "mountinfo", kMountInfo);
  auto info = get_system_info(dir / "mountinfo", [](const std::string&) { return true; });
  auto json = nlohmann::ordered_json::parse(system_info_json(info));
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json.begin().key(), "drives");
  EXPECT_EQ(json["drives"].size(), 9u);
  EXPECT_EQ(json["drives"][2], "/media/anna/USB STICK");
  // The test home has Documents; its Desktop does not exist and Downloads names the home
  // folder itself, so both are missing.
  const auto home = diver::testing::test_home().string();
  EXPECT_EQ(json["shortcuts"],
            (nlohmann::ordered_json{{"Home", home}, {"Documents", home + "/Documents"}}));
}

TEST(SystemInfo, AnsweredInTheFilesWindowOnly) {
  diver::testing::FakeApp fake;
  fake.open("files", "app://localhost/files.html");
  auto reply = fake.call("files", "plugin:files|get_system_info");
  ASSERT_TRUE(reply) << reply.error();
  auto json = nlohmann::json::parse(*reply);
  EXPECT_TRUE(json["drives"].is_array());
  EXPECT_EQ(json["shortcuts"]["Home"], diver::testing::test_home().string());
}

}  // namespace
}  // namespace diver::files
