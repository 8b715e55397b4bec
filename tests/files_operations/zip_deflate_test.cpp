// The deflater that compresses a new archive's files ahead of the writer: each file's data is
// zlib's single-stream output for it, whatever the number of threads and however little
// output it may hold ahead of the writer; a failure belongs to its own file; abandoned work
// never holds up the end.
#include "files/operations/zip_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "files/operations/zip_create.h"
#include "fixture.h"

namespace diver::files {
namespace {

namespace fs = std::filesystem;
using testing::WorkDir;
using testing::write_file;

// Gives files to a ParallelDeflater and reads each one's output back, comparing it with a single
// zlib call on the same bytes. Jobs are numbered from 0 in the order of add, and every job goes
// through the same steps: read until an empty result or an error, then finish, with the summary
// asked for after that. Thread count, output budget and known sizes vary while the expected bytes
// stay the same. The inputs come from fixed seeds, as compressible text or as noise, so a failure
// repeats on the next run.
std::string text_of(std::size_t size, unsigned seed) {
  std::string out;
  while (out.size() < size)
    out += "entry " + std::to_string((seed = seed * 1103515245u + 12345u) % 5000) + " ";
  // The loop stops at or past the wanted size, in the middle of no particular word, so the cut
  // makes the length exact.
  out.resize(size);
  return out;
}

// Noise deflates to about its own size, so its output presses on the deflater's budget where text
// would not.
std::string noise_of(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  return out;
}

// zlib in one call with the writer's settings.
std::string reference_deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits ask for raw deflate data without zlib's header and checksum, the form in
  // which a ZIP entry holds it.
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound gives an upper limit for the output, so the one call with Z_FINISH has the room
  // to reach the end of the stream.
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// An empty failure means the job ran to its end; after a failure, data holds whatever was read
// before it.
struct Read {
  std::string data;
  std::string failure;
};

Read read_job(ParallelDeflater& deflater, std::size_t job) {
  Read out;
  // The buffer is much smaller than the larger outputs, so those arrive over many reads and the
  // pieces must join without gaps.
  std::vector<std::byte> buffer(7000);
  for (;;) {
    auto got = deflater.read(job, buffer);
    if (!got) {
      out.failure = got.error();
      break;
    }
    if (*got == 0) break;
    out.data.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  // Reached after an error as well as at the end of the data, so a failed job is released like any
  // other.
  deflater.finish(job);
  return out;
}

TEST(ZipDeflate, OutputIsTheSameForAnyThreadCountAndBudget) {
  WorkDir dir;
  const std::vector<std::string> contents = {"",
                                             "x",
                                             text_of(1 << 20, 1),
                                             noise_of(700'000, 2),
                                             text_of(3 << 20, 3),
                                             text_of(10, 4),
                                             noise_of(5, 5)};
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    paths.push_back(dir / ("f" + std::to_string(i)));
    write_file(paths.back(), contents[i]);
  }
  // With the sizes known, the small files are compressed by the reading thread.
  struct Case {
    unsigned threads;
    // A budget of 1 is below the output of any job, since even empty input deflates to two bytes.
    // Work must still go on, or the test would hang.
    std::size_t budget;
    bool sizes_known = false;
  };
  for (const Case c : {Case{1, 64u << 20}, Case{4, 64u << 20}, Case{4, 1}, Case{8, 1},
                       Case{3, 300'000}, Case{4, 1, true}, Case{2, 64u << 20, true}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, budget " + std::to_string(c.budget) +
                 (c.sizes_known ? ", sizes known" : ""));
    ParallelDeflater deflater(platform::system_file_system(), c.threads, c.budget);
    for (std::size_t i = 0; i < paths.size(); ++i)
      deflater.add(paths[i], c.sizes_known ? contents[i].size() : kUnknownSize);
    for (std::size_t i = 0; i < contents.size(); ++i) {
      SCOPED_TRACE(i);
      const Read got = read_job(deflater, i);
      EXPECT_EQ(got.failure, "");
      EXPECT_TRUE(got.data == reference_deflate(contents[i])) << got.data.size();
      // The summary describes the file before compression: its size and the CRC-32 of its
      // contents.
      auto summary = deflater.summary(i);
      ASSERT_TRUE(summary);
      EXPECT_EQ(summary->size, contents[i].size());
      EXPECT_EQ(summary->crc, crc32(0, reinterpret_cast<const Bytef*>(contents[i].data()),
                                    static_cast<uInt>(contents[i].size())));
    }
  }
}

// Small files go to the workers in runs, while the reader compresses any it reaches first.
TEST(ZipDeflate, RunsOfSmallFilesComeOutInOrder) {
  WorkDir dir;
  std::vector<std::string> contents;
  std::vector<fs::path> paths;
  for (unsigned i = 0; i < 300; ++i) {
    // The six files numbered 7, 57 and so on up to 257 hold 400,000 bytes of noise and break up
    // the runs. The others stay below 5,000 bytes, and file 0 is empty.
    contents.push_back(i % 50 == 7 ? noise_of(400'000, i) : text_of(i * 37 % 5000, i));
    paths.push_back(dir / ("f" + std::to_string(i)));
    write_file(paths.back(), contents.back());
  }
  for (const std::size_t budget : {std::size_t{1}, std::size_t{64} << 20}) {
    SCOPED_TRACE(budget);
    ParallelDeflater deflater(platform::system_file_system(), 4, budget);
    for (std::size_t i = 0; i < paths.size(); ++i) deflater.add(paths[i], contents[i].size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const Read got = read_job(deflater, i);
      ASSERT_EQ(got.failure, "") << i;
      ASSERT_TRUE(got.data == reference_deflate(contents[i])) << i;
    }
  }
}

TEST(ZipDeflate, AFailureBelongsToItsFile) {
  WorkDir dir;
  write_file(dir / "a", text_of(100'000, 7));
  write_file(dir / "c", "c");
  fs::create_symlink(dir / "a", dir / "link");
  ParallelDeflater deflater(platform::system_file_system(), 4, 1);
  // The jobs get the numbers 0 to 3 in this order, with a missing file and a link between and
  // after sound ones.
  for (const char* name : {"a", "gone", "c", "link"}) deflater.add(dir / name);
  // A file other than the one the walk saw there.
  const auto seen = platform::system_file_system().lstat(dir / "a");
  ASSERT_TRUE(seen);
  // The path and size are those of "c", but the identity is that of "a". The mismatch gives the
  // same refusal as a link, although "c" is a regular file.
  deflater.add(dir / "c", 1, FileIdentity{seen->device, seen->inode});
  EXPECT_EQ(read_job(deflater, 0).failure, "");
  EXPECT_EQ(read_job(deflater, 1).failure, "No such file or directory (os error 2)");
  // A job that failed has no summary, so its size and checksum cannot be taken for those of a
  // packed file.
  EXPECT_FALSE(deflater.summary(1));
  const Read c = read_job(deflater, 2);
  EXPECT_EQ(c.failure, "");
  EXPECT_TRUE(c.data == reference_deflate("c"));
  EXPECT_EQ(read_job(deflater, 3).failure,
            "Archive cannot safely include a symbolic link: " + (dir / "link").string());
  EXPECT_EQ(read_job(deflater, 4).failure,
            "Archive cannot safely include a symbolic link: " + (dir / "c").string());
}

TEST(ZipDeflate, AbandonedWorkDoesNotHoldUpTheEnd) {
  WorkDir dir;
  std::vector<fs::path> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(dir / ("f" + std::to_string(i)));
    write_file(paths.back(), noise_of(2 << 20, static_cast<unsigned>(i)));
  }
  // The first pass reads nothing at all; the second takes at most 100 bytes of job 0 and finishes
  // it early. The deflater is destroyed at the end of each pass, with most of its jobs unread.
  for (int read_first : {0, 1}) {
    SCOPED_TRACE(read_first);
    ParallelDeflater deflater(platform::system_file_system(), 2, 1);
    for (const auto& path : paths) deflater.add(path);
    if (read_first == 1) {
      std::vector<std::byte> some(100);
      ASSERT_TRUE(deflater.read(0, some));
      deflater.finish(0);
    }
    // Workers wait on the budget with output nobody reads; the end must still come.
  }
}

}  // namespace
}  // namespace diver::files
