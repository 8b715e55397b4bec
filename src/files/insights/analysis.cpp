/*
 * Finds duplicate files and measures storage use under one folder, then turns both results into
 * JSON. Each analysis gives walk_tree a callback that tallies items in local containers and stops
 * the walk at the item limit; grouping, ranking and sorting begin once the walk has returned. The
 * duplicate search narrows by size first, so that only files sharing a size are hashed, while the
 * storage analysis works from sizes and paths without opening a file. State lives in locals of
 * each call, and the hashing threads are joined before their digests are used.
 */
#include "files/insights/analysis.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <thread>
#include <unordered_map>

#include "files/common/text.h"
#include "files/path_safety.h"
#include "files/previews/file_source.h"

namespace diver::files::insights {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHashChunk = 65536;
constexpr unsigned kMaxHashThreads = 8;

// Compares b with the room left above a, because a + b itself would wrap before it could be
// tested.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The division asks whether the product fits without computing it, and the test for zero keeps it
// from dividing by zero.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

using Digest = std::array<std::uint8_t, 32>;

// The SHA-256 of the whole file, read in chunks through one buffer; none when it cannot be
// opened as a regular file or a read fails. Opened without blocking and checked after the open,
// so that an entry that became a FIFO or a device since the walk is never read. The digest is
// libcrypto's, which uses the processor's SHA instructions where there are any.
std::optional<Digest> hash_file(const std::string& path, std::vector<std::uint8_t>& buffer,
                                EVP_MD_CTX* context) {
  // O_NOFOLLOW makes the open fail when the last component has become a symbolic link. The later
  // checks use the descriptor, not the path, so they describe the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Initialising again on each call lets one context serve many files in turn; a failure here
  // skips the read loop and still reaches the close.
  bool failed = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1;
  while (!failed) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      // A signal that interrupts the read before it delivers data is no failure, so the same read
      // is tried again.
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    failed = EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got)) != 1;
  }
  ::close(fd);
  Digest out{};
  unsigned int length = 0;
  if (failed || EVP_DigestFinal_ex(context, out.data(), &length) != 1 || length != out.size())
    return std::nullopt;
  return out;
}

// Digests of `paths`, index for index, over a few threads; the answer is the same whatever the
// number of threads.
std::vector<std::optional<Digest>> hash_files(const std::vector<const std::string*>& paths) {
  // All slots exist, empty, before a thread starts. Each worker then writes only the slots whose
  // index it drew, so the vector never reallocates and needs no lock.
  std::vector<std::optional<Digest>> digests(paths.size());
  if (paths.empty()) return digests;
  // No more threads than files and at most eight: 3 files on 16 cores give 3 threads, 1000 files
  // give 8. hardware_concurrency() may answer 0 when the number is unknown, which counts as 1.
  const unsigned threads = std::clamp<unsigned>(
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), paths.size()), 1,
      kMaxHashThreads);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::vector<std::uint8_t> buffer(kHashChunk);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // The atomic increment hands each index to exactly one worker, so a thread held up by a large
    // file does not delay the rest. Without a context the digest stays empty, and the caller
    // counts that file as skipped.
    for (std::size_t i = next++; i < paths.size(); i = next++)
      digests[i] = context ? hash_file(*paths[i], buffer, context.get()) : std::nullopt;
  };
  {
    // The calling thread is one of the workers, hence the loop from 1. Leaving this block joins
    // the others, so every digest is written before the return.
    std::vector<std::jthread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
  }
  return digests;
}

// SHA-256 output is already evenly spread, so its first bytes serve as the hash value. Equality in
// the map still compares all 32 bytes.
struct DigestHash {
  std::size_t operator()(const Digest& digest) const {
    std::size_t value = 0;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Paths ordered component by component (each component by its bytes).
bool path_less(const std::string& a, const std::string& b) {
  // Differs from comparing the whole strings: "a/b" comes before "a-b/c" here because "a" sorts
  // before "a-b", although the byte '-' is lower than '/'.
  return fs::path(a).compare(fs::path(b)) < 0;
}

struct Sized {
  std::uint64_t size;
  std::string path;
};
// Reversed for std::priority_queue, which keeps its greatest element on top: with this order the
// top is the smallest file and, among equal sizes, the one whose path comes first.
struct SizedGreater {
  bool operator()(const Sized& a, const Sized& b) const {
    if (a.size != b.size) return a.size > b.size;
    return path_less(b.path, a.path);
  }
};

}  // namespace

// The text is validated before the file system is touched. stat follows links, so a link to a
// folder is accepted, and the canonical form then names the real folder.
std::expected<fs::path, std::string> check_analysis_root(std::string_view root) {
  auto path = validate_path_text(root);
  if (!path) return std::unexpected(path.error());
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return std::unexpected(std::string(kChooseFolder));
  std::error_code error;
  auto canonical = fs::canonical(*path, error);
  if (error) return std::unexpected(previews::os_error_text(error.value()));
  return canonical;
}

nlohmann::ordered_json to_json(const DuplicatesResult& result) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const auto& group : result.groups)
    groups.push_back(nlohmann::ordered_json{{"bytes_per_file", group.bytes_per_file},
                                            {"reclaimable_bytes", group.reclaimable_bytes},
                                            {"paths", group.paths}});
  return nlohmann::ordered_json{{"root", result.root},
                                {"checked_files", result.checked_files},
                                {"skipped", result.skipped},
                                {"truncated", result.truncated},
                                {"groups", groups}};
}

DuplicatesResult find_duplicates_blocking(const fs::path& root, std::uint64_t item_limit) {
  DuplicatesResult result;
  result.root = to_display_text(root.native());
  std::uint64_t items = 0;
  // Ordered by size, so that groups of equal saving come in one order on every run.
  std::map<std::uint64_t, std::vector<std::string>> by_size;
  walk_tree(root, VolumeBoundary::Cross, [&](const WalkItem& item) {
    // Tested before counting, so a tree of exactly item_limit items is complete and only one more
    // item marks it truncated. Folders, links and failed entries use up the limit too.
    if (items == item_limit) {
      result.truncated = true;
      return WalkStep::Stop;
    }
    ++items;
    switch (item.kind) {
      case WalkKind::Error:
      case WalkKind::NoMetadata:
        ++result.skipped;
        break;
      case WalkKind::Folder:
      case WalkKind::Link:
      case WalkKind::Special:
        break;
      case WalkKind::File:
        ++result.checked_files;
        // Empty files count as checked but are never grouped, since removing copies of them would
        // free no bytes.
        if (item.size != 0) by_size[item.size].push_back(*item.path);
        break;
    }
    return WalkStep::Continue;
  });

  // These pointers refer to strings inside by_size, which must therefore stay unchanged until
  // hashing is done. A size that occurs once cannot have a duplicate and is never read.
  std::vector<const std::string*> candidates;
  for (const auto& [size, paths] : by_size)
    if (paths.size() >= 2)
      for (const auto& path : paths) candidates.push_back(&path);
  const auto digests = hash_files(candidates);

  std::size_t at = 0;
  for (const auto& [size, paths] : by_size) {
    // `at` runs through the digests in the order the candidates were collected, so this must skip
    // exactly the sizes skipped there; otherwise digests would be matched to the wrong paths.
    if (paths.size() < 2) continue;
    std::unordered_map<Digest, std::vector<std::string>, DigestHash> by_digest;
    std::vector<const Digest*> formed;  // digests in the order they were first met
    for (std::size_t i = 0; i < paths.size(); ++i, ++at) {
      if (!digests[at]) {
        ++result.skipped;
        continue;
      }
      auto [slot, fresh] = by_digest.try_emplace(*digests[at]);
      // The address of a key in an unordered_map survives rehashing, so it can be kept while more
      // digests are inserted.
      if (fresh) formed.push_back(&slot->first);
      slot->second.push_back(to_display_text(paths[i]));
    }
    for (const Digest* digest : formed) {
      auto& same = by_digest[*digest];
      if (same.size() < 2) continue;
      std::sort(same.begin(), same.end());
      // One copy is kept, so three files of 1000 bytes make 2000 reclaimable. Braced initialisers
      // are evaluated left to right, so the size is read before the vector is moved away.
      result.groups.push_back(
          DuplicateGroup{size, saturating_mul(size, same.size() - 1), std::move(same)});
    }
  }
  // Stability keeps equal savings in ascending file size: three files of 100 bytes and two of 200
  // both free 200, and the group of 100 comes first.
  std::stable_sort(result.groups.begin(), result.groups.end(),
                   [](const DuplicateGroup& a, const DuplicateGroup& b) {
                     return a.reclaimable_bytes > b.reclaimable_bytes;
                   });
  return result;
}

// "archive.tar.GZ" gives "gz", while ".bashrc", "notes." and an extension that is not valid UTF-8
// give "(none)". Only ASCII letters are lowered, so the bytes of other characters stay intact.
std::string extension_key(std::string_view path) {
  const std::string_view name = file_name(path);
  static constexpr std::string_view kNone = "(none)";
  if (name.empty() || name == ".." || name == ".") return std::string(kNone);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(kNone);
  const std::string_view after = name.substr(dot + 1);
  if (after.empty() || !is_valid_utf8(after)) return std::string(kNone);
  std::string key(after);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// A tile that stands for several files has no path and is written with null there.
nlohmann::ordered_json to_json(const StorageAnalysis& analysis) {
  nlohmann::ordered_json buckets = nlohmann::ordered_json::array();
  for (const auto& bucket : analysis.buckets)
    buckets.push_back(nlohmann::ordered_json{{"path", bucket.path},
                                             {"name", bucket.name},
                                             {"bytes", bucket.bytes},
                                             {"file_count", bucket.file_count},
                                             {"is_directory", bucket.is_directory}});
  nlohmann::ordered_json tiles = nlohmann::ordered_json::array();
  for (const auto& tile : analysis.tiles)
    tiles.push_back(nlohmann::ordered_json{
        {"path", tile.path ? nlohmann::ordered_json(*tile.path) : nlohmann::ordered_json(nullptr)},
        {"name", tile.name},
        {"bytes", tile.bytes},
        {"file_count", tile.file_count},
        {"extension", tile.extension}});
  return nlohmann::ordered_json{{"root", analysis.root},
                                {"total_bytes", analysis.total_bytes},
                                {"file_count", analysis.file_count},
                                {"skipped", analysis.skipped},
                                {"truncated", analysis.truncated},
                                {"buckets", buckets},
                                {"tiles", tiles}};
}

StorageAnalysis analyze_storage_blocking(const fs::path& root, VolumeBoundary boundary,
                                         std::uint64_t item_limit) {
  StorageAnalysis analysis;
  analysis.root = to_display_text(root.native());
  std::string prefix = root.native();
  // The prefix ends in exactly one added slash, and a root of "/" is not doubled, so cutting
  // prefix.size() bytes from a path leaves the part relative to the root.
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');

  struct Tally {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
  };
  std::unordered_map<std::string, Tally> buckets;     // by the child's name
  std::unordered_map<std::string, Tally> extensions;  // by extension key
  std::priority_queue<Sized, std::vector<Sized>, SizedGreater> largest;
  std::uint64_t items = 0;

  walk_tree(root, boundary, [&](const WalkItem& item) {
    if (items == item_limit) {
      analysis.truncated = true;
      return WalkStep::Stop;
    }
    ++items;
    const std::string& path = *item.path;
    switch (item.kind) {
      // Links count as skipped here, unlike in the duplicate search, while special files are
      // passed over without being counted.
      case WalkKind::Error:
      case WalkKind::Link:
      case WalkKind::NoMetadata:
        ++analysis.skipped;
        return WalkStep::Continue;
      case WalkKind::Special:
        return WalkStep::Continue;
      case WalkKind::Folder:
        // Gives a direct child folder its bucket even if no file is ever found in it; try_emplace
        // leaves a tally that already exists untouched.
        if (item.depth == 1) buckets.try_emplace(path.substr(prefix.size()));
        return WalkStep::Continue;
      case WalkKind::File:
        break;
    }
    analysis.total_bytes = saturating_add(analysis.total_bytes, item.size);
    ++analysis.file_count;
    Tally& extension = extensions[extension_key(path)];
    extension.bytes = saturating_add(extension.bytes, item.size);
    ++extension.files;
    if (item.size != 0) {
      // The heap never exceeds kLargestFileTiles entries. Once full, a file must be strictly
      // larger than the smallest one kept to take its place.
      if (largest.size() < kLargestFileTiles) {
        largest.push(Sized{item.size, path});
      } else if (item.size > largest.top().size) {
        largest.pop();
        largest.push(Sized{item.size, path});
      }
    }
    const std::string_view relative = std::string_view(path).substr(prefix.size());
    // Under "/data", the file "/data/photos/a.jpg" goes to bucket "photos". A file directly in the
    // root has no further slash, so find gives npos and the whole name becomes its own bucket.
    Tally& bucket = buckets[std::string(relative.substr(0, relative.find('/')))];
    bucket.bytes = saturating_add(bucket.bytes, item.size);
    ++bucket.files;
    return WalkStep::Continue;
  });

  for (const auto& [name, tally] : buckets) {
    const std::string path = prefix + name;
    struct stat info {};
    // Asked again after the walk, so an entry that has vanished since is reported as not being a
    // folder.
    const bool folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    analysis.buckets.push_back(StorageBucket{to_display_text(path), to_display_text(name),
                                             tally.bytes, tally.files, folder});
  }
  // The hash map yields its entries in no fixed order, so equal byte totals are settled by name.
  std::stable_sort(analysis.buckets.begin(), analysis.buckets.end(),
                   [](const StorageBucket& a, const StorageBucket& b) {
                     if (a.bytes != b.bytes) return a.bytes > b.bytes;
                     return a.name < b.name;
                   });

  std::vector<Sized> files;
  files.reserve(largest.size());
  while (!largest.empty()) {
    files.push_back(largest.top());
    largest.pop();
  }
  for (const auto& file : files) {
    const std::string key = extension_key(file.path);
    // A file with its own tile is taken out of its extension's remainder, so that it is not shown
    // twice: 5000 bytes in 10 files less a 3000-byte tile leave 2000 in 9. The guards stop the
    // subtraction from wrapping, which a saturated total could otherwise cause.
    Tally& rest = extensions[key];
    rest.bytes = rest.bytes > file.size ? rest.bytes - file.size : 0;
    rest.files = rest.files > 0 ? rest.files - 1 : 0;
    analysis.tiles.push_back(StorageTile{to_display_text(file.path),
                                         to_display_text(file_name(file.path)), file.size, 1, key});
  }

  std::vector<std::pair<std::string, Tally>> remaining;
  // Drops extensions whose bytes are all in tiles of their own, and those with only empty files.
  for (const auto& [key, tally] : extensions)
    if (tally.bytes > 0) remaining.emplace_back(key, tally);
  // Equal remainders come by key, so that one tree gives one reply.
  std::sort(remaining.begin(), remaining.end(), [](const auto& a, const auto& b) {
    if (a.second.bytes != b.second.bytes) return a.second.bytes > b.second.bytes;
    return a.first < b.first;
  });
  Tally other;
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    const auto& [key, tally] = remaining[i];
    // The largest remainders get a tile each and the others are summed into one: with 70 remaining
    // extensions, 64 have their own and 6 share the last.
    if (i < kExtensionTiles) {
      analysis.tiles.push_back(
          StorageTile{std::nullopt, "Other ." + key + " files", tally.bytes, tally.files, key});
    } else {
      other.bytes = saturating_add(other.bytes, tally.bytes);
      other.files += tally.files;
    }
  }
  if (other.bytes != 0)
    analysis.tiles.push_back(
        StorageTile{std::nullopt, "Other file types", other.bytes, other.files, "other"});
  // Ranks single files and combined tiles together; on equal bytes, file tiles stay ahead of the
  // combined ones.
  std::stable_sort(analysis.tiles.begin(), analysis.tiles.end(),
                   [](const StorageTile& a, const StorageTile& b) { return a.bytes > b.bytes; });
  return analysis;
}

}  // namespace diver::files::insights
