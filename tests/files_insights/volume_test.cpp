// Which volume holds a path, as the disk list gives the volumes.
#include "files/insights/volume.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "insights_app.h"

namespace diver::files::insights {
namespace {

TEST(VolumeSpace, TheDeepestLeadingMountPointWinsTheLaterOfEquals) {
  // The list holds /mnt/media twice, with and without a trailing slash, to make a tie in depth. It
  // also has a blank name and a name with blanks around it, which is answered trimmed as "Backup".
  const std::vector<DiskEntry> disks = {
      {"/dev/sda1", "/", 100, 10},      {"/dev/sdb1", "/mnt/media", 200, 20},
      {"  ", "/data", 300, 30},         {"/dev/sdc1", "/mnt/media/", 400, 40},
      {" Backup ", "/backup", 500, 50},
  };
  // In "/backup//x/./y" the doubled slash and the dot do not disturb the match. Without a path the
  // root volume is the answer.
  struct Case {
    std::optional<std::string> path;
    std::string name, mount_point;
  } cases[] = {
      {"/mnt/media/film.mkv", "/dev/sdc1", "/mnt/media/"},  // equally deep: the later
      {"/mnt/mediathek/x", "/dev/sda1", "/"},               // components, not text
      {"/data", "/data", "/data"},                          // blank name: the mount point
      {"/backup//x/./y", "Backup", "/backup"},
      {"/home/user", "/dev/sda1", "/"},
      {std::nullopt, "/dev/sda1", "/"},
  };
  for (const auto& c : cases) {
    auto volume =
        pick_volume(disks, c.path ? std::optional<std::filesystem::path>(*c.path) : std::nullopt);
    ASSERT_TRUE(volume) << c.path.value_or("(none)");
    EXPECT_EQ(volume->name, c.name) << c.path.value_or("(none)");
    EXPECT_EQ(volume->mount_point, c.mount_point) << c.path.value_or("(none)");
  }
}

TEST(VolumeSpace, WithoutARootVolumeTheFirstAndWithoutVolumesNone) {
  EXPECT_FALSE(pick_volume({}, std::filesystem::path("/x")));
  const std::vector<DiskEntry> disks = {{"a", "/srv/a", 1, 1}, {"b", "/srv/b", 2, 2}};
  // Neither mount point leads to /home/x and there is no "/" to fall back on, so the first entry
  // is taken.
  EXPECT_EQ(pick_volume(disks, std::filesystem::path("/home/x"))->name, "a");
  // A missing volume is written as null and not as an empty object.
  EXPECT_EQ(volume_value(std::nullopt).dump(), "null");
  EXPECT_EQ(volume_value(Volume{"n", "/m", 5, 3}).dump(),
            R"({"name":"n","mount_point":"/m","total_bytes":5,"available_bytes":3})");
}

TEST(VolumeSpace, TheCommandAnswersTheVolumeOfTheHomeFolder) {
  // This reads the real disks of the machine, so the numbers can only be checked for plausibility:
  // a total above zero and no more available than the total.
  testing::FakeApp fake;
  EXPECT_EQ(call(fake, "main", "get_volume_space"), "not available in window main");
  auto reply = call(fake, "files", "get_volume_space");
  ASSERT_EQ(reply.rfind("resolved ", 0), 0u) << reply;
  auto json = nlohmann::json::parse(reply.substr(9));
  // Null is a valid answer on a machine without a suitable drive, so the test is skipped there
  // instead of failing.
  if (json.is_null()) GTEST_SKIP() << "no local drive on this machine";
  EXPECT_GT(json["total_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_LE(json["available_bytes"].get<std::uint64_t>(), json["total_bytes"].get<std::uint64_t>());
}

}  // namespace
}  // namespace diver::files::insights
