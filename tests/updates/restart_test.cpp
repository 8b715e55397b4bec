// The restart after an installation, in a process of its own: a copy of the restart fixture
// installs the served release over itself with the program's start sequence and restart, and
// the installed release must start in the same process, with the same arguments, holding the
// single-instance guard that the old program let go of.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "signing.h"
#include "support/temp_dir.h"
#include "tls_server.h"

extern char** environ;

namespace diver::updates {
namespace {

using nlohmann::json;
using updates_testing::Answer;
using updates_testing::comment_for;
using updates_testing::SigningKey;
using updates_testing::TlsServer;

// Generous: the first start runs the whole start sequence and the download on a loaded machine.
constexpr int kDeadlineMs = 180'000;

// What the restart fixture finds at the end of its own file when it is the installed release.
constexpr std::string_view kInstalledMark = "\nDIVER-RESTART-FIXTURE-INSTALLED\n";

// The environment of the child: this one's, with a home of its own.
std::vector<std::string> child_environment(const std::filesystem::path& home) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("HOME=") || text.starts_with("XDG_")) continue;
    out.push_back(text);
  }
  out.push_back("HOME=" + home.string());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Waits for the child to end; its wait status, or none when the deadline passed (it is then
// killed and reaped).
std::optional<int> wait_for_end(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&entry, 1, kDeadlineMs);
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      int ignored = 0;
      ::waitpid(pid, &ignored, 0);
      return std::nullopt;
    }
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
  return status;
}

std::vector<json> report_lines(const std::filesystem::path& file) {
  std::vector<json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

// One start of the program, an update installed from its window, and the restart; with
// `replaced_while_running` the program's file is replaced (as by a package upgrade) after the
// start and before the install, which must still land on the program's own path.
void install_and_restart(bool replaced_while_running) {
  TlsServer server;
  SigningKey key;
  testing::TempDir program_dir;
  testing::TempDir home;
  testing::TempDir scratch;

  const auto executable = program_dir / "diver-desktop";
  std::filesystem::copy_file(DIVER_RESTART_FIXTURE, executable);
  ::chmod(executable.c_str(), 0755);

  // The new release: the fixture with the mark that makes it run as the installed program.
  const std::string package =
      testing::read_file(DIVER_RESTART_FIXTURE) + std::string(kInstalledMark);
  testing::write_file(scratch / "package", package);
  Answer answer;
  answer.pieces = {package.substr(0, 10), package.substr(10)};
  server.answer("/package", answer);

  const auto report = scratch / "report.jsonl";
  const std::string instance = "diver-restart-test-" + std::to_string(::getpid());
  const json settings = {
      {"report", report.string()},
      {"instance", instance},
      {"origin", server.origin()},
      {"ca_file", server.ca_file().string()},
      {"public_key", key.public_key()},
      {"version", "0.14.0"},
      {"url", server.origin() + "/package"},
      {"signature", key.sign(scratch / "package", comment_for("0.14.0"))},
      {"replace_before_install", replaced_while_running},
  };
  testing::write_file(scratch / "settings.json", settings.dump());

  // Arguments a careless restart would lose or split: spaces, an empty one, a leading dash,
  // non-ASCII text.
  const std::vector<std::string> args = {(scratch / "settings.json").string(), "--hidden",
                                         "zwei Wörter", "", "-"};
  std::vector<std::string> argv_texts = {executable.string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(home.path());
  auto envp = pointers(env_texts);

  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  const auto status = wait_for_end(pid);
  ASSERT_TRUE(status.has_value()) << "the fixture did not end";
  ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  // 0 is the new program's end; the old one ends with 2 when its restart returned.
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  const auto lines = report_lines(report);
  ASSERT_EQ(lines.size(), 2u) << json(lines).dump();
  EXPECT_EQ(lines[0], json({{"start", "old"}, {"args", args}, {"pid", pid}}));
  EXPECT_EQ(lines[1], json({{"start", "new"}, {"args", args}, {"guard", "primary"}, {"pid", pid}}));
  EXPECT_EQ(testing::read_file(executable), package);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(program_dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"diver-desktop"});
}

TEST(UpdateRestart, TheInstalledProgramStartsInPlaceWithTheSameArgumentsAndTheGuard) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "program file replaced while running" : "program file unchanged");
    install_and_restart(replaced);
  }
}

}  // namespace
}  // namespace diver::updates
