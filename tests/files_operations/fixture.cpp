/*
 * Turns trees into maps of short strings so that two states compare with ==, finds a second volume
 * by device number, and keeps a trash made of numbered entries in one folder. snapshot() is the
 * base for the trash too: received() runs it over the entries from 0 up to next_, the counter that
 * move_to_trash advances. The refusal text, the handed list and that counter are used under one
 * mutex.
 */
#include "fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace diver::testing {
namespace {

namespace fs = std::filesystem;

std::uint64_t device_of(const fs::path& path) {
  struct stat buffer {};
  // 0 means the path could not be examined; other_volume() then reports no second volume.
  if (::stat(path.c_str(), &buffer) != 0) return 0;
  return buffer.st_dev;
}

// FNV-1a over the bytes, with the size: short enough to print a tree on a failure.
std::string content_hash(const std::string& content) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : content) hash = (hash ^ c) * 0x100000001b3ull;
  char text[40];
  std::snprintf(text, sizeof text, "%zu/%016llx", content.size(),
                static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

std::optional<fs::path> other_volume() {
  const fs::path shm = "/dev/shm";
  if (::access(shm.c_str(), W_OK) != 0) return std::nullopt;
  if (device_of(shm) == 0 || device_of(shm) == device_of(test_home())) return std::nullopt;
  return shm;
}

fs::path scratch_volume() { return other_volume().value_or(test_home()); }

Snapshot snapshot(const fs::path& root) {
  Snapshot items;
  std::error_code error;
  // symlink_status does not follow links, so a dangling link at the root is recorded as "l:" and
  // not taken for missing.
  if (!fs::exists(fs::symlink_status(root, error))) return items;
  const auto describe = [](const fs::path& path) -> std::string {
    auto status = fs::symlink_status(path);
    if (fs::is_symlink(status)) return "l:" + fs::read_symlink(path).string();
    if (fs::is_directory(status)) return "d";
    if (!fs::is_regular_file(status)) return "o";  // never opened: a FIFO would block
    return "f" + std::to_string(static_cast<int>(status.permissions()) & 07777) + ":" +
           content_hash(read_file(path));
  };
  items["."] = describe(root);
  if (!fs::is_directory(fs::symlink_status(root))) return items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Keys are relative to the root, so the same tree at two places gives equal maps. The iterator
    // does not descend into linked folders.
    items[it->path().lexically_relative(root).string()] = describe(it->path());
  }
  return items;
}

std::vector<fs::path> staging_items(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().starts_with(".filesSystem-part-"))
      found.push_back(it->path());
  }
  return found;
}

void make_sample_tree(const fs::path& root) {
  fs::create_directories(root / "inner");
  write_file(root / "one.txt", "1");
  write_file(root / "two.bin", std::string(3000, 'b'));
  write_file(root / "inner/three.txt", "333");
  fs::create_symlink("../one.txt", root / "inner/link");
}

FolderTrash::FolderTrash(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
}

std::vector<platform::TrashOutcome> FolderTrash::move_to_trash(std::span<const fs::path> items) {
  std::lock_guard lock(mutex_);
  std::vector<platform::TrashOutcome> outcomes;
  for (const auto& item : items) {
    handed_.push_back(item);
    platform::TrashOutcome outcome{item, {}};
    if (refusal_) {
      outcome.moved = std::unexpected(*refusal_);
    } else {
      // The number is used up even if the move then fails, which leaves an empty or partial
      // snapshot at that place in received().
      const fs::path into = folder_ / std::to_string(next_++);
      std::error_code error;
      fs::rename(item, into, error);
      // Any rename error leads to the copy, not just a crossed volume. The item is removed only
      // after a copy without error, and links are copied as links.
      if (error) {
        fs::copy(item, into, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (!error) fs::remove_all(item, error);
      }
      if (error) outcome.moved = std::unexpected(error.message());
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

void FolderTrash::refuse(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(text);
}

std::vector<Snapshot> FolderTrash::received() const {
  std::lock_guard lock(mutex_);
  std::vector<Snapshot> all;
  // Taken at the time of this call, so later changes inside the trash folder would show.
  for (int i = 0; i < next_; ++i) all.push_back(snapshot(folder_ / std::to_string(i)));
  return all;
}

std::vector<fs::path> FolderTrash::handed() const {
  std::lock_guard lock(mutex_);
  return handed_;
}

}  // namespace diver::testing
