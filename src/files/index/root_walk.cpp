#include "files/index/root_walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "files/common/text.h"
#include "files/index/file_system.h"
#include "files/index/log_targets.h"
#include "logging/log.h"

namespace diver::files::index {

namespace {

// At most this many directories are listed at the same time.
constexpr unsigned kMaxListers = 8;

void traversal_error(const std::string& root, const std::string& error, WalkResult& result) {
  log::warn(kCommandsTarget, "scan could not read an entry below {}: {}", root, error);
  ++result.errors;
  result.complete = false;
}

// The name with every byte outside printable ASCII (and "\") written as \xNN, for the log.
std::string escaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || c == '\\')
      out += fmt::format("\\x{:02X}", byte);
    else
      out += c;
  }
  return out;
}

// Index rows hold UTF-8 text: a name that is not valid UTF-8 could only be stored altered, and
// then would name another file (or two entries the same one). Such entries, and everything
// below them, stay out of the index.
void left_out(std::string_view where, std::string_view name) {
  log::info(kCommandsTarget, "scan left out an entry whose name is not valid UTF-8 in {}: {}",
            escaped(where), escaped(name));
}

// Only regular files and folders count; links are skipped elsewhere, FIFOs, sockets and device
// files are never indexed. An entry whose metadata cannot be read is still recorded.
bool counts(const std::expected<FileMetadata, std::string>& metadata) {
  return !metadata || metadata->kind == FileKind::File || metadata->kind == FileKind::Directory;
}

// Unreadable metadata still gives a row, with its facts at 0.
WalkedEntry scanned(std::string_view path, std::string_view name,
                    const std::expected<FileMetadata, std::string>& metadata) {
  WalkedEntry entry;
  entry.path = path;
  entry.name = name;
  if (metadata) {
    entry.size = metadata->size;
    entry.last_modified = metadata->modified;
    entry.is_directory = metadata->kind == FileKind::Directory;
    entry.added_at = metadata->added;
  }
  return entry;
}

struct Listing;

struct ListedItem {
  WalkedEntry entry;
  Listing* below = nullptr;  // the listing of a directory's contents
};

// One listed directory: its recorded entries in listing order, each directory among them with
// the listing of its own contents.
struct Listing {
  std::string_view path;
  std::optional<std::string> error;
  ListedItem* items = nullptr;
  std::size_t count = 0;
};

// What one thread lists, kept in blocks that grow from small to large: a walk of many small
// folders makes no allocation per folder or entry, no vector that grows and copies, and (the
// blocks being few) few calls to give the memory back.
class Shelf {
 public:
  TextStore texts;

  Listing& new_listing() {
    if (listings_.empty() || listings_used_ == listings_size_) {
      listings_size_ = std::clamp(listings_size_ * 2, kFirstListings, kMostListings);
      listings_.push_back(std::make_unique<Listing[]>(listings_size_));
      listings_used_ = 0;
    }
    return listings_.back()[listings_used_++];
  }

  // The items of one folder are added in a run and stay next to each other.
  void start_run() { run_start_ = items_used_; }
  void add(const ListedItem& item) {
    if (items_.empty() || items_used_ == items_size_) grow();
    std::construct_at(items_.back().get() + items_used_++, item);
  }
  std::pair<ListedItem*, std::size_t> finish_run() {
    if (items_.empty() || items_used_ == run_start_) return {nullptr, 0};
    return {items_.back().get() + run_start_, items_used_ - run_start_};
  }
  void drop_run() { items_used_ = run_start_; }

  // The folders found by the last listing; reused from one listing to the next.
  std::vector<Listing*> found;
  // The names of the last listing, sorted to find one listed twice; reused likewise.
  std::vector<std::string_view> names;
  // The text of the folder being listed, for the seam.
  std::string path;

 private:
  static constexpr std::size_t kFirstListings = 16;
  static constexpr std::size_t kMostListings = 1024;
  static constexpr std::size_t kFirstItems = 1024;
  static constexpr std::size_t kMostItems = 64 << 10;

  // Item blocks are left unwritten until entries come: memory is touched only as it is used.
  struct Unconstructed {
    std::size_t size;
    void operator()(ListedItem* items) const {
      std::allocator<ListedItem>().deallocate(items, size);
    }
  };
  static_assert(std::is_trivially_destructible_v<ListedItem>);

  // A new block, with the run so far moved into it (the folder's items stay together).
  void grow() {
    const std::size_t run = items_used_ - run_start_;
    const std::size_t size =
        std::max(std::clamp(items_size_ * 2, kFirstItems, kMostItems), run * 2);
    std::unique_ptr<ListedItem[], Unconstructed> block(std::allocator<ListedItem>().allocate(size),
                                                       Unconstructed{size});
    if (run > 0) std::uninitialized_copy_n(items_.back().get() + run_start_, run, block.get());
    items_.push_back(std::move(block));
    items_size_ = size;
    items_used_ = run;
    run_start_ = 0;
  }

  std::vector<std::unique_ptr<Listing[]>> listings_;
  std::size_t listings_size_ = 0;
  std::size_t listings_used_ = 0;
  std::vector<std::unique_ptr<ListedItem[], Unconstructed>> items_;
  std::size_t items_size_ = 0;
  std::size_t items_used_ = 0;
  std::size_t run_start_ = 0;
};

class Lister {
 public:
  Lister(FileSystem& fs, std::stop_token stop) : fs_(fs), stop_(std::move(stop)) {}

  // The entries listed in all folders.
  std::size_t entries() const { return entries_; }
  // Whether some folder listed a name twice.
  bool repeated() const { return repeated_; }
  // Whether the stop left folders unlisted.
  bool stopped() const { return stopped_; }

  // What the listed entries live in; taken once the walk is over.
  std::vector<std::unique_ptr<Shelf>> take_shelves() { return std::move(shelves_); }

  void run(Listing& root) {
    queue_.push_back(&root);
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxListers);
    // Each thread keeps what it lists on a shelf of its own.
    for (unsigned i = 0; i < threads; ++i) shelves_.push_back(std::make_unique<Shelf>());
    std::vector<std::jthread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([this, i] { work(*shelves_[i]); });
    work(*shelves_[0]);
  }

 private:
  void work(Shelf& shelf) {
    while (true) {
      Listing* next = nullptr;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
        // Stopped between two listings: what is queued stays unlisted.
        if (!queue_.empty() && stop_.stop_requested()) {
          stopped_ = true;
          queue_.clear();
        }
        if (queue_.empty()) {
          if (busy_ == 0) ready_.notify_all();
          return;
        }
        next = queue_.back();
        queue_.pop_back();
        ++busy_;
      }
      const bool repeated = list(*next, shelf);
      const std::vector<Listing*>& found = shelf.found;
      std::lock_guard lock(mutex_);
      --busy_;
      repeated_ = repeated_ || repeated;
      entries_ += next->count;
      queue_.insert(queue_.end(), found.rbegin(), found.rend());
      // This thread takes the next folder itself: wake one waiting thread per further folder,
      // and all of them only at the end.
      if (queue_.empty() && busy_ == 0) {
        ready_.notify_all();
      } else {
        for (std::size_t i = 1; i < found.size() && i < kMaxListers; ++i) ready_.notify_one();
      }
    }
  }

  // Lists one directory; the directories found in it go to `shelf.found`, in listing order.
  // True when the listing gave a name twice.
  bool list(Listing& listing, Shelf& shelf) {
    shelf.found.clear();
    shelf.path.assign(listing.path);
    const std::string_view separator =
        !listing.path.empty() && listing.path.back() == '/' ? "" : "/";
    shelf.start_run();
    auto listed = fs_.visit_directory(
        shelf.path, [&](std::string_view name, std::expected<FileMetadata, std::string> metadata) {
          // The directory itself is not excluded, so the entry's own name decides.
          if (watcher::is_excluded_index_path(name)) return;
          if (!counts(metadata)) return;
          if (!is_valid_utf8(name)) {
            left_out(listing.path, name);
            return;
          }
          const std::string_view path = shelf.texts.append(listing.path, separator, name);
          ListedItem item{scanned(path, path.substr(path.size() - name.size()), metadata)};
          if (item.entry.is_directory) {
            item.below = &shelf.new_listing();
            item.below->path = path;
            shelf.found.push_back(item.below);
          }
          shelf.add(item);
        });
    if (!listed) {
      // A listing that failed part of the way counts as not listed at all.
      listing.error = std::move(listed.error());
      shelf.drop_run();
      shelf.found.clear();
      return false;
    }
    std::tie(listing.items, listing.count) = shelf.finish_run();
    if (listing.count < 2) return false;
    shelf.names.clear();
    for (std::size_t i = 0; i < listing.count; ++i)
      shelf.names.push_back(listing.items[i].entry.name);
    std::sort(shelf.names.begin(), shelf.names.end());
    return std::adjacent_find(shelf.names.begin(), shelf.names.end()) != shelf.names.end();
  }

  FileSystem& fs_;
  const std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Listing*> queue_;
  std::size_t busy_ = 0;
  std::size_t entries_ = 0;
  bool repeated_ = false;
  bool stopped_ = false;
  std::vector<std::unique_ptr<Shelf>> shelves_;
};

}  // namespace

struct WalkStorage {
  TextStore texts;  // the root's own
  WalkedEntry root;
  std::vector<std::unique_ptr<Shelf>> shelves;
};

WalkResult::WalkResult() : storage(std::make_unique<WalkStorage>()) {}
WalkResult::WalkResult(WalkResult&&) noexcept = default;
WalkResult& WalkResult::operator=(WalkResult&&) noexcept = default;
WalkResult::~WalkResult() = default;

std::string_view TextStore::append(std::string_view a, std::string_view b, std::string_view c) {
  const std::size_t size = a.size() + b.size() + c.size();
  if (size == 0) return {};
  if (size_ - used_ < size) {
    size_ = std::max(std::clamp(size_ * 2, kFirstBlockSize, kLargestBlockSize), size);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
    used_ = 0;
  }
  char* out = blocks_.back().get() + used_;
  std::copy(a.begin(), a.end(), out);
  std::copy(b.begin(), b.end(), out + a.size());
  std::copy(c.begin(), c.end(), out + a.size() + b.size());
  used_ += size;
  return {out, size};
}

WalkResult walk_index_root(const std::string& root, std::stop_token stop) {
  WalkResult result;
  TextStore& own_texts = result.storage->texts;
  const std::string_view root_text = own_texts.append(root);
  FileSystem& fs = file_system();
  if (watcher::is_excluded_index_path(root)) return result;
  if (!is_valid_utf8(root)) {
    log::info(kCommandsTarget, "scan left out the root {}: its path is not valid UTF-8",
              escaped(root));
    return result;
  }
  auto own = fs.metadata(root, FollowLinks::No);
  if (!own) {
    traversal_error(root, fmt::format("{}: {}", root, own.error()), result);
    return result;
  }
  bool walk_root = own->kind == FileKind::Directory;
  if (own->kind == FileKind::Symlink) {
    auto target = fs.metadata(root, FollowLinks::Yes);
    if (!target) {
      traversal_error(root, fmt::format("{}: {}", root, target.error()), result);
      return result;
    }
    walk_root = target->kind == FileKind::Directory;
  } else if (own->kind == FileKind::File || own->kind == FileKind::Directory) {
    std::string name = watcher::final_component(root);
    result.storage->root =
        scanned(root_text, name.empty() ? root_text : own_texts.append(name), own);
    result.entries.push_back(&result.storage->root);
  }
  if (!walk_root) return result;

  Listing top;
  // Only a linked root is followed: the "/" makes its listing go through the link.
  top.path = own->kind == FileKind::Symlink && !root_text.ends_with('/')
                 ? own_texts.append(root_text, "/")
                 : root_text;
  // The listing threads are threads of their own: they look at the stop they are handed.
  Lister lister(fs, std::move(stop));
  lister.run(top);
  result.entries.reserve(result.entries.size() + lister.entries());
  result.storage->shelves = lister.take_shelves();
  result.unique_paths = !lister.repeated();
  if (lister.stopped()) {
    result.stopped = true;
    result.complete = false;
    return result;
  }

  // Put the entries together depth-first, each directory's entry before its contents.
  if (top.error) {
    traversal_error(root, *top.error, result);
    return result;
  }
  struct Position {
    Listing* listing;
    std::size_t next;
  };
  std::vector<Position> stack{{&top, 0}};
  while (!stack.empty()) {
    Position& at = stack.back();
    if (at.next == at.listing->count) {
      stack.pop_back();
      continue;
    }
    const ListedItem& item = at.listing->items[at.next++];
    result.entries.push_back(&item.entry);
    if (!item.below) continue;
    if (item.below->error)
      traversal_error(root, *item.below->error, result);
    else
      stack.push_back({item.below, 0});  // `at` is not used after this
  }
  return result;
}

}  // namespace diver::files::index
