// get_file_icons for one page of 400 paths: the first call, which makes one icon per kind, and
// then the same call answered from the cache, beside GIO's own icon lookup of the same paths
// (the content type's icon, as a GTK file list asks for it) in the same run.
//
//   bench_icons [--rounds N]
//
// The paths are files of 40 kinds in a folder of their own, plus folders, launchers and items
// below ~/.ssh, as a home folder's listing holds them.

#include "files/previews/icons.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "timing.h"

namespace fs = std::filesystem;
namespace previews = diver::files::previews;

namespace {

std::vector<std::string> make_paths(const fs::path& dir) {
  static constexpr const char* kKinds[] = {
      "txt", "pdf",  "png", "jpg", "odt", "ods", "odp", "docx", "xlsx", "pptx",
      "zip", "tar",  "gz",  "mp3", "ogg", "mp4", "mkv", "webm", "html", "css",
      "js",  "json", "xml", "c",   "cpp", "h",   "py",  "rs",   "go",   "sh",
      "md",  "csv",  "svg", "gif", "bmp", "ico", "iso", "deb",  "log",  "conf",
  };
  std::vector<std::string> paths;
  fs::create_directories(dir / "files");
  for (int i = 0; i < 360; ++i) {
    const fs::path file =
        dir / "files" / ("item-" + std::to_string(i) + "." + kKinds[i % std::size(kKinds)]);
    std::ofstream(file) << "x";
    paths.push_back(file.string());
  }
  for (int i = 0; i < 30; ++i) {
    fs::create_directories(dir / ("folder-" + std::to_string(i)));
    paths.push_back((dir / ("folder-" + std::to_string(i))).string());
  }
  const char* home = std::getenv("HOME");
  const fs::path keys = fs::path(home != nullptr ? home : "/tmp") / ".ssh";
  for (const char* name : {"config", "known_hosts", "id_ed25519.pub", "authorized_keys",
                           "notes.txt", "README", "keys.tar", "old.zip", "list.csv", "setup.sh"})
    paths.push_back((keys / name).string());
  return paths;
}

double gio_lookup(const std::vector<std::string>& paths) {
  const auto start = diver::bench::Clock::now();
  for (const std::string& path : paths) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON,
                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    if (info != nullptr) g_object_unref(info);
    g_object_unref(file);
  }
  return diver::bench::ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  char pattern[] = "/tmp/diver-bench-icons-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  const std::vector<std::string> paths = make_paths(dir);

  previews::clear_icon_cache();
  auto start = diver::bench::Clock::now();
  const auto first = previews::get_file_icons_blocking(paths);
  const double cold = diver::bench::ms_since(start);
  std::size_t with_icon = 0;
  for (const auto& icon : first) with_icon += icon.data_url ? 1 : 0;

  std::vector<double> cached, gio;
  for (int r = 0; r < rounds; ++r) {
    start = diver::bench::Clock::now();
    const auto again = previews::get_file_icons_blocking(paths);
    cached.push_back(diver::bench::ms_since(start));
    gio.push_back(gio_lookup(paths));
  }
  const auto ours = diver::bench::spread_of(cached);
  const auto theirs = diver::bench::spread_of(gio);
  std::printf("get_file_icons, %zu paths (%zu with an icon): first call %.1f ms\n", paths.size(),
              with_icon, cold);
  std::printf(
      "get_file_icons, %zu cached paths: median %.2f ms (min %.2f, max %.2f) over %d rounds; "
      "GIO's icon lookup of the same paths: median %.2f ms (min %.2f, max %.2f); ours/GIO %.2f\n",
      paths.size(), ours.median, ours.min, ours.max, rounds, theirs.median, theirs.min, theirs.max,
      ours.median / theirs.median);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
