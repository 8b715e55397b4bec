// The walk of the insights: folders are listed ahead on helper threads, yet the items come in
// exactly the order of a plain depth-first walk over the system's listings, each once, with
// their depth, and a stop ends the calls at once.
#include "files/insights/tree_walk.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace diver::files::insights {
namespace {

namespace fs = std::filesystem;

// An owned copy of one item. The walk hands out its path through a pointer, so the text is copied
// during the callback.
struct Seen {
  WalkKind kind;
  std::string path;
  std::size_t depth;
  std::uint64_t size;
  bool operator==(const Seen&) const = default;
};

// One thread, one folder at a time, in readdir's order.
void reference_walk(const std::string& folder, std::size_t depth, std::vector<Seen>& out) {
  DIR* dir = ::opendir(folder.c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // The names are collected and the folder closed before going deeper, so this walk holds one
  // folder open at a time however deep the tree is.
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    struct stat info {};
    // lstat describes a link itself instead of following it. The "back" links lead to a0, and
    // a0/back even to its own parent, so following them would never end.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    if (S_ISLNK(info.st_mode)) {
      out.push_back({WalkKind::Link, path, depth, 0});
    } else if (S_ISDIR(info.st_mode)) {
      out.push_back({WalkKind::Folder, path, depth, 0});
      // A folder comes before its contents, and these are one level deeper.
      reference_walk(path, depth + 1, out);
    } else if (S_ISREG(info.st_mode)) {
      out.push_back({WalkKind::File, path, depth, static_cast<std::uint64_t>(info.st_size)});
    } else {
      out.push_back({WalkKind::Special, path, depth, 0});
    }
  }
}

TEST(TreeWalk, ComesInTheOrderOfAPlainDepthFirstWalk) {
  testing::TempDir dir;
  const fs::path root = dir / "root";
  // Runs across all files, so their sizes cycle from 0 to 96 bytes and a size reported for the
  // wrong file is likely to show.
  int n = 0;
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 6; ++b) {
      const fs::path folder = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
      fs::create_directories(folder / "empty");
      for (int f = 0; f < 5; ++f)
        std::ofstream(folder / ("f" + std::to_string(f))) << std::string(n++ % 97, 'x');
    }
    fs::create_symlink(root / "a0", root / ("a" + std::to_string(a)) / "back");
  }
  ASSERT_EQ(::mkfifo((root / "a3/pipe").c_str(), 0600), 0);
  std::vector<Seen> expected;
  reference_walk(root.string(), 1, expected);
  // The tree has 12 * 6 * 7 = 504 items from the b folders down, plus 12 a folders, 12 links and
  // the pipe, 529 in all. The stop position 250 below relies on there being enough.
  ASSERT_GT(expected.size(), 500u);

  // Thread timing differs from run to run, so the same order is asked for several times.
  for (int run = 0; run < 3; ++run) {
    std::vector<Seen> seen;
    walk_tree(root, VolumeBoundary::Cross, [&](const WalkItem& item) {
      seen.push_back({item.kind, *item.path, item.depth, item.size});
      return WalkStep::Continue;
    });
    EXPECT_TRUE(seen == expected) << "run " << run << ": " << seen.size() << " items, "
                                  << expected.size() << " expected";
  }

  // A stop ends the walk with that item.
  for (std::size_t stop_at :
       {std::size_t{0}, std::size_t{1}, std::size_t{250}, expected.size() - 1}) {
    std::vector<Seen> seen;
    walk_tree(root, VolumeBoundary::Cross, [&](const WalkItem& item) {
      seen.push_back({item.kind, *item.path, item.depth, item.size});
      // `stop_at` is the index of the last item wanted: 0 stops at the first item, when one has
      // been seen. Any call after the stop would lengthen `seen` and break the comparison.
      return seen.size() == stop_at + 1 ? WalkStep::Stop : WalkStep::Continue;
    });
    EXPECT_TRUE(seen == std::vector<Seen>(expected.begin(),
                                          expected.begin() + static_cast<long>(stop_at) + 1))
        << stop_at;
  }
}

TEST(TreeWalk, AnUnreadableRootIsOneErrorItem) {
  testing::TempDir dir;
  std::vector<Seen> seen;
  walk_tree(dir / "missing", VolumeBoundary::Cross, [&](const WalkItem& item) {
    seen.push_back({item.kind, *item.path, item.depth, item.size});
    return WalkStep::Continue;
  });
  // The failure arrives as an item with the root's own path, depth 1 and size 0, and the walk then
  // returns normally.
  EXPECT_EQ(seen, (std::vector<Seen>{{WalkKind::Error, (dir / "missing").string(), 1, 0}}));
}

}  // namespace
}  // namespace diver::files::insights
