// Deflating the files of a new archive for the ZIP writer. Each file is read and compressed as
// the writer itself would (raw deflate, level 6, zlib's largest memory level) into chunks that
// the writer then copies unchanged, so the archive's bytes do not depend on the number of
// threads. Files are compressed ahead on several threads, taken in entry order (small files in
// runs of many, since handing one small file to another thread costs more than compressing
// it); finished output that waits for the writer is held under a memory budget, while the
// entry being written streams through. A small file that no thread has started when the writer
// reaches it is compressed by the reading thread itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace diver::files {

// An entry with this many uncompressed bytes or more needs ZIP64 sizes, which the archive's
// entries never declare.
inline constexpr std::uint64_t kZipLargeFile = 0xFFFFFFFFull;

// Below this many bytes a file is small: queued in runs, and compressed by the thread that
// reads its output when no other has started it.
inline constexpr std::uint64_t kInlineDeflateBytes = 256 * 1024;
inline constexpr std::uint64_t kUnknownSize = UINT64_MAX;

// The file a walk saw at a path, which the open must find there still.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Opens a file to be packed: never through a link, only a regular file, and when `expected` is
// given only that very file. `size`, when given, receives the size the open file has.
[[nodiscard]] std::expected<int, std::string> open_for_packing(
    platform::FileSystem& fs, const std::filesystem::path& path,
    std::optional<FileIdentity> expected = std::nullopt, std::uint64_t* size = nullptr);

class ParallelDeflater {
 public:
  struct Summary {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // uncompressed bytes read
  };

  ParallelDeflater(platform::FileSystem& fs, unsigned threads, std::size_t budget);
  ~ParallelDeflater();
  ParallelDeflater(const ParallelDeflater&) = delete;
  ParallelDeflater& operator=(const ParallelDeflater&) = delete;

  // Queues a file; the jobs' numbers count up from 0 in the order they are added. `size` is
  // what a walk saw (small files are queued in runs); `expected` the file it saw.
  std::size_t add(std::filesystem::path path, std::uint64_t size = kUnknownSize,
                  std::optional<FileIdentity> expected = std::nullopt);
  // The next bytes of a job's compressed data: their count, 0 at its end, or its failure.
  // Jobs are read one after the other, in their order.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::size_t job,
                                                             std::span<std::byte> into);
  // The job's checksum and size once `read` has returned its end.
  std::optional<Summary> summary(std::size_t job) const;
  // The writer is done with the job (read to its end or given up): its data is dropped.
  void finish(std::size_t job);

 private:
  struct Job {
    std::filesystem::path path;
    std::optional<FileIdentity> expected{};
    bool large = false;    // left to the workers alone
    bool started = false;  // taken by a worker or by the reader
    std::deque<std::vector<std::byte>> chunks{};
    std::size_t taken = 0;  // bytes of chunks.front() already read
    bool done = false;
    bool ended = false;  // read returned the end
    std::optional<std::string> failure{};
    Summary summary{};
  };

  void work();
  // Compresses a job that nobody has started on the reading thread.
  void compress_here(std::size_t index, Job& job);
  void compress(std::size_t index, Job& job, void* stream, std::vector<std::byte>& in,
                std::vector<std::byte>& out);
  // Hands a finished piece of output over; false when the work stops.
  bool deliver(std::size_t index, Job& job, std::span<const std::byte> piece);

  platform::FileSystem& fs_;
  const unsigned threads_;
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable data_ready_;
  std::deque<Job> jobs_;
  // Consecutive jobs that one worker takes at once: a run of small files, or one large file.
  struct Run {
    std::size_t first = 0;
    std::size_t count = 0;
  };
  std::vector<Run> queued_;  // for the workers, in entry order
  std::size_t next_ = 0;     // the next of them a worker takes
  Run pending_{};            // small files not yet queued
  std::uint64_t pending_bytes_ = 0;
  std::size_t front_ = 0;  // the job the writer reads now
  std::size_t buffered_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  // The reading thread's own compressor and buffers, made when it first needs them.
  struct Here;
  std::unique_ptr<Here> here_;
};

}  // namespace diver::files
