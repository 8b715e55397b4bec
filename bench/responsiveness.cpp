// How quickly the program answers the pages while long work runs: the program's own start
// sequence (its runtime, plugins, states and setup step) on the fake backend, called through the
// command channel as the pages call it (invoke key, permission tables, dispatchers). Three
// probes are called every 100 ms: a folder listing of 20 items and the indexer's status from the
// file manager, and the unread badge from the portal page in the main window. Printed are their
// p50/p99/max and the calls that took longer than 2 s or never answered, idle and under each
// load, beside the idle figures of the same run and the aim:
//
//   load 1  eight long file commands at once, each called again when it answers (at most four
//           times a second): four copies of the tree, two ZIP archives of it, a duplicate
//           search and a storage analysis over it;
//   load 2  six portal commands against a loopback portal that accepts connections and never
//           answers (the account is signed in, so each needs a token first);
//   load 3  both, and thumbnails of four hostile pictures (a GIF whose one frame is far larger
//           than its screen, a progressive JPEG of many scans, a PNG of zeros at the size limit,
//           a JPEG whose header promises more than the file holds).
//
// Then cancel to end: a copy of the tree is cancelled at several points of its progress (the
// last when every byte is written, while it flushes) and the time until its command answers.
//
//   bench_responsiveness [tree MiB = 64] [seconds per phase = 6]
//   DIVER_BENCH_DIR  where the run's home folder lies (default: the system's temporary folder)
//
// A probe's call is never waited on for longer than its phase and a grace of 3 s; calls still
// open then count as unanswered with their age as latency (shown ">"). The work left at a
// phase's end is cancelled or made to fail (the portal then drops its connections) before the
// next phase, and a watchdog ends the process, removing the home folder, when the whole run
// overstays its bound.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "context/app_config.h"
#include "lib/run.h"
#include "shell/fake/fake_backend.h"
#include "timing.h"
#include "updates/updater.h"
#include "zuvevu/api.h"
#include "zuvevu/session.h"
#include "zuvevu/vault.h"
#include "zuvevu/zuvevu.h"

namespace {

namespace fs = std::filesystem;
using diver::bench::Clock;
using diver::bench::ms_since;
using diver::bench::percentile;
using json = nlohmann::json;
using Answer = std::expected<std::string, std::string>;
using Receiver = diver::shell::OneShotReceiver<Answer>;
using CallOptions = diver::shell::FakeBackend::CallOptions;

constexpr auto kProbePeriod = std::chrono::milliseconds(100);
constexpr auto kLoadPeriod = std::chrono::milliseconds(250);
constexpr double kLateMs = 2000;  // a call slower than this counts as unanswered
constexpr auto kGrace = std::chrono::seconds(3);
constexpr std::size_t kMaxOpenProbeCalls = 40;
constexpr const char* kOrganization = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

std::uint64_t free_bytes(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// ---- the loopback portal ---------------------------------------------------------------------

// Accepts connections and never answers while holding; otherwise it closes what it holds and
// every later connection at once, so that waiting requests fail quickly.
class SilentPortal {
 public:
  SilentPortal() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error(fmt::format("no loopback portal: {}", std::strerror(errno)));
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentPortal() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }
  void hold(bool on) { holding_ = on; }
  int accepted() const { return accepted_; }

 private:
  void serve() {
    std::vector<char> sink(65'536);
    while (!stop_) {
      if (!holding_) {
        for (int fd : held_) ::close(fd);
        held_.clear();
      }
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : held_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          ++accepted_;
          if (holding_) {
            held_.push_back(fd);
          } else {
            ::close(fd);
          }
        }
      }
      // Requests are read and dropped; a peer that went away is let go.
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (::read(fds[i].fd, sink.data(), sink.size()) <= 0) {
          ::close(fds[i].fd);
          held_.erase(std::find(held_.begin(), held_.end(), fds[i].fd));
        }
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> holding_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;  // the serving thread's
  std::thread thread_;
};

// The signed-in account's credential entry, in memory.
class MemoryVault final : public diver::zuvevu::Vault {
 public:
  explicit MemoryVault(std::string text) : text_(std::move(text)) {}
  std::expected<std::optional<std::string>, std::string> read() override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::expected<void, std::string> write(const std::string& text) override {
    std::lock_guard lock(mutex_);
    text_ = text;
    return {};
  }
  std::expected<void, std::string> remove() override {
    std::lock_guard lock(mutex_);
    text_.reset();
    return {};
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

// ---- the program -----------------------------------------------------------------------------

// The program's start sequence on the fake backend, its event loop on a thread of its own.
class Program {
 public:
  Program(const std::string& portal_origin) {
    diver::lib::RunOptions options;
    options.args = {"diver-desktop"};
    options.instance_name = fmt::format("diver-bench-responsiveness-{}", ::getpid());
    options.make_backend = [this] {
      auto backend = std::make_unique<diver::shell::FakeBackend>();
      fake_ = backend.get();
      return backend;
    };
    options.on_built = [this, portal_origin](const diver::shell::App& app) {
      // The portal account talks to the loopback portal with a stored sign-in, as its tests do.
      auto zuvevu = app.try_state<diver::zuvevu::Zuvevu>();
      auto setup = std::make_shared<diver::zuvevu::PortalSetup>();
      setup->origin = portal_origin;
      auto vault = std::make_shared<MemoryVault>(diver::zuvevu::serialize_stored_session(
          {"refresh-1", "user-7", std::string("a@b.ch"), 1}));
      setup->open_vault = [vault](std::string_view, std::string_view)
          -> std::expected<std::shared_ptr<diver::zuvevu::Vault>, std::string> { return vault; };
      setup->open_browser = [](const std::string&) -> std::expected<void, std::string> {
        return {};
      };
      if (!zuvevu) {
        throw std::runtime_error("the portal account's state is not managed");
      }
      {
        std::lock_guard lock(zuvevu->mutex);
        zuvevu->setup = std::move(setup);
      }
      // The automatic update check would ask the real portal; it is put off past the run.
      auto updater =
          std::make_shared<diver::updates::UpdaterConfig>(diver::updates::default_updater_config());
      updater->first_check_delay = std::chrono::hours(24);
      (void)app.try_manage(std::move(updater));
      {
        std::lock_guard lock(mutex_);
        app_.emplace(app);
      }
      built_.notify_all();
    };
    thread_ = std::thread([this, options = std::move(options)]() mutable {
      exit_code_ = diver::lib::run(std::move(options));
      std::lock_guard lock(mutex_);
      ended_ = true;
      built_.notify_all();
    });
    std::unique_lock lock(mutex_);
    if (!built_.wait_for(lock, std::chrono::seconds(60), [&] { return app_ || ended_; }) || !app_) {
      throw std::runtime_error("the program did not start");
    }
  }

  ~Program() {
    {
      std::lock_guard lock(mutex_);
      if (app_ && !ended_) app_->exit(0);
    }
    thread_.join();
    app_.reset();
  }

  diver::shell::FakeBackend& fake() { return *fake_; }

  Receiver invoke(const std::string& label, const std::string& command, const json& args,
                  const CallOptions& options = {}) {
    return fake_->invoke(label, command, args.dump(), options);
  }

  // One call, waited on for at most `bound`; none when it did not answer in time.
  std::optional<Answer> call(const std::string& label, const std::string& command,
                             const json& args = json::object(), const CallOptions& options = {},
                             std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto reply = invoke(label, command, args, options);
    bool timed_out = false;
    auto value = reply.wait_for(bound, &timed_out);
    if (timed_out) return std::nullopt;
    if (!value) return Answer(std::unexpected(std::string("the reply was dropped")));
    return std::move(*value);
  }

  bool wait_for_window(const std::string& label, std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      if (fake_->window(label)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  diver::shell::FakeBackend* fake_ = nullptr;
  std::mutex mutex_;
  std::condition_variable built_;
  std::optional<diver::shell::App> app_;
  bool ended_ = false;
  int exit_code_ = 0;
  std::thread thread_;
};

// ---- calls and their times -------------------------------------------------------------------

struct Outcome {
  double ms = 0;
  bool answered = false;  // false: still open when the wait ended (ms is its age then)
  bool ok = false;
  std::string text;  // the reply or the error, cut short
};

// When the calls of a phase stop being waited on: its end plus the grace.
struct Phase {
  std::atomic<bool> stopping{false};
  std::atomic<Clock::rep> give_up_at{Clock::time_point::max().time_since_epoch().count()};
  void stop(Clock::duration grace) {
    give_up_at = (Clock::now() + grace).time_since_epoch().count();
    stopping = true;
  }
  bool given_up() const { return Clock::now().time_since_epoch().count() >= give_up_at.load(); }
};

// Waits for the reply in slices until it comes or the phase gives up on it.
Outcome await(Receiver& reply, Clock::time_point start, const Phase& phase) {
  Outcome outcome;
  for (;;) {
    bool timed_out = false;
    auto value = reply.wait_for(std::chrono::milliseconds(50), &timed_out);
    if (!timed_out) {
      outcome.ms = ms_since(start);
      outcome.answered = true;
      if (!value) {
        outcome.text = "the reply was dropped";
      } else {
        outcome.ok = value->has_value();
        outcome.text = (value->has_value() ? **value : value->error()).substr(0, 160);
      }
      return outcome;
    }
    if (phase.given_up()) {
      outcome.ms = ms_since(start);
      return outcome;
    }
  }
}

struct Record {
  std::mutex mutex;
  std::vector<Outcome> outcomes;
  void add(Outcome outcome) {
    std::lock_guard lock(mutex);
    outcomes.push_back(std::move(outcome));
  }
};

struct ProbeCall {
  std::string name;
  std::string label;
  std::string command;
  std::function<json(int)> args;  // by call number
  CallOptions options;
};

// Calls the probe every period while the phase runs, each call waited on by a thread of its own
// so that a slow call neither delays the next nor hides its own time.
void run_probe(Program& program, const ProbeCall& probe, Phase& phase, Record& record) {
  std::vector<std::thread> waiters;
  std::atomic<std::size_t> open{0};
  auto next = Clock::now();
  for (int number = 0; !phase.stopping; ++number) {
    if (open < kMaxOpenProbeCalls) {
      ++open;
      const auto start = Clock::now();
      auto reply = std::make_shared<Receiver>(
          program.invoke(probe.label, probe.command, probe.args(number), probe.options));
      waiters.emplace_back([&, reply, start] {
        record.add(await(*reply, start, phase));
        --open;
      });
    }
    next += kProbePeriod;
    while (!phase.stopping && Clock::now() < next)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& waiter : waiters) waiter.join();
}

// ---- loads -----------------------------------------------------------------------------------

struct LoadCall {
  std::string name;
  std::string command;
  // The arguments of call number `n`, with what to clean once it answered.
  std::function<std::pair<json, std::function<void()>>(int n)> prepare;
};

// Calls the command again each time it answers, until the phase stops; at most four calls a
// second, so that a command refused at once stays one load and does not become a flood.
void run_load(Program& program, const LoadCall& load, Phase& phase, Record& record) {
  Clock::time_point last_start;
  for (int n = 0; !phase.stopping; ++n) {
    if (n > 0) std::this_thread::sleep_until(last_start + kLoadPeriod);
    last_start = Clock::now();
    auto [args, clean] = load.prepare(n);
    const auto start = Clock::now();
    auto reply = program.invoke("files", load.command, args);
    auto outcome = await(reply, start, phase);
    const bool answered = outcome.answered;
    record.add(std::move(outcome));
    if (clean) clean();
    if (!answered) return;
  }
}

// ---- the fixture files -----------------------------------------------------------------------

// Incompressible bytes, so that the archives cost what real files cost.
void fill_random(std::vector<char>& block, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(block.data() + i, &x, 8);
  }
}

// Eight large files (four contents, each twice, so the duplicate search reads them all) and
// 400 small files in 20 folders.
std::uint64_t make_tree(const fs::path& root, std::uint64_t mib) {
  std::uint64_t bytes = 0;
  std::vector<char> block(1 << 20);
  const std::uint64_t large_mib = std::max<std::uint64_t>(1, mib / 8);
  for (int file = 0; file < 8; ++file) {
    const fs::path folder = root / fmt::format("large-{}", file % 2);
    fs::create_directories(folder);
    std::ofstream out(folder / fmt::format("part-{}.bin", file), std::ios::binary);
    for (std::uint64_t i = 0; i < large_mib; ++i) {
      fill_random(block, (file / 2) * 100'000 + i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    bytes += large_mib << 20;
  }
  block.resize(4096);
  for (int i = 0; i < 400; ++i) {
    const fs::path folder = root / fmt::format("small-{:02}", i / 20);
    if (i % 20 == 0) fs::create_directories(folder);
    fill_random(block, 7'000'000 + i);
    std::ofstream(folder / fmt::format("note-{:03}.txt", i), std::ios::binary)
        .write(block.data(), static_cast<std::streamsize>(block.size()));
    bytes += block.size();
  }
  return bytes;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
void put_be16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                   static_cast<uInt>(body.size()))));
}

// A valid grey PNG of `edge` × `edge` zeros: a small file that decodes into the whole budget.
std::string zero_png(std::uint32_t edge) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_be32(header, edge);
  put_be32(header, edge);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  png_chunk(out, "IHDR", header);
  z_stream stream{};
  deflateInit(&stream, 9);
  std::vector<unsigned char> row(edge + 1, 0);  // filter byte and samples
  std::string compressed;
  std::vector<unsigned char> buffer(1 << 16);
  for (std::uint32_t y = 0; y < edge; ++y) {
    stream.next_in = row.data();
    stream.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == edge ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      compressed.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  png_chunk(out, "IDAT", compressed);
  png_chunk(out, "IEND", "");
  return out;
}

// Bits written least significant first, as GIF's LZW codes are.
struct LsbBits {
  std::string bytes;
  std::uint32_t buffer = 0;
  int count = 0;
  void put(std::uint32_t code, int size) {
    buffer |= code << count;
    count += size;
    while (count >= 8) {
      bytes.push_back(static_cast<char>(buffer & 0xFF));
      buffer >>= 8;
      count -= 8;
    }
  }
  void finish() {
    if (count > 0) bytes.push_back(static_cast<char>(buffer & 0xFF));
    buffer = 0;
    count = 0;
  }
};

// A GIF with a 16 × 16 screen and one frame of `frame_edge` × `frame_edge` pixels of colour 0,
// coded as ever longer runs (each code one pixel longer than the last), so that a few MB hold
// billions of pixels.
std::string huge_frame_gif(std::uint32_t frame_edge) {
  std::string out = "GIF89a";
  out += std::string("\x10\x00\x10\x00\x81\x00\x00", 7);  // 16×16, global table of 4 colours
  out += std::string("\x00\x00\x00\xff\xff\xff\x80\x80\x80\x40\x40\x40", 12);
  out += std::string("\x2c\x00\x00\x00\x00", 5);
  out.push_back(static_cast<char>(frame_edge & 0xFF));
  out.push_back(static_cast<char>(frame_edge >> 8));
  out.push_back(static_cast<char>(frame_edge & 0xFF));
  out.push_back(static_cast<char>(frame_edge >> 8));
  out.push_back('\x00');
  constexpr int kMinSize = 2;
  constexpr std::uint32_t kClear = 4, kEnd = 5;
  out.push_back(static_cast<char>(kMinSize));
  LsbBits bits;
  const std::uint64_t pixels = static_cast<std::uint64_t>(frame_edge) * frame_edge;
  std::uint64_t written = 0;
  int size = kMinSize + 1;
  while (written < pixels) {
    bits.put(kClear, size);
    size = kMinSize + 1;
    bits.put(0, size);  // one pixel; no entry yet
    written += 1;
    // Each code names the entry being made (prefix = the last code, plus its first pixel).
    for (std::uint32_t entry = kEnd + 1; entry < 4096 && written < pixels; ++entry) {
      bits.put(entry, size);
      written += entry - 4;
      if (entry == (1u << size) - 1 && size < 12) ++size;
    }
  }
  bits.put(kEnd, size);
  bits.finish();
  for (std::size_t at = 0; at < bits.bytes.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, bits.bytes.size() - at);
    out.push_back(static_cast<char>(n));
    out.append(bits.bytes, at, n);
  }
  out.push_back('\x00');
  out.push_back('\x3b');
  return out;
}

// Bits written most significant first, with JPEG's byte stuffing.
struct MsbBits {
  std::string bytes;
  std::uint32_t buffer = 0;
  int count = 0;
  void put(std::uint32_t code, int size) {
    for (int i = size - 1; i >= 0; --i) {
      buffer = (buffer << 1) | ((code >> i) & 1);
      if (++count == 8) {
        bytes.push_back(static_cast<char>(buffer));
        if (buffer == 0xFF) bytes.push_back('\x00');
        buffer = 0;
        count = 0;
      }
    }
  }
  void finish() {
    while (count != 0) put(1, 1);
  }
};

void jpeg_segment(std::string& out, unsigned marker, const std::string& data) {
  out.push_back('\xff');
  out.push_back(static_cast<char>(marker));
  put_be16(out, static_cast<std::uint32_t>(data.size() + 2));
  out += data;
}

// A grey progressive JPEG of `edge` × `edge`: its DC scan, then the same AC scan `scans` times,
// each covering every block with runs of 32767 empty blocks. Every scan is a pass over the whole
// picture's coefficients, which a progressive decoder keeps (two bytes a pixel).
std::string many_scans_jpeg(std::uint32_t edge, int scans, bool progressive = true) {
  std::string out = "\xff\xd8";
  jpeg_segment(out, 0xDB, std::string(1, '\x00') + std::string(64, '\x01'));
  std::string frame = "\x08";
  put_be16(frame, edge);
  put_be16(frame, edge);
  frame += std::string("\x01\x01\x11\x00", 4);
  jpeg_segment(out, progressive ? 0xC2 : 0xC0, frame);
  // DC table: symbol 0 (no difference) as the one-bit code 0.
  std::string dc = std::string(1, '\x00') + std::string(1, '\x01') + std::string(15, '\x00');
  dc.push_back('\x00');
  jpeg_segment(out, 0xC4, dc);
  // AC table: the end-of-block runs 0x00…0xE0 (and the end of block), four bits each.
  std::string ac = std::string(1, '\x10') + std::string(3, '\x00') + std::string(1, '\x0f') +
                   std::string(12, '\x00');
  for (int r = 0; r < 15; ++r) ac.push_back(static_cast<char>(r << 4));
  jpeg_segment(out, 0xC4, ac);
  const std::uint64_t blocks = static_cast<std::uint64_t>((edge + 7) / 8) * ((edge + 7) / 8);
  {
    jpeg_segment(out, 0xDA,
                 progressive ? std::string("\x01\x01\x00\x00\x00\x00", 6)
                             : std::string("\x01\x01\x00\x00\x3f\x00", 6));
    MsbBits bits;
    for (std::uint64_t b = 0; b < blocks; ++b) {
      bits.put(0, 1);                    // DC difference 0
      if (!progressive) bits.put(0, 4);  // end of block
    }
    bits.finish();
    out += bits.bytes;
  }
  if (progressive) {
    for (int scan = 0; scan < scans; ++scan) {
      jpeg_segment(out, 0xDA, std::string("\x01\x01\x00\x01\x3f\x00", 6));
      MsbBits bits;
      for (std::uint64_t covered = 0; covered < blocks; covered += 32767) {
        bits.put(14, 4);  // EOB14: a run of 2^14 + the next 14 bits
        bits.put(16383, 14);
      }
      bits.finish();
      out += bits.bytes;
    }
  }
  out += "\xff\xd9";
  return out;
}

// A baseline JPEG header that promises `edge` × `edge` and then holds a single block.
std::string short_jpeg(std::uint32_t edge) {
  std::string full = many_scans_jpeg(8, 0, false);
  std::string out = full;
  const std::size_t sof = out.find("\xff\xc0");
  out[sof + 5] = static_cast<char>(edge >> 8);
  out[sof + 6] = static_cast<char>(edge & 0xFF);
  out[sof + 7] = static_cast<char>(edge >> 8);
  out[sof + 8] = static_cast<char>(edge & 0xFF);
  return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- printing --------------------------------------------------------------------------------

struct Figures {
  std::size_t calls = 0;
  double p50 = 0, p99 = 0, max = 0;
  bool max_open = false;  // the slowest call never answered
  std::size_t late = 0;   // slower than 2 s or never answered
  std::size_t errors = 0;
  std::string first_error;
};

Figures figures_of(Record& record) {
  std::lock_guard lock(record.mutex);
  Figures f;
  std::vector<double> ms;
  for (const auto& o : record.outcomes) {
    ms.push_back(o.ms);
    if (!o.answered || o.ms > kLateMs) ++f.late;
    if (o.ms >= f.max) {
      f.max = o.ms;
      f.max_open = !o.answered;
    }
    if (o.answered && !o.ok) {
      if (f.errors++ == 0) f.first_error = o.text;
    }
  }
  f.calls = ms.size();
  f.p50 = percentile(ms, 0.50);
  f.p99 = percentile(ms, 0.99);
  return f;
}

// "cancelled" or "completed", from a copy's reply.
std::string describe_copy(const std::string& reply) {
  auto value = json::parse(reply, nullptr, false);
  if (value.is_discarded() || !value.contains("failures")) return reply.substr(0, 80);
  for (const auto& failure : value["failures"])
    if (failure.value("error", "") == "Operation cancelled") return "cancelled";
  return fmt::format("completed {} items, {} failures", value.value("completed", 0),
                     value["failures"].size());
}

std::string ms_text(double ms, bool open = false) {
  return fmt::format("{}{:.1f}", open ? ">" : "", ms);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t tree_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const double phase_s = argc > 2 ? std::atof(argv[2]) : 6.0;
  if (tree_mib < 8) tree_mib = 8;
  const auto phase_length = std::chrono::milliseconds(static_cast<long>(phase_s * 1000));
  const char* base_env = std::getenv("DIVER_BENCH_DIR");
  const fs::path base = base_env != nullptr ? fs::path(base_env) : fs::temp_directory_path();
  const fs::path home = base / fmt::format("diver-bench-responsiveness-{}", ::getpid());
  // The tree, four copies and two archives at once, with room to spare.
  while (tree_mib > 8 && free_bytes(base) < (8 * tree_mib + 2048) << 20) tree_mib /= 2;

  // The archives cannot be cancelled: a phase's end waits for them, at 10 MiB/s at worst.
  const auto drain_bound = std::chrono::seconds(60 + tree_mib / 10);
  // Whatever happens, the run ends within its bound and leaves no folder behind: setup, four
  // phases with their drains, four cancel rounds of at most 3 minutes each.
  const auto bound =
      std::chrono::seconds(300) + 4 * (phase_length + drain_bound) + 4 * std::chrono::seconds(180);
  std::thread([home, bound] {
    std::this_thread::sleep_for(bound);
    std::fprintf(
        stderr, "bench_responsiveness: still running after %lld s; giving up\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
    std::error_code ignored;
    fs::remove_all(home, ignored);
    std::_Exit(3);
  }).detach();

  fs::create_directories(home);
  struct RemoveHome {
    fs::path home;
    ~RemoveHome() {
      std::error_code ignored;
      fs::remove_all(home, ignored);
    }
  } remove_home{home};
  for (const char* name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    ::unsetenv(name);
  ::setenv("HOME", home.c_str(), 1);
  const fs::path work = home / "bench";
  const fs::path tree = work / "tree";
  const fs::path out = work / "out";
  const fs::path twenty = work / "twenty";
  const fs::path hostile = work / "hostile";
  for (const auto& folder : {out, twenty, hostile}) fs::create_directories(folder);
  for (int i = 0; i < 20; ++i)
    write_file(twenty / fmt::format("item-{:02}.txt", i), fmt::format("item {}\n", i));

  const auto made = Clock::now();
  const std::uint64_t tree_bytes = make_tree(tree, tree_mib);
  const std::vector<std::pair<std::string, std::string>> pictures = {
      {"frame.gif", huge_frame_gif(16'000)},
      {"scans.jpg", many_scans_jpeg(11'000, 160)},
      {"zeros.png", zero_png(11'000)},
      {"short.jpg", short_jpeg(11'000)},
  };
  for (const auto& [name, bytes] : pictures) write_file(hostile / name, bytes);
  std::printf("home %s; tree %llu MiB; files made in %.1f s; %.0f s a phase\n", home.c_str(),
              static_cast<unsigned long long>(tree_bytes >> 20), ms_since(made) / 1000, phase_s);

  try {
    SilentPortal portal;
    Program program(portal.origin());
    if (!program.wait_for_window("main", std::chrono::seconds(30))) {
      std::fprintf(stderr, "the setup step made no main window\n");
      return 1;
    }
    // The start page opens the file manager, which opens the index.
    auto opened = program.call("main", "plugin:desktop|open_files");
    if (!opened || !*opened || !program.wait_for_window("files", std::chrono::seconds(30))) {
      std::fprintf(stderr, "the file manager did not open: %s\n",
                   opened ? (*opened ? "no window" : opened->error().c_str()) : "no reply");
      return 1;
    }
    // The badge comes from the portal page in the main window.
    CallOptions portal_page;
    portal_page.page_url = std::string(diver::context::portal_origin_text()) + "/";
    portal_page.native_url = portal_page.page_url;

    const std::vector<ProbeCall> probes = {
        {"read_directory (20)",
         "files",
         "plugin:files|read_directory",
         [&](int) {
           return json{{"path", twenty.string()}};
         },
         {}},
        {"get_indexer_status",
         "files",
         "plugin:files|get_indexer_status",
         [](int) { return json::object(); },
         {}},
        {"set_unread_badge", "main", "plugin:desktop|set_unread_badge",
         [](int n) {
           return json{{"count", 1 + n % 2}};
         },
         portal_page},
    };
    for (const auto& probe : probes) {
      auto first = program.call(probe.label, probe.command, probe.args(0), probe.options);
      if (!first || !*first) {
        std::fprintf(stderr, "%s does not work: %s\n", probe.name.c_str(),
                     first ? first->error().c_str() : "no reply");
        return 1;
      }
    }

    std::atomic<int> serial{0};
    auto copy_load = [&](std::string name) {
      return LoadCall{std::move(name), "plugin:files|copy_items",
                      [&](int) -> std::pair<json, std::function<void()>> {
                        const fs::path into = out / fmt::format("copy-{}", serial++);
                        fs::create_directories(into);
                        return {json{{"sources", json::array({tree.string()})},
                                     {"destinationDirectory", into.string()},
                                     {"conflictPolicy", "keep_both"}},
                                [into] { fs::remove_all(into); }};
                      }};
    };
    auto zip_load = [&](std::string name) {
      return LoadCall{std::move(name), "plugin:files|create_zip_archive",
                      [&](int) -> std::pair<json, std::function<void()>> {
                        const fs::path into = out / fmt::format("zip-{}", serial++);
                        fs::create_directories(into);
                        return {json{{"sources", json::array({tree.string()})},
                                     {"destinationDirectory", into.string()},
                                     {"archiveName", "tree.zip"}},
                                [into] { fs::remove_all(into); }};
                      }};
    };
    auto plain_load = [&](std::string name, std::string command, json args) {
      return LoadCall{std::move(name), std::move(command),
                      [args](int) -> std::pair<json, std::function<void()>> {
                        return {args, {}};
                      }};
    };
    auto picture_load = [&](const std::string& picture) {
      return LoadCall{
          "get_image_thumbnail " + picture, "plugin:files|get_image_thumbnail",
          [&, picture](int) -> std::pair<json, std::function<void()>> {
            // A new name each time, so that nothing remembered answers for it.
            const fs::path link = hostile / fmt::format("{}-{}", serial++, picture);
            fs::create_hard_link(hostile / picture, link);
            return {json{{"path", link.string()}, {"edge", 256}}, [link] { fs::remove(link); }};
          }};
    };
    std::vector<LoadCall> file_loads = {
        copy_load("copy_items 1"),
        copy_load("copy_items 2"),
        copy_load("copy_items 3"),
        copy_load("copy_items 4"),
        zip_load("create_zip_archive 1"),
        zip_load("create_zip_archive 2"),
        plain_load("find_duplicates", "plugin:files|find_duplicates", {{"root", tree.string()}}),
        plain_load("analyze_storage", "plugin:files|analyze_storage",
                   {{"root", tree.string()}, {"sameFileSystem", true}}),
    };
    const json organization = {{"organizationId", kOrganization}};
    std::vector<LoadCall> portal_loads = {
        plain_load("zuvevu_organizations 1", "plugin:zuvevu|zuvevu_organizations", json::object()),
        plain_load("zuvevu_organizations 2", "plugin:zuvevu|zuvevu_organizations", json::object()),
        plain_load("zuvevu_list_files 1", "plugin:zuvevu|zuvevu_list_files", organization),
        plain_load("zuvevu_list_files 2", "plugin:zuvevu|zuvevu_list_files", organization),
        plain_load("zuvevu_stamps", "plugin:zuvevu|zuvevu_stamps", organization),
        plain_load("zuvevu_logo", "plugin:zuvevu|zuvevu_logo", organization),
    };
    std::vector<LoadCall> picture_loads;
    for (const auto& [name, bytes] : pictures) picture_loads.push_back(picture_load(name));

    struct PhaseResult {
      std::string name;
      std::vector<Figures> probes;
      std::vector<std::pair<std::string, Figures>> loads;
      double drain_ms = 0;
      bool drained = true;
    };
    std::vector<PhaseResult> results;

    auto run_phase = [&](const std::string& name, std::vector<const LoadCall*> loads,
                         bool with_portal) {
      portal.hold(with_portal);
      Phase probe_phase, phase;
      std::vector<std::unique_ptr<Record>> probe_records, load_records;
      std::vector<std::thread> threads;
      std::atomic<std::size_t> loads_running{loads.size()};
      for (const auto* load : loads) {
        load_records.push_back(std::make_unique<Record>());
        threads.emplace_back([&, load, record = load_records.back().get()] {
          run_load(program, *load, phase, *record);
          --loads_running;
        });
      }
      // The loads take hold before the probes start.
      std::this_thread::sleep_for(loads.empty() ? std::chrono::milliseconds(0)
                                                : std::chrono::milliseconds(300));
      for (const auto& probe : probes) {
        probe_records.push_back(std::make_unique<Record>());
        threads.emplace_back([&, &probe = probe, record = probe_records.back().get()] {
          run_probe(program, probe, probe_phase, *record);
        });
      }
      std::this_thread::sleep_for(phase_length);
      // The end: no new calls, the copies cancelled one after the other, the portal's
      // connections dropped; what answers within the grace is still counted.
      const auto ending = Clock::now();
      portal.hold(false);
      probe_phase.stop(kGrace);
      phase.stop(drain_bound);
      bool drained = false;
      std::thread canceller([&] {
        while (loads_running > 0 && !phase.given_up()) {
          (void)program.call("files", "plugin:files|cancel_file_operation", json::object(), {},
                             std::chrono::seconds(5));
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        drained = loads_running == 0;
      });
      canceller.join();
      for (auto& thread : threads) thread.join();
      PhaseResult result;
      result.name = name;
      result.drain_ms = ms_since(ending);
      result.drained = drained;
      for (auto& record : probe_records) result.probes.push_back(figures_of(*record));
      for (std::size_t i = 0; i < loads.size(); ++i)
        result.loads.emplace_back(loads[i]->name, figures_of(*load_records[i]));
      results.push_back(std::move(result));
      // Nothing of this phase's work may still run in the next.
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(out, ignored)) fs::remove_all(entry, ignored);
    };

    std::vector<const LoadCall*> load1, load2, load3;
    for (const auto& l : file_loads) load1.push_back(&l);
    for (const auto& l : portal_loads) load2.push_back(&l);
    load3 = load1;
    load3.insert(load3.end(), load2.begin(), load2.end());
    for (const auto& l : picture_loads) load3.push_back(&l);

    run_phase("idle", {}, false);
    run_phase("load 1: 8 file commands", load1, false);
    run_phase("load 2: 6 portal commands", load2, true);
    run_phase("load 3: both + 4 hostile thumbnails", load3, true);

    // Cancel to end: the copy is cancelled once its progress passes a share of the tree's bytes.
    struct CancelRound {
      double share;
      std::string outcome;
      double ms = -1;
    };
    std::vector<CancelRound> rounds = {{0.25, {}}, {0.5, {}}, {0.9, {}}, {1.0, {}}};
    for (auto& round : rounds) {
      const fs::path into = out / fmt::format("cancel-{}", serial++);
      fs::create_directories(into);
      auto reply = program.invoke("files", "plugin:files|copy_items",
                                  json{{"sources", json::array({tree.string()})},
                                       {"destinationDirectory", into.string()},
                                       {"conflictPolicy", "keep_both"}});
      const auto started = Clock::now();
      bool cancelled = false;
      Clock::time_point cancel_at;
      while (!reply.is_ready() && ms_since(started) < 120'000) {
        auto progress = program.call("files", "plugin:files|file_operation_progress",
                                     json::object(), {}, std::chrono::seconds(5));
        if (progress && *progress) {
          auto value = json::parse(**progress);
          if (value["active"].get<bool>() &&
              static_cast<double>(value["bytes_copied"].get<std::uint64_t>()) >=
                  round.share * static_cast<double>(tree_bytes)) {
            cancel_at = Clock::now();
            (void)program.call("files", "plugin:files|cancel_file_operation", json::object(), {},
                               std::chrono::seconds(5));
            cancelled = true;
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      bool timed_out = false;
      auto value = reply.wait_for(std::chrono::seconds(60), &timed_out);
      if (!cancelled) {
        round.outcome = timed_out ? "no answer" : "ended before the cancel";
      } else if (timed_out) {
        round.ms = ms_since(cancel_at);
        round.outcome = "no answer within 60 s";
      } else {
        round.ms = ms_since(cancel_at);
        round.outcome = !value               ? "dropped"
                        : value->has_value() ? describe_copy(**value)
                                             : "failed: " + value->error();
      }
      std::error_code ignored;
      fs::remove_all(into, ignored);
    }

    // ---- the table ----
    const auto& idle = results.front();
    std::printf(
        "\naim: p99 <= 1000 ms under each load, no call slower than 2 s (\">2s\" counts the calls "
        "that took longer or never answered), cancel to end <= 1000 ms; the peer is the idle "
        "figure of this run. A probe is called every %lld ms, at most %zu calls open; a time "
        "near the phase's length means the call waited for the load's end.\n",
        static_cast<long long>(kProbePeriod.count()), kMaxOpenProbeCalls);
    std::printf("%-38s %-20s %6s %9s %9s %10s %5s %10s  %s\n", "phase", "command", "calls",
                "p50 ms", "p99 ms", "max ms", ">2s", "idle p99", "aim");
    bool all_met = true;
    for (const auto& phase : results) {
      for (std::size_t i = 0; i < probes.size(); ++i) {
        const Figures& f = phase.probes[i];
        const bool met = f.p99 <= 1000 && f.late == 0;
        all_met = all_met && met;
        std::printf(
            "%-38s %-20s %6zu %9.1f %9.1f %10s %5zu %10.1f  %s%s\n",
            i == 0 ? phase.name.c_str() : "", probes[i].name.c_str(), f.calls, f.p50, f.p99,
            ms_text(f.max, f.max_open).c_str(), f.late, idle.probes[i].p99, met ? "met" : "MISSED",
            f.errors ? fmt::format(" ({} errors: {})", f.errors, f.first_error).c_str() : "");
      }
    }
    std::printf("\nthe loads (calls answered in the phase and its drain; time per call):\n");
    for (const auto& phase : results) {
      if (phase.loads.empty()) continue;
      std::printf("%s — drained in %.1f s%s\n", phase.name.c_str(), phase.drain_ms / 1000,
                  phase.drained ? "" : " (NOT drained: work of it ran on)");
      for (const auto& [name, f] : phase.loads)
        std::printf("  %-34s %3zu calls, p50 %9.1f ms, max %10s ms, %zu errors%s%s\n", name.c_str(),
                    f.calls, f.p50, ms_text(f.max, f.max_open).c_str(), f.errors,
                    f.errors ? ": " : "", f.first_error.substr(0, 90).c_str());
    }
    std::printf(
        "\ncancel to end (a copy of the tree, cancelled when its progress passed a share "
        "of %llu MiB):\n",
        static_cast<unsigned long long>(tree_bytes >> 20));
    for (const auto& round : rounds) {
      const bool met = round.ms >= 0 && round.ms <= 1000;
      all_met = all_met && (met || round.ms < 0);
      std::printf("  at %3.0f %%: %10s ms  %s  (%s)\n", round.share * 100,
                  round.ms < 0 ? "-" : fmt::format("{:.1f}", round.ms).c_str(),
                  round.ms < 0 ? "-" : (met ? "met" : "MISSED"), round.outcome.c_str());
    }
    std::printf("\nportal connections accepted: %d; every aim %s\n", portal.accepted(),
                all_met ? "met" : "NOT met");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_responsiveness: %s\n", failure.what());
    return 1;
  }
  return 0;
}
