#include "files/operations/zip_deflate.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "files/operations/copy_engine.h"
#include "files/operations/zip_create.h"

namespace diver::files {
namespace {

namespace msg = zip_create_messages;
using platform::FileKind;

constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kOutputChunk = 256 * 1024;
// A run of small files handed to a worker at once: this many files or bytes, whichever first.
constexpr std::size_t kRunFiles = 64;
constexpr std::uint64_t kRunBytes = 1u << 20;

}  // namespace

std::expected<int, std::string> open_for_packing(platform::FileSystem& fs,
                                                 const std::filesystem::path& path,
                                                 std::optional<FileIdentity> expected,
                                                 std::uint64_t* size) {
  // One open that refuses a final link; what it opened must be a regular file, and the very
  // file the walk saw, or the path was swapped meanwhile. The open does not block on a FIFO,
  // and nothing but a regular file is ever read.
  const std::string link_text = fmt::format(fmt::runtime(msg::kLink), path.string());
  auto fd = fs.open(path, platform::OpenIntent::ReadNoFollow);
  if (!fd) {
    if (fd.error() == std::errc::too_many_symbolic_link_levels) return std::unexpected(link_text);
    return std::unexpected(os_error_text(fd.error()));
  }
  auto status = fs.fstat(*fd);
  if (!status) {
    fs.close(*fd);
    return std::unexpected(os_error_text(status.error()));
  }
  if (status->kind != FileKind::Regular ||
      (expected && (status->device != expected->device || status->inode != expected->inode))) {
    fs.close(*fd);
    return std::unexpected(link_text);
  }
  if (size != nullptr) *size = status->size;
  return *fd;
}

struct ParallelDeflater::Here {
  z_stream stream{};
  bool ready = false;
  std::vector<std::byte> in = std::vector<std::byte>(kReadChunk);
  std::vector<std::byte> out = std::vector<std::byte>(kOutputChunk);
  Here() {
    ready =
        deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Here() {
    if (ready) deflateEnd(&stream);
  }
  Here(const Here&) = delete;
  Here& operator=(const Here&) = delete;
};

ParallelDeflater::ParallelDeflater(platform::FileSystem& fs, unsigned threads, std::size_t budget)
    : fs_(fs), threads_(std::max(1u, threads)), budget_(budget) {}

ParallelDeflater::~ParallelDeflater() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  data_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

std::size_t ParallelDeflater::add(std::filesystem::path path, std::uint64_t size,
                                  std::optional<FileIdentity> expected) {
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    index = jobs_.size();
    jobs_.push_back(Job{std::move(path), expected});
    if (size < kInlineDeflateBytes) {
      // Small files go to the workers in runs, so that one hand-off carries many of them.
      if (pending_.count == 0) pending_.first = index;
      ++pending_.count;
      pending_bytes_ += size;
      if (pending_.count < kRunFiles && pending_bytes_ < kRunBytes) return index;
    } else {
      jobs_.back().large = true;
    }
    if (pending_.count > 0) queued_.push_back(pending_);
    if (jobs_.back().large) queued_.push_back(Run{index, 1});
    pending_ = Run{};
    pending_bytes_ = 0;
    // Threads start with the first run, so archives of a few small files start none.
    if (workers_.empty()) {
      for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
    }
  }
  work_ready_.notify_one();
  return index;
}

void ParallelDeflater::work() {
  z_stream stream{};
  // The writer's own settings: raw deflate (no zlib header), level 6, memory level 9.
  const bool ready =
      deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
  std::vector<std::byte> in(kReadChunk);
  std::vector<std::byte> out(kOutputChunk);
  for (;;) {
    Run run;
    {
      std::unique_lock lock(mutex_);
      // Beyond the budget only the job being written may start: output ahead of the writer
      // waits in memory.
      work_ready_.wait(lock, [&] {
        return stopping_ ||
               (next_ < queued_.size() && (queued_[next_].first <= front_ || buffered_ < budget_));
      });
      if (stopping_) break;
      run = queued_[next_++];
    }
    for (std::size_t index = run.first; index < run.first + run.count; ++index) {
      Job* job = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        job = &jobs_[index];
        // The reader got there first.
        if (job->started) continue;
        job->started = true;
      }
      if (!ready) {
        std::lock_guard lock(mutex_);
        job->failure = "invalid Zip archive: Malloc failure";
        job->done = true;
        data_ready_.notify_all();
        continue;
      }
      deflateReset(&stream);
      compress(index, *job, &stream, in, out);
    }
  }
  if (ready) deflateEnd(&stream);
}

void ParallelDeflater::compress(std::size_t index, Job& job, void* opaque,
                                std::vector<std::byte>& in, std::vector<std::byte>& out) {
  auto& stream = *static_cast<z_stream*>(opaque);
  auto fail = [&](std::string text) {
    std::lock_guard lock(mutex_);
    job.failure = std::move(text);
    job.done = true;
    data_ready_.notify_all();
  };
  std::uint64_t size = 0;
  auto fd = open_for_packing(fs_, job.path, job.expected, &size);
  if (!fd) return fail(fd.error());
  platform::FdCloser closer(fs_, *fd);
  if (size >= kZipLargeFile) return fail(std::string(msg::kLargeFile));
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t total = 0;
  bool end = false;
  while (!end) {
    auto got = fs_.read(*fd, std::span(in.data(), in.size()));
    if (!got && got.error() == std::errc::interrupted) continue;
    if (!got) return fail(os_error_text(got.error()));
    total += *got;
    if (total >= kZipLargeFile) return fail(std::string(msg::kLargeFile));
    end = *got == 0;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(*got));
    stream.next_in = reinterpret_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(*got);
    int result = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      result = deflate(&stream, end ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) return fail("invalid Zip archive: Zlib error");
      const std::size_t made = out.size() - stream.avail_out;
      if (made > 0 && !deliver(index, job, std::span<const std::byte>(out.data(), made))) return;
    } while (stream.avail_out == 0 || (end && result != Z_STREAM_END));
  }
  std::lock_guard lock(mutex_);
  job.summary = Summary{static_cast<std::uint32_t>(crc), total};
  job.done = true;
  data_ready_.notify_all();
}

bool ParallelDeflater::deliver(std::size_t index, Job& job, std::span<const std::byte> piece) {
  std::unique_lock lock(mutex_);
  work_ready_.wait(lock, [&] { return stopping_ || index <= front_ || buffered_ < budget_; });
  if (stopping_ || index < front_) return false;
  job.chunks.emplace_back(piece.begin(), piece.end());
  buffered_ += piece.size();
  data_ready_.notify_all();
  return true;
}

void ParallelDeflater::compress_here(std::size_t index, Job& job) {
  if (!here_) here_ = std::make_unique<Here>();
  if (!here_->ready) {
    std::lock_guard lock(mutex_);
    job.failure = "invalid Zip archive: Malloc failure";
    job.done = true;
    return;
  }
  deflateReset(&here_->stream);
  compress(index, job, &here_->stream, here_->in, here_->out);
}

std::expected<std::size_t, std::string> ParallelDeflater::read(std::size_t index,
                                                               std::span<std::byte> into) {
  std::unique_lock lock(mutex_);
  Job& job = jobs_[index];
  if (!job.started && !job.large) {
    // A small file: this thread compresses it now, at once and whole. (A large one is always
    // taken by a worker before any later one, so it comes streaming.)
    job.started = true;
    lock.unlock();
    compress_here(index, job);
    lock.lock();
  }
  data_ready_.wait(lock, [&] { return stopping_ || !job.chunks.empty() || job.done; });
  if (!job.chunks.empty()) {
    auto& chunk = job.chunks.front();
    const std::size_t n = std::min(into.size(), chunk.size() - job.taken);
    std::memcpy(into.data(), chunk.data() + job.taken, n);
    job.taken += n;
    if (job.taken == chunk.size()) {
      buffered_ -= chunk.size();
      job.chunks.pop_front();
      job.taken = 0;
      work_ready_.notify_all();
    }
    return n;
  }
  if (job.failure) return std::unexpected(*job.failure);
  if (!job.done) return std::unexpected(std::string("invalid Zip archive: Operation cancelled"));
  job.ended = true;
  return 0;
}

std::optional<ParallelDeflater::Summary> ParallelDeflater::summary(std::size_t index) const {
  std::lock_guard lock(mutex_);
  const Job& job = jobs_[index];
  if (!job.ended) return std::nullopt;
  return job.summary;
}

void ParallelDeflater::finish(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    Job& job = jobs_[index];
    for (const auto& chunk : job.chunks) buffered_ -= chunk.size();
    job.chunks.clear();
    job.taken = 0;
    front_ = std::max(front_, index + 1);
  }
  work_ready_.notify_all();
}

}  // namespace diver::files
