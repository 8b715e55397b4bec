/*
 * Checks the file logger from the text of a line to the files left in its folder: level filtering,
 * appending, rotation at the size limit and the logging of panics. Most tests install the logger
 * on a temporary folder with a clock fixed at kNow, log through the free functions and compare
 * desktop.log with text built by format_line. The installed logger and the panic hook are shared
 * by the whole process, so the fixtures take them out again after each test. Rotation tests fill
 * desktop.log close to its limit before they install, because the size found then counts towards
 * the limit.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_file_sink.h"
#include "shell/panic.h"
#include "shell/thread.h"
#include "support/temp_dir.h"

namespace diver::log {
namespace {

namespace fs = std::filesystem;
using diver::testing::read_file;
using diver::testing::TempDir;
using diver::testing::write_file;

// 2026-12-14 10:20:48 UTC
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797243648));
// The name desktop.log gets when it is rotated at kNow: the time of the rotation in UTC, with
// hyphens where a log line has colons.
constexpr std::string_view kNowRotated = "desktop_2026-12-14_10-20-48.log";

// Splits at line feeds. The line feed that ends the last record adds no empty entry, so the size
// of the result is the number of lines written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lists files and folders alike, one level deep. The set sorts the names, so a comparison does not
// depend on the order in which the file system returns them.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class LogTest : public ::testing::Test {
 protected:
  // Runs even when an assertion ended the test early, and before dir_ is destroyed, so no logger
  // reaches the next test or outlives its folder.
  void TearDown() override { uninstall_logger(); }

  // The size limit keeps its default, which the tests below pin at 1,000,000 bytes. With the clock
  // standing still, a rotation in any test that uses these options unchanged gives kNowRotated.
  FileLoggerOptions options() const {
    return {.folder = dir_.path(), .now = [] { return kNow; }};
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  void install() { ASSERT_TRUE(install_file_logger(options()).has_value()); }
  fs::path log_path() const { return dir_ / "desktop.log"; }
  // Tests read the file while the logger is still installed, so they rely on a record being in the
  // file by the time the logging call returns.
  std::string log_text() const { return read_file(log_path()); }

  TempDir dir_;
};

TEST(FormatLine, WritesDateTimeTargetLevelAndMessageInBrackets) {
  struct Case {
    Level level;
    std::string_view text;
  };
  for (const Case& c :
       {Case{Level::Error, "ERROR"}, Case{Level::Warn, "WARN"}, Case{Level::Info, "INFO"},
        Case{Level::Debug, "DEBUG"}, Case{Level::Trace, "TRACE"}}) {
    // The expected text is spelled out here because the other tests use format_line itself to
    // build what they expect.
    EXPECT_EQ(format_line(kNow, c.level, kModeTarget, "[desktop] window mode at start: App"),
              fmt::format("[2026-12-14][10:20:48][zuvevu_ravud_desktop_lib::mode][{}] [desktop] "
                          "window mode at start: App\n",
                          c.text));
  }
}

TEST(FormatLine, PadsEveryFieldAndUsesUtc) {
  // 2027-01-02 03:04:05.9 UTC: padded, and fractions of a second cut off.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1798859045)) +
                    std::chrono::milliseconds(900);
  EXPECT_EQ(format_line(when, Level::Info, "t", "m"), "[2027-01-02][03:04:05][t][INFO] m\n");
  EXPECT_EQ(rotated_file_name("desktop", when), "desktop_2027-01-02_03-04-05.log");
}

TEST(RotatedFileName, RecognisesOnlyTheRotatedShape) {
  struct Case {
    std::string_view name;
    bool rotated;
  };
  // Each rejected name differs from the accepted shape in one respect: a suffix, no time at all, a
  // one-digit month, colons, a letter among the digits, another base name, a wrong separator. The
  // match has to be this strict because rotation deletes earlier rotated files and must leave
  // other files alone.
  for (const Case& c : {
           Case{"desktop_2026-01-05_10-20-30.log", true},
           Case{"desktop_2026-01-05_10-20-30.log.bak", false},
           Case{"desktop.log", false},
           Case{"desktop_2026-1-05_10-20-30.log", false},
           Case{"desktop_2026-01-05_10:20:30.log", false},
           Case{"desktop_2026-01-05_10-20-3x.log", false},
           Case{"other_2026-01-05_10-20-30.log", false},
           Case{"desktopx2026-01-05_10-20-30.log", false},
       }) {
    EXPECT_EQ(is_rotated_file_name("desktop", c.name), c.rotated) << c.name;
  }
}

TEST_F(LogTest, RecordsBeforeInstallAndAfterUninstallAreDropped) {
  EXPECT_FALSE(enabled(Level::Error, kLoggingTarget));
  error(kLoggingTarget, "[desktop] before {}", 1);
  install();
  info(kLoggingTarget, "[desktop] during");
  uninstall_logger();
  EXPECT_FALSE(enabled(Level::Error, kLoggingTarget));
  error(kLoggingTarget, "[desktop] after");
  // Comparing the whole file shows that the record from before the install was neither kept back
  // nor written later.
  EXPECT_EQ(log_text(),
            "[2026-12-14][10:20:48][zuvevu_ravud_desktop_lib::logging][INFO] "
            "[desktop] during\n");
}

TEST_F(LogTest, KeepsInfoAndAboveAndOnlyWarnAndAboveOfTheSqlLayer) {
  install();
  struct Case {
    Level level;
    std::string_view target;
    bool kept;
  };
  // The stricter rule covers "sql" and what follows it after "::", such as "sql::pool". A plain
  // prefix test would also catch "sqlite" and lose its Info record.
  const std::vector<Case> cases = {
      {Level::Error, kMainThreadTarget, true},
      {Level::Warn, kMainThreadTarget, true},
      {Level::Info, kMainThreadTarget, true},
      {Level::Debug, kMainThreadTarget, false},
      {Level::Trace, kMainThreadTarget, false},
      {Level::Info, "sql", false},
      {Level::Warn, "sql", true},
      {Level::Info, "sql::pool", false},
      {Level::Error, "sql::pool", true},
      {Level::Info, "sqlite", true},
  };
  std::string expected;
  for (const Case& c : cases) {
    const std::string message = fmt::format("{} {}", c.target, static_cast<int>(c.level));
    EXPECT_EQ(enabled(c.level, c.target), c.kept) << message;
    write(c.level, c.target, message);
    // Kept lines are collected in call order, so the final comparison finds a leaked record, a
    // lost one and a changed order.
    if (c.kept) expected += format_line(kNow, c.level, c.target, message);
  }
  debug(kWindowsTarget, "dropped {}", 1);
  EXPECT_EQ(log_text(), expected);
}

TEST_F(LogTest, MessagesAreWrittenAsGivenWithoutFormatting) {
  install();
  // With info this text would be a format string whose placeholders have no arguments; write takes
  // a finished message.
  write(Level::Info, kModeTarget, "{} braces {:x} stay");
  EXPECT_EQ(log_text(), format_line(kNow, Level::Info, kModeTarget, "{} braces {:x} stay"));
}

TEST_F(LogTest, CreatesTheFolderWithItsParentsAndAppends) {
  write_file(dir_ / "placeholder", "");
  FileLoggerOptions nested = options();
  nested.folder = dir_ / "a" / "b" / "logs";
  ASSERT_TRUE(install_file_logger(nested).has_value());
  info(kModeTarget, "first");
  // Uninstalling in between makes the second install open an existing file. If it truncated that
  // file, one line would be left instead of two.
  uninstall_logger();
  ASSERT_TRUE(install_file_logger(nested).has_value());
  info(kModeTarget, "second");
  EXPECT_EQ(lines_of(read_file(nested.folder / "desktop.log")).size(), 2u);
}

TEST_F(LogTest, InstallFailsWithTheSystemErrorText) {
  struct Case {
    std::string name;
    std::function<fs::path()> folder;
    std::string error;
  };
  // The folder functions run inside the loop, so each obstacle is created just before the install
  // that has to fail on it.
  const std::vector<Case> cases = {
      {"log file is a folder",
       [&] {
         fs::create_directories(dir_ / "one" / "desktop.log");
         return dir_ / "one";
       },
       "Is a directory"},
      {"folder below a file",
       [&] {
         write_file(dir_ / "plain", "x");
         return dir_ / "plain" / "logs";
       },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    FileLoggerOptions bad = options();
    bad.folder = c.folder();
    const auto result = install_file_logger(bad);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    // A failed install leaves no logger behind, not even one that would take errors.
    EXPECT_FALSE(enabled(Level::Error, kLoggingTarget)) << c.name;
  }
}

TEST_F(LogTest, RotatesAtStartOnlyWhenTheFileIsAtTheLimit) {
  struct Case {
    std::size_t initial;
    bool rotated_at_start;
  };
  for (const Case& c : {Case{1'000'000, true}, Case{999'999, false}}) {
    // A folder for each case keeps the rotated file of the first case from being found in the
    // second.
    TempDir dir;
    const std::string old(c.initial, 'x');
    write_file(dir / "desktop.log", old);
    ASSERT_TRUE(install_file_logger({.folder = dir.path(), .now = [] { return kNow; }}));
    if (c.rotated_at_start) {
      EXPECT_EQ(read_file(dir / std::string(kNowRotated)), old);
      EXPECT_EQ(read_file(dir / "desktop.log"), "");
    } else {
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"desktop.log"});
    }
    // The first line takes either file past the limit, so it starts a new file.
    info(kModeTarget, "line");
    // Both cases end alike. The 1,000,000 bytes were moved away during the install, the 999,999
    // bytes only when the line no longer fitted.
    EXPECT_EQ(read_file(dir / std::string(kNowRotated)), old) << c.initial;
    EXPECT_EQ(read_file(dir / "desktop.log"), format_line(kNow, Level::Info, kModeTarget, "line"));
    // The logger has to go before this iteration's folder is removed, which is earlier than
    // TearDown.
    uninstall_logger();
  }
}

TEST_F(LogTest, RotatesBeforeTheLineThatWouldPassTheLimit) {
  const std::string line = format_line(kNow, Level::Info, kModeTarget, "line");
  // The size of a line includes its line feed, so two lines bring the file to exactly 1,000,000
  // bytes. A write may reach the limit and only the third line rotates, whereas a file found at
  // the limit during an install is rotated right away.
  const std::string old(1'000'000 - 2 * line.size(), 'x');  // room for exactly two lines
  write_file(log_path(), old);
  install();
  info(kModeTarget, "line");
  info(kModeTarget, "line");
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"desktop.log"});
  EXPECT_EQ(fs::file_size(log_path()), 1'000'000u);
  info(kModeTarget, "line");
  EXPECT_EQ(read_file(dir_ / std::string(kNowRotated)), old + line + line);
  EXPECT_EQ(log_text(), line);
}

TEST_F(LogTest, RotationDeletesAllEarlierRotatedFilesAndKeepsTheNewOne) {
  write_file(log_path(), std::string(1'000'000, 'x'));
  write_file(dir_ / "desktop_2026-01-10_08-00-00.log", "january");
  write_file(dir_ / "desktop_2026-02-10_08-00-00.log", "february");
  write_file(dir_ / "other.log", "unrelated");
  install();
  info(kModeTarget, "line");
  // The file just rotated has the same shape of name as the two deleted ones, so the clean-up has
  // to spare it by its exact name.
  EXPECT_EQ(names_in(dir_.path()),
            (std::set<std::string>{"desktop.log", std::string(kNowRotated), "other.log"}));
  EXPECT_EQ(fs::file_size(dir_ / std::string(kNowRotated)), 1'000'000u);
}

TEST_F(LogTest, RotationMovesAnEntryWithTheNewNameAsideToBak) {
  // An entry of that name that is not a rotated file (here a folder) survives the clean-up.
  fs::create_directories(dir_ / std::string(kNowRotated) / "inside");
  // At the limit already, so the install itself rotates and no record is needed.
  write_file(log_path(), std::string(1'000'000, 'x'));
  install();
  EXPECT_TRUE(fs::exists(dir_ / (std::string(kNowRotated) + ".bak") / "inside"));
  EXPECT_EQ(fs::file_size(dir_ / std::string(kNowRotated)), 1'000'000u);
  EXPECT_EQ(log_text(), "");
}

TEST_F(LogTest, ARotationThatCannotRenameKeepsTheEarlierFileAndStopsAtTheLimit) {
  using namespace std::chrono_literals;
  // Folders at the rotated name and at its ".bak": desktop.log cannot be renamed at kNow.
  fs::create_directories(dir_ / std::string(kNowRotated) / "inside");
  // The content matters: a folder cannot be renamed over one that is not empty, so the entry at
  // the rotated name cannot be moved aside either.
  fs::create_directories(dir_ / (std::string(kNowRotated) + ".bak") / "inside");
  const fs::path january = dir_ / "desktop_2026-01-10_08-00-00.log";
  write_file(january, "january");
  // Ten bytes of room are fewer than the date field alone takes, so the very first record needs a
  // rotation.
  const std::string old(1'000'000 - 10, 'x');
  write_file(log_path(), old);
  // Shared with the logger's clock function, so the test can move the time on after the options
  // have been handed over.
  auto now = std::make_shared<std::chrono::system_clock::time_point>(kNow);
  FileLoggerOptions opts = options();
  opts.now = [now] { return *now; };
  ASSERT_TRUE(install_file_logger(std::move(opts)).has_value());

  for (int i = 0; i < 100; ++i) info(kModeTarget, "line {}", i);
  EXPECT_EQ(read_file(january), "january") << "nothing is deleted before the rename succeeded";
  EXPECT_EQ(fs::file_size(log_path()), old.size()) << "the file does not grow past its limit";

  // Half a minute later the name would be free, but the rotation is not tried again yet.
  *now = kNow + 30s;
  // The 101st record to be dropped. At 10:21:18 the rotated name would differ from the blocked
  // one, so only the wait between attempts holds the rotation back.
  info(kModeTarget, "line 100");
  EXPECT_EQ(fs::file_size(log_path()), old.size());
  EXPECT_TRUE(fs::exists(january));

  *now = kNow + 61s;
  info(kModeTarget, "after");
  EXPECT_FALSE(fs::exists(january));
  // 10:20:48 plus 61 seconds is 10:21:49. Comparing inside EXPECT_TRUE keeps a failure from
  // printing nearly a megabyte of text.
  EXPECT_TRUE(read_file(dir_ / "desktop_2026-12-14_10-21-49.log") == old);
  const auto lines = lines_of(log_text());
  // The new file opens with the report on the loss, 100 records from the loop and one at 30
  // seconds, followed by the record that brought on the successful rotation.
  ASSERT_EQ(lines.size(), 2u) << log_text();
  EXPECT_TRUE(
      lines[0].starts_with("[2026-12-14][10:21:49][zuvevu_ravud_desktop_lib::logging][WARN] "
                           "[desktop] 101 log records were dropped while desktop.log "
                           "could not be rotated: "))
      << lines[0];
  EXPECT_EQ(lines[1] + "\n", format_line(*now, Level::Info, kModeTarget, "after"));
}

TEST_F(LogTest, ALineLongerThanTheLimitIsWrittenIntoAnEmptyFile) {
  install();
  const std::string message(1'200'000, 'm');
  info(kModeTarget, "{}", message);
  // Rotating an empty file would gain no room, so the long line goes in whole and no second file
  // appears.
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"desktop.log"});
  EXPECT_EQ(log_text(), format_line(kNow, Level::Info, kModeTarget, message));
  // The file is now past its limit, so even a short record starts a new one.
  info(kModeTarget, "next");
  EXPECT_EQ(log_text(), format_line(kNow, Level::Info, kModeTarget, "next"));
}

TEST_F(LogTest, ConcurrentWritersGiveWholeLinesInEachWritersOrder) {
  install();
  constexpr int kThreads = 8;
  constexpr int kRecords = 500;
  {
    // The threads join when this block ends, so the file is read only after the last record. All
    // 4,000 lines of 90 bytes come to 360,000 bytes, which stays below the limit and in one file.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        const std::string target = fmt::format("zuvevu_ravud_desktop_lib::w{}", t);
        for (int i = 0; i < kRecords; ++i) info(target, "[desktop] writer {} record {:04}", t, i);
      });
    }
  }
  // Holds the record number expected next from each writer. Lines of different writers may mix
  // freely, but each writer's own numbers must rise from 0 without a gap.
  std::vector<int> next(kThreads, 0);
  const auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  for (const std::string& line : lines) {
    int t = -1;
    // Only finds out which writer the line belongs to; a result of 1 means the number was read.
    // The comparison below checks the complete line, so a torn or mixed one fails there.
    ASSERT_EQ(
        std::sscanf(line.c_str(), "[2026-12-14][10:20:48][zuvevu_ravud_desktop_lib::w%d]", &t), 1)
        << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(line, fmt::format("[2026-12-14][10:20:48][zuvevu_ravud_desktop_lib::w{0}][INFO] "
                                "[desktop] writer {0} record {1:04}",
                                t, next[t]));
    ++next[t];
  }
}

TEST_F(LogTest, AStormWithSeveralRotationsASecondKeepsTheFolderToTwoFiles) {
  // Every record moves the clock on by 10 ms and a small limit rotates every dozen records, so
  // most rotations fall into the same second as the one before.
  auto ticks = std::make_shared<std::atomic<long>>(0);
  FileLoggerOptions opts = options();
  // A line here is 90 bytes long, so 11 of them (990 bytes) fit. At 10 ms a record that makes
  // about nine rotations a second, while the rotated name changes only once a second.
  opts.max_bytes = 1'000;
  opts.now = [ticks] { return kNow + std::chrono::milliseconds(10 * ticks->fetch_add(1)); };
  ASSERT_TRUE(install_file_logger(std::move(opts)).has_value());
  constexpr int kRecords = 3'000;
  std::size_t most = 0;
  for (int i = 0; i < kRecords; ++i) {
    info(kModeTarget, "[desktop] storm record {:05}", i);
    // Counted after every record, since a surplus file that a later rotation removes would not
    // show at the end.
    most = std::max(most, names_in(dir_.path()).size());
  }
  EXPECT_LE(most, 2u);
  const auto names = names_in(dir_.path());
  ASSERT_EQ(names.size(), 2u);
  ASSERT_TRUE(names.contains("desktop.log"));
  // With two names in the set, the one that is not desktop.log is either the first or the last.
  const std::string earlier = *names.begin() == "desktop.log" ? *names.rbegin() : *names.begin();
  EXPECT_TRUE(is_rotated_file_name("desktop", earlier)) << earlier;
  // The two files hold the newest records without a gap between them.
  auto number_of = [](const std::string& line) { return std::stoi(line.substr(line.size() - 5)); };
  const auto current = lines_of(log_text());
  const auto before = lines_of(read_file(dir_ / earlier));
  ASSERT_FALSE(current.empty());
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(number_of(current.back()), kRecords - 1);
  // The last record of the earlier file and the first of the current one are neighbours, so the
  // latest rotation lost nothing, even with its name already taken within that second.
  EXPECT_EQ(number_of(before.back()) + 1, number_of(current.front()));
}

class LogPanicTest : public LogTest {
 protected:
  void SetUp() override {
    // The function passed in plays the previous hook, which the logging hook calls after its own
    // work. The hook that was really in place is kept in saved_ for TearDown.
    saved_ = shell::set_panic_hook(make_log_panic([this](const shell::PanicInfo& info) {
      // The log line is already there when the previous hook runs.
      previous_calls_.push_back({info, log_text()});
    }));
  }
  void TearDown() override {
    // The installed hook holds a pointer to this fixture, so it must be replaced before the
    // fixture is destroyed.
    shell::set_panic_hook(saved_);
    LogTest::TearDown();
  }

  struct Call {
    shell::PanicInfo info;
    std::string log_at_call;
  };
  shell::PanicHook saved_;
  // Filled on the thread that panics; tests with a thread of their own read it only after the
  // join.
  std::vector<Call> previous_calls_;
};

TEST_F(LogPanicTest, LogsThePanicOfANamedThreadThenRunsThePreviousHook) {
  install();
  // Taken beforehand and passed to the panic, so the test knows the exact file, line and column
  // the log must show.
  const auto where = std::source_location::current();
  auto thread = shell::spawn_named_thread({.name = "ball-motion"},
                                          [where] { shell::panic("ball window lost", where); });
  ASSERT_TRUE(thread.has_value());
  // The panic ends only the spawned thread. Joining it ensures that the log line and the hook call
  // are complete.
  thread->join();

  const std::string expected = format_line(
      kNow, Level::Error, kLoggingTarget,
      fmt::format("[desktop] panic in thread 'ball-motion' at {}:{}:{}: ball window lost",
                  where.file_name(), where.line(), where.column()));
  EXPECT_EQ(log_text(), expected);
  ASSERT_EQ(previous_calls_.size(), 1u);
  EXPECT_EQ(previous_calls_[0].info.thread_name, "ball-motion");
  EXPECT_EQ(previous_calls_[0].info.message, "ball window lost");
  // The previous hook already saw the full line, so the record is not lost if that hook ends the
  // process.
  EXPECT_EQ(previous_calls_[0].log_at_call, expected);
}

TEST_F(LogPanicTest, APayloadThatIsNotTextIsLoggedAsNoMessage) {
  install();
  // An int carries no text, and the throw passes no location, so the checks below cover only the
  // start and the end of the line.
  auto thread = shell::spawn_named_thread({.name = "ball-watch"}, [] { throw 42; });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  const auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("[2026-12-14][10:20:48][zuvevu_ravud_desktop_lib::logging]"
                           "[ERROR] [desktop] panic in thread 'ball-watch' at "))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": (no message)")) << lines[0];
  ASSERT_EQ(previous_calls_.size(), 1u);
  EXPECT_EQ(previous_calls_[0].info.message, std::nullopt);
}

TEST_F(LogPanicTest, WithoutALoggerOnlyThePreviousHookRuns) {
  // On the test's own thread the panic arrives as an exception once the hook has run.
  EXPECT_THROW(shell::panic("early"), shell::Panic);
  ASSERT_EQ(previous_calls_.size(), 1u);
  EXPECT_EQ(previous_calls_[0].info.message, "early");
  // Without an install, a panic must not create the log file by itself.
  EXPECT_FALSE(fs::exists(log_path()));
}

}  // namespace
}  // namespace diver::log
