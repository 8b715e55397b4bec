#include "files/index/root_walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "files/commands/text.h"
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

// One listed directory: its recorded entries in listing order, each directory among them with
// the listing of its own contents.
struct Listing {
  struct Item {
    WalkedEntry entry;
    std::unique_ptr<Listing> below;
  };
  std::string_view path;
  std::optional<std::string> error;
  std::vector<Item> items;
};

class Lister {
 public:
  explicit Lister(FileSystem& fs) : fs_(fs) {}

  // The entries listed in all folders.
  std::size_t entries() const { return entries_; }

  // The texts of the listed entries; taken once the walk is over.
  std::vector<std::unique_ptr<TextStore>>& texts() { return texts_; }

  void run(Listing& root) {
    queue_.push_back(&root);
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxListers);
    // Each thread writes the texts of what it lists into a store of its own.
    for (unsigned i = 0; i < threads; ++i) texts_.push_back(std::make_unique<TextStore>());
    std::vector<std::jthread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([this, i] { work(*texts_[i]); });
    work(*texts_[0]);
  }

 private:
  void work(TextStore& texts) {
    while (true) {
      Listing* next = nullptr;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
        if (queue_.empty()) return;
        next = queue_.back();
        queue_.pop_back();
        ++busy_;
      }
      std::vector<Listing*> found = list(*next, texts);
      std::lock_guard lock(mutex_);
      --busy_;
      entries_ += next->items.size();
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

  // Lists one directory; the directories found in it, in listing order.
  std::vector<Listing*> list(Listing& listing, TextStore& texts) {
    std::vector<Listing*> found;
    const std::string_view separator =
        !listing.path.empty() && listing.path.back() == '/' ? "" : "/";
    auto listed = fs_.visit_directory(std::string(listing.path), [&](std::string_view name,
                                                                     std::expected<FileMetadata,
                                                                                   std::string>
                                                                         metadata) {
      // The directory itself is not excluded, so the entry's own name decides.
      if (watcher::is_excluded_index_path(name)) return;
      if (!counts(metadata)) return;
      if (!is_valid_utf8(name)) {
        left_out(listing.path, name);
        return;
      }
      const std::string_view path = texts.append(listing.path, separator, name);
      Listing::Item item{scanned(path, path.substr(path.size() - name.size()), metadata), nullptr};
      if (item.entry.is_directory) {
        item.below = std::make_unique<Listing>();
        item.below->path = path;
        found.push_back(item.below.get());
      }
      listing.items.push_back(std::move(item));
    });
    if (!listed) {
      // A listing that failed part of the way counts as not listed at all.
      listing.error = std::move(listed.error());
      listing.items.clear();
      found.clear();
    }
    return found;
  }

  FileSystem& fs_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Listing*> queue_;
  std::size_t busy_ = 0;
  std::size_t entries_ = 0;
  std::vector<std::unique_ptr<TextStore>> texts_;
};

}  // namespace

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

WalkResult walk_index_root(const std::string& root) {
  WalkResult result;
  TextStore& own_texts = *result.texts.emplace_back(std::make_unique<TextStore>());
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
    result.entries.push_back(
        scanned(root_text, name.empty() ? root_text : own_texts.append(name), own));
  }
  if (!walk_root) return result;

  Listing top;
  top.path = root_text;
  Lister lister(fs);
  lister.run(top);
  result.entries.reserve(result.entries.size() + lister.entries());
  for (auto& texts : lister.texts()) result.texts.push_back(std::move(texts));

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
    if (at.next == at.listing->items.size()) {
      // Its entries have moved out: the husks go now, not when the whole walk is done.
      std::vector<Listing::Item>().swap(at.listing->items);
      stack.pop_back();
      continue;
    }
    Listing::Item& item = at.listing->items[at.next++];
    result.entries.push_back(item.entry);
    if (!item.below) continue;
    if (item.below->error)
      traversal_error(root, *item.below->error, result);
    else
      stack.push_back({item.below.get(), 0});  // `at` is not used after this
  }
  return result;
}

}  // namespace diver::files::index
