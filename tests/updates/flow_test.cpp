// The update commands, window, checks and installation on the fake shell, against the HTTPS
// stand-in server, with keys and signatures made by minisign.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>

#include "packages.h"
#include "signing.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "tls_server.h"
#include "updates/build_target.h"
#include "updates/checks.h"
#include "updates/install.h"
#include "updates/mod.h"
#include "updates/updater.h"
#include "updates/updates.h"
#include "updates/window.h"

namespace diver::updates {
namespace {

using nlohmann::json;
using updates_testing::Answer;
using updates_testing::comment_for;
using updates_testing::elf_program;
using updates_testing::json_answer;
using updates_testing::kOtherMachine;
using updates_testing::SigningKey;
using updates_testing::TlsServer;

// The version at the end has to match config->current_version in the fixture, or a check would ask
// for a path the server has no answer for.
const std::string kEndpointPath =
    "/api/desktop/update/linux/" + std::string(kBuildTarget.arch) + "/0.13.0";
constexpr std::chrono::seconds kDeadline{60};

// Two valid programs for this machine that differ in their content, so reading the file back tells
// whether it was replaced.
const std::string kOldProgram = elf_program(kBuildTarget.elf_machine, "old");
const std::string kNewProgram = elf_program(kBuildTarget.elf_machine, "new");

// Holds the app, the server, the signing key and the state shared with the update code. The server
// and both folders are declared before fake, so they still exist while its destructor shuts the
// app down. Tests reach into updates directly, under its mutex, to set up a situation without
// running a check first.
class UpdateFlow : public ::testing::Test {
 protected:
  UpdateFlow() {
    fake.app().manage(updates);
    config->portal_origin = server.origin();
    config->current_version = "0.13.0";
    config->public_key = key.public_key();
    config->ca_file = server.ca_file().string();
    config->stall_timeout = std::chrono::seconds(30);
    config->executable = executable();
    // Counts restarts instead of ending the test process.
    config->restart = [this](const shell::App&) { restarts.fetch_add(1); };
    fake.app().manage(config);
    // The old program gets mode 0700, so the 0755 expected after an update must come from the
    // installation.
    testing::write_file(executable(), kOldProgram);
    ::chmod(executable().c_str(), 0700);
  }

  std::filesystem::path executable() const { return program_dir / "diver-desktop"; }

  // A release of `version` whose package is served at /package, signed as given.
  Release serve_release(const std::string& version, const std::string& body,
                        const std::string& signature) {
    // The body goes out in two halves, so the download has to join pieces before the signature can
    // match.
    Answer package;
    package.pieces = {body.substr(0, body.size() / 2), body.substr(body.size() / 2)};
    server.answer("/package", package);
    return Release{version, "Neu", "2026-10-22T10:00:00+02:00", server.origin() + "/package",
                   signature};
  }
  std::string signature_of(const std::string& body, const std::string& comment,
                           const SigningKey& signer) {
    // The signer works on a file. It lies in scratch rather than program_dir, where it would show
    // up in program_folder(), and each call overwrites the one before.
    const auto file = scratch / "signed";
    testing::write_file(file, body);
    return signer.sign(file, comment);
  }

  // Puts a release in place as if a check had found it. The status goes back to Idle, so a failure
  // left by an earlier case does not show through.
  void make_pending(const Release& release) {
    std::lock_guard lock(updates->mutex);
    updates->pending = PendingUpdate{release, release_info(release)};
    updates->status = CheckStatus{CheckStatus::Kind::Idle, {}};
  }

  // Pumps once after opening, so that work left to the loop is done before a test looks at the
  // window.
  void open_window() {
    open_update_window(fake.app());
    fake.fake().pump();
  }

  shell::Reply call(const std::string& command, const std::string& label = "update") {
    return fake.call(label, "plugin:updates|" + command);
  }

  // Keeps only events addressed to the update window, in the order they were sent.
  std::vector<json> payloads(const std::string& event) {
    std::vector<json> out;
    for (const auto& emitted : fake.fake().events())
      if (emitted.event == event && emitted.target == "update")
        out.push_back(json::parse(emitted.payload_json));
    return out;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& payload : payloads("update://phase")) out.push_back(payload["phase"]);
    return out;
  }
  // Looks through every phase recorded so far, not just new ones. Before a second attempt in the
  // same test the records must be cleared, or the phase of the first attempt would end the wait at
  // once.
  bool wait_for_phase(const std::string& phase) {
    return fake.fake().pump_until(
        [&] {
          auto seen = phases();
          return std::find(seen.begin(), seen.end(), phase) != seen.end();
        },
        kDeadline);
  }
  bool wait_until(const std::function<bool()>& done) {
    return fake.fake().pump_until(done, kDeadline);
  }
  // Takes the lock itself, so call it without holding updates->mutex.
  bool installing() {
    std::lock_guard lock(updates->mutex);
    return updates->installing;
  }
  // Lists whatever lies beside the program, so a leftover part of a package appears as an extra
  // name. The iteration order is unspecified, which does not matter while a single name is
  // expected.
  std::vector<std::string> program_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program_dir.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TlsServer server;
  SigningKey key;
  testing::TempDir program_dir;
  testing::TempDir scratch;
  testing::FakeApp fake;
  std::shared_ptr<Updates> updates = std::make_shared<Updates>();
  std::shared_ptr<UpdaterConfig> config = std::make_shared<UpdaterConfig>();
  std::atomic<int> restarts{0};
};

// Status and pending release are stored apart, and the cases fix how they combine: UpToDate hides
// a release that is still stored, Failed keeps its details and adds the message, and Idle is
// "available" only with a release. The date is the day in the release's own offset: 23:30 at
// -02:00 on 7 March is already 01:30 on 8 March in UTC, yet 2025-03-07 is expected.
TEST_F(UpdateFlow, UpdateStateReportsTheStatusAndThePendingRelease) {
  const Release release{"1.2.3", "Neu", "2025-03-07T23:30:00-02:00", "https://x", "s"};
  struct Case {
    const char* name;
    bool pending;
    CheckStatus status;
    const char* reply;
  };
  const Case cases[] = {
      {"no check yet",
       false,
       {CheckStatus::Kind::UpToDate, {}},
       R"({"phase":"latest","current":"0.13.0","version":null,"notes":null,"date":null,"message":null})"},
      {"a release",
       true,
       {CheckStatus::Kind::Idle, {}},
       R"({"phase":"available","current":"0.13.0","version":"1.2.3","notes":"Neu","date":"2025-03-07","message":null})"},
      {"a failed installation",
       true,
       {CheckStatus::Kind::Failed, "kaputt"},
       R"({"phase":"error","current":"0.13.0","version":"1.2.3","notes":"Neu","date":"2025-03-07","message":"kaputt"})"},
      {"a failed check",
       false,
       {CheckStatus::Kind::Failed, "kaputt"},
       R"({"phase":"error","current":"0.13.0","version":null,"notes":null,"date":null,"message":"kaputt"})"},
      {"up to date with a release left",
       true,
       {CheckStatus::Kind::UpToDate, {}},
       R"({"phase":"latest","current":"0.13.0","version":null,"notes":null,"date":null,"message":null})"},
      {"idle without a release",
       false,
       {CheckStatus::Kind::Idle, {}},
       R"({"phase":"latest","current":"0.13.0","version":null,"notes":null,"date":null,"message":null})"},
  };
  open_window();
  for (const auto& c : cases) {
    {
      // The lock ends with this block, before call(), because the command needs the same state to
      // build its answer.
      std::lock_guard lock(updates->mutex);
      updates->pending.reset();
      if (c.pending) updates->pending = PendingUpdate{release, release_info(release)};
      updates->status = c.status;
    }
    EXPECT_EQ(call("update_state"), shell::Reply(c.reply)) << c.name;
  }
}

// Hands the invocation to the dispatcher directly, past the permission tables, so the handler's
// own check of the window label is what refuses. It still returns true: the command is its own,
// and the refusal travels in the reply.
TEST_F(UpdateFlow, CommandsServeTheUpdateWindowOnly) {
  for (const char* command : {"update_state", "update_install", "update_dismiss"}) {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<shell::Reply> reply;
    shell::Invocation invocation{
        .command = command,
        .args = json::object(),
        .webview = shell::Webview(fake.app().core(), "files"),
        .responder = shell::Responder([&](shell::Reply answer) {
          // The reply may arrive on another thread, hence the mutex and the condition variable.
          std::lock_guard lock(mutex);
          reply = std::move(answer);
          ready.notify_all();
        }),
    };
    ASSERT_TRUE(updates_invoke_handler(invocation)) << command;
    std::unique_lock lock(mutex);
    // The predicate covers a reply that came before the wait began. After a timeout reply is still
    // empty and the comparison below fails.
    ready.wait_for(lock, kDeadline, [&] { return reply.has_value(); });
    EXPECT_EQ(reply, shell::Reply(std::unexpected(std::string("not available in window files"))))
        << command;
  }
  // An unknown command returns false even from the right window, which leaves it unhandled instead
  // of rejected.
  shell::Invocation other{.command = "update_check",
                          .args = json::object(),
                          .webview = shell::Webview(fake.app().core(), "update"),
                          .responder = shell::Responder([](shell::Reply) {})};
  EXPECT_FALSE(updates_invoke_handler(other));
}

TEST_F(UpdateFlow, TheWindowIsASmallFixedDialogOpenedOnce) {
  open_window();
  auto window = fake.fake().window("update");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options.title, "Update");
  EXPECT_EQ(window->options.width, 440);
  EXPECT_EQ(window->options.height, 380);
  EXPECT_FALSE(window->options.resizable);
  EXPECT_FALSE(window->options.maximizable);
  EXPECT_TRUE(window->options.center);
  EXPECT_EQ(window->url, "app://localhost/update.html");
  // No empty dialog: hidden until its page has loaded, then shown with the focus.
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(window->focused);
  fake.fake().page_finishes_load("update");
  fake.fake().pump();
  EXPECT_TRUE(fake.fake().window("update")->visible);
  EXPECT_TRUE(fake.fake().window("update")->focused);
  // The page in this window may not start downloads of its own.
  EXPECT_FALSE(fake.fake().page_downloads("update", "https://dl.example/file"));
  (void)fake.app().get_window("update")->minimize();
  // Opening again must reuse the window: the label still occurs once, and the minimized window is
  // restored.
  open_window();
  const auto labels = fake.app().window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), std::string("update")), 1);
  EXPECT_FALSE(fake.fake().window("update")->minimized);
}

// Follows a whole installation, from the command to the restart hook: the phases in order, the
// final progress, the new file with its mode, and the removal of stale packages beside the
// program.
TEST_F(UpdateFlow, AGoodReleaseReplacesTheProgramAndRestarts) {
  // Packages of attempts whose process died during the download.
  testing::write_file(program_dir / ".diver-desktop.update-1", "part");
  testing::write_file(program_dir / ".diver-desktop.update-4194304", "part of another");
  const auto release =
      serve_release("0.14.0", kNewProgram, signature_of(kNewProgram, comment_for("0.14.0"), key));
  make_pending(release);
  open_window();
  // "null" only says that the installation has started; its outcome arrives later as phase events.
  EXPECT_EQ(call("update_install"), shell::Reply("null"));
  ASSERT_TRUE(wait_for_phase("restarting"));
  EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "installing", "restarting"}));
  const auto progress = payloads("update://progress");
  ASSERT_FALSE(progress.empty());
  const std::string size = std::to_string(kNewProgram.size());
  // The last progress report must count the full package, with downloaded and total both equal to
  // its size.
  EXPECT_EQ(progress.back(), json::parse(R"({"downloaded":)" + size + R"(,"total":)" + size + "}"));
  // The members go out in their fixed order.
  std::vector<std::string> texts;
  for (const auto& emitted : fake.fake().events())
    if (emitted.target == "update") texts.push_back(emitted.payload_json);
  // At least four messages are needed: the downloading phase, one progress report, and the
  // installing and restarting phases.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.front(), R"({"phase":"downloading","message":null})");
  // The last two messages are the installing and restarting phases, so the third from the end is
  // the final progress report.
  EXPECT_EQ(texts[texts.size() - 3], R"({"downloaded":)" + size + R"(,"total":)" + size + "}");
  EXPECT_EQ(testing::read_file(executable()), kNewProgram);
  struct stat info {};
  ASSERT_EQ(::stat(executable().c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the check also
  // proves that none of those is set.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Both stale packages written at the start must be gone, as well as the one this installation
  // used.
  EXPECT_EQ(program_folder(), std::vector<std::string>{"diver-desktop"});
  // The phase event alone does not show that the hook has run, so the hook gets its own wait.
  ASSERT_TRUE(wait_until([&] { return restarts.load() == 1; }));
  const auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  // The package is the last thing fetched, so its request is at the back.
  EXPECT_EQ(seen.back().header("Accept"), "application/octet-stream");
}

// Each case is refused at one of two stages. The first group fails on the signature or the version
// in its signed comment. The second carries a valid signature, so it gets past that and fails
// because the content is no program for this machine. Both must leave the old program and its
// folder as they were.
TEST_F(UpdateFlow, RefusedReleasesWriteNothing) {
  SigningKey other;
  const std::string good = signature_of(kNewProgram, comment_for("0.14.0"), key);
  // The signature is base64 around minisign's text, whose second line holds the signature itself,
  // again in base64.
  auto flipped = updates_testing::unbase64(good);
  const auto line_end = flipped.find('\n', flipped.find('\n') + 1);
  // Base64 ends in at most two padding characters, so the third from the line's end is always
  // data. An 'A' becomes 'B' and anything else becomes 'A', which guarantees a change while the
  // text still decodes.
  flipped[line_end - 3] = flipped[line_end - 3] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string_view text;
  };
  const Case cases[] = {
      {"a bad signature", kNewProgram, updates_testing::base64(flipped), kSignatureText},
      {"another key", kNewProgram, signature_of(kNewProgram, comment_for("0.14.0"), other),
       kSignatureText},
      {"a tampered body", kNewProgram + "#", good, kSignatureText},
      {"another version in the comment", kNewProgram,
       signature_of(kNewProgram, comment_for("0.13.5"), key), kSignatureText},
      // Signed, but no program that can start here.
      {"a Windows installer", "MZ" + std::string(200, '\x90'),
       signature_of("MZ" + std::string(200, '\x90'), comment_for("0.14.0"), key),
       kInstallFailedText},
      {"an ELF for another machine", elf_program(kOtherMachine, "new"),
       signature_of(elf_program(kOtherMachine, "new"), comment_for("0.14.0"), key),
       kInstallFailedText},
      {"a script", "#!/bin/sh\necho new\n",
       signature_of("#!/bin/sh\necho new\n", comment_for("0.14.0"), key), kInstallFailedText},
  };
  open_window();
  for (const auto& c : cases) {
    // wait_for_phase would otherwise find the error of the previous case.
    fake.fake().clear_records();
    auto release = serve_release("0.14.0", c.served, c.signature);
    make_pending(release);
    ASSERT_EQ(call("update_install"), shell::Reply("null")) << c.name;
    ASSERT_TRUE(wait_for_phase("error")) << c.name;
    const auto last = payloads("update://phase").back();
    EXPECT_EQ(last["message"], std::string(c.text)) << c.name;
    EXPECT_EQ(testing::read_file(executable()), kOldProgram) << c.name;
    EXPECT_EQ(program_folder(), std::vector<std::string>{"diver-desktop"}) << c.name;
    // Read right after the error event, so the installation has to clear the flag before it
    // reports the failure; a retry from the window would be turned away otherwise.
    EXPECT_FALSE(installing()) << c.name;
    // The failure must also stay in the stored state, with the release's version, for a window
    // that asks later instead of listening to events.
    auto state = json::parse(call("update_state").value());
    EXPECT_EQ(state["phase"], "error") << c.name;
    EXPECT_EQ(state["message"], std::string(c.text)) << c.name;
    EXPECT_EQ(state["version"], "0.14.0") << c.name;
  }
  EXPECT_EQ(restarts.load(), 0);
}

TEST_F(UpdateFlow, ANotFoundPackageShowsTheServerTextAndCanBeRetried) {
  auto release =
      serve_release("0.14.0", kNewProgram, signature_of(kNewProgram, comment_for("0.14.0"), key));
  // Nothing is served at this path, while the package itself stays ready at /package for the
  // second attempt.
  release.url = server.origin() + "/gone";
  make_pending(release);
  open_window();
  ASSERT_EQ(call("update_install"), shell::Reply("null"));
  ASSERT_TRUE(wait_for_phase("error"));
  EXPECT_EQ(payloads("update://phase").back()["message"], std::string(kServerText));
  EXPECT_EQ(program_folder(), std::vector<std::string>{"diver-desktop"});
  // The release stays pending: a second attempt starts from the download again.
  fake.fake().clear_records();
  {
    // Only the address changes. The signature stays, since it was made over the same package.
    std::lock_guard lock(updates->mutex);
    updates->pending->release.url = server.origin() + "/package";
  }
  ASSERT_EQ(call("update_install"), shell::Reply("null"));
  ASSERT_TRUE(wait_for_phase("restarting"));
  EXPECT_EQ(phases().front(), "downloading");
  EXPECT_EQ(testing::read_file(executable()), kNewProgram);
}

// Covers both refusals: no release at all, and an installation already running. The flag is set by
// hand, so nothing is really downloaded.
TEST_F(UpdateFlow, InstallNeedsAReleaseAndRunsOnce) {
  open_window();
  EXPECT_EQ(call("update_install"),
            shell::Reply(std::unexpected(std::string("Es ist kein Update bereit."))));
  make_pending(Release{"0.14.0", std::nullopt, std::nullopt, "https://x", "s"});
  {
    std::lock_guard lock(updates->mutex);
    updates->installing = true;
  }
  EXPECT_EQ(call("update_install"),
            shell::Reply(std::unexpected(std::string("Das Update wird bereits installiert."))));
  // A refused command answers the caller only and must not move the window to another phase.
  EXPECT_TRUE(phases().empty());
}

TEST_F(UpdateFlow, DismissRemembersTheVersionAndClosesTheWindow) {
  make_pending(Release{"1.2.3", std::nullopt, std::nullopt, "https://x", "s"});
  open_window();
  EXPECT_EQ(call("update_dismiss"), shell::Reply("null"));
  // Lets the loop finish closing the window before the test looks for it.
  fake.fake().pump();
  EXPECT_FALSE(fake.app().get_window("update"));
  std::lock_guard lock(updates->mutex);
  EXPECT_EQ(updates->dismissed_version, "1.2.3");
}

// The flag alone has to block both ways out, the dismiss command and the user's close. The version
// must not be remembered as dismissed either, since the command was refused.
TEST_F(UpdateFlow, WhileInstallingTheWindowStays) {
  make_pending(Release{"1.2.3", std::nullopt, std::nullopt, "https://x", "s"});
  open_window();
  {
    std::lock_guard lock(updates->mutex);
    updates->installing = true;  // verifying: no download to abandon
  }
  EXPECT_EQ(call("update_dismiss"),
            shell::Reply(std::unexpected(std::string("Das Update wird gerade installiert."))));
  EXPECT_FALSE(fake.fake().user_close("update"));
  EXPECT_TRUE(fake.app().get_window("update"));
  std::lock_guard lock(updates->mutex);
  EXPECT_EQ(updates->dismissed_version, std::nullopt);
}

TEST_F(UpdateFlow, TheWindowStaysDuringTheDownloadAndTheProgramsStopAbandonsIt) {
  Answer stalled;
  // The server sends the first piece and then goes quiet, without announcing a length, so the
  // download stays open until something ends it.
  stalled.pieces = {"#!/bin/sh\n", "never"};
  stalled.content_length = false;
  stalled.stall_after_first_piece = true;
  server.answer("/stalled", stalled);
  make_pending(Release{"0.14.0", std::nullopt, std::nullopt, server.origin() + "/stalled",
                       signature_of(kNewProgram, comment_for("0.14.0"), key)});
  open_window();
  ASSERT_EQ(call("update_install"), shell::Reply("null"));
  // A progress report proves that the first piece has arrived and the download is under way.
  ASSERT_TRUE(wait_until([&] { return !payloads("update://progress").empty(); }));
  EXPECT_FALSE(fake.fake().user_close("update"));
  EXPECT_TRUE(fake.app().get_window("update"));
  EXPECT_TRUE(installing());
  // The program ends: the download stops and leaves no part of the package behind.
  fake.app().runtime().request_stop();
  ASSERT_TRUE(wait_until([&] { return !installing(); }));
  EXPECT_EQ(testing::read_file(executable()), kOldProgram);
  EXPECT_EQ(program_folder(), std::vector<std::string>{"diver-desktop"});
  // No "error" follows, which tells a stop from a failed download: a failure would have been
  // reported to the window.
  EXPECT_EQ(phases(), std::vector<std::string>{"downloading"});
  std::lock_guard lock(updates->mutex);
  // The release stays pending and the status Idle, so being stopped counts neither as a failure
  // nor as a dismissal.
  EXPECT_TRUE(updates->pending);
  EXPECT_EQ(updates->dismissed_version, std::nullopt);
  EXPECT_EQ(updates->status.kind, CheckStatus::Kind::Idle);
}

// Used by tests that only check and never install, so nothing is fetched from its url.
const std::string kReleaseDocument =
    R"({"version":"0.14.0","notes":"Neu","url":"https://dl/p","signature":"cw=="})";

// Runs one check per kind of answer: a release, 204 for nothing newer, a server error, and a
// document without an entry for this platform. The last two both show "error" but with different
// texts.
TEST_F(UpdateFlow, TheMenuStartsOneManualCheckThatShowsItsOutcome) {
  struct Case {
    const char* name;
    Answer answer;
    const char* phase;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"a release", json_answer(200, kReleaseDocument), "available", std::nullopt},
      {"nothing newer", json_answer(204, ""), "latest", std::nullopt},
      {"a server failure", json_answer(500, "{}"), "error", std::string(kServerText)},
      {"no entry for this platform", json_answer(200, R"({"version":"0.14.0","platforms":{}})"),
       "error", std::string(kCheckFailedText)},
  };
  for (const auto& c : cases) {
    server.answer(kEndpointPath, c.answer);
    // The window of the previous case has to go first, because its presence is part of what the
    // wait below looks for.
    if (auto window = fake.app().get_window("update")) (void)window->destroy();
    fake.fake().pump();
    // Counted afresh for each case, so the comparison shows that a click sends exactly one
    // request.
    const auto before = server.requests().size();
    on_check_updates_menu(fake.app());
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(updates->mutex);
      return !updates->checking && fake.fake().window("update").has_value();
    })) << c.name;
    EXPECT_EQ(server.requests().size(), before + 1) << c.name;
    auto state = json::parse(call("update_state").value());
    EXPECT_EQ(state["phase"], c.phase) << c.name;
    // Cases without a message leave that member unchecked.
    if (c.message) {
      EXPECT_EQ(state["message"], *c.message) << c.name;
    }
  }
  // A manual check that finds nothing newer has dropped the release found before.
  server.answer(kEndpointPath, json_answer(204, ""));
  on_check_updates_menu(fake.app());
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(updates->mutex);
    return !updates->checking;
  }));
  // Locked only after the wait, whose predicate takes the same mutex on this thread.
  std::lock_guard lock(updates->mutex);
  EXPECT_FALSE(updates->pending);
}

TEST_F(UpdateFlow, TheMenuOnlyBringsTheWindowForwardWhileACheckOrInstallationRuns) {
  // An answer is ready, so a check started by mistake would get through and show up in the
  // server's requests.
  server.answer(kEndpointPath, json_answer(200, kReleaseDocument));
  open_window();
  (void)fake.app().get_window("update")->minimize();
  for (bool installing_now : {false, true}) {
    {
      std::lock_guard lock(updates->mutex);
      // The first round sets checking alone, the second installing alone, so each flag has to hold
      // the check back by itself.
      updates->checking = !installing_now;
      updates->installing = installing_now;
    }
    on_check_updates_menu(fake.app());
    fake.fake().pump();
    EXPECT_FALSE(fake.fake().window("update")->minimized);
  }
  EXPECT_TRUE(server.requests().empty());
}

// The server offers 0.14.0 each time. It is dropped if that version was dismissed or the window is
// already open; otherwise it is stored and the window opens.
TEST_F(UpdateFlow, AutomaticChecksSkipTheDismissedVersionAndAnOpenWindow) {
  server.answer(kEndpointPath, json_answer(200, kReleaseDocument));
  struct Case {
    const char* name;
    std::optional<std::string> dismissed;
    bool window_open;
    bool stored;
  };
  const Case cases[] = {
      {"dismissed", "0.14.0", false, false},
      {"window open", std::nullopt, true, false},
      {"new", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(updates->mutex);
      updates->pending.reset();
      updates->dismissed_version = c.dismissed;
    }
    if (auto window = fake.app().get_window("update")) (void)window->destroy();
    fake.fake().pump();
    if (c.window_open) open_window();
    std::atomic<bool> done{false};
    // The check runs on a blocking thread so that this thread can keep pumping the loop meanwhile.
    ASSERT_TRUE(fake.app().runtime().spawn_blocking([&] {
      run_automatic_check(fake.app());
      done.store(true);
    }));
    ASSERT_TRUE(wait_until([&] { return done.load(); })) << c.name;
    std::lock_guard lock(updates->mutex);
    EXPECT_EQ(updates->pending.has_value(), c.stored) << c.name;
    // A window exists if the check opened one or the case did: none for the dismissed version, one
    // in the other two cases.
    EXPECT_EQ(fake.fake().window("update").has_value(), c.stored || c.window_open) << c.name;
  }
}

// The test binary's own header serves as a real sample beside the built ones. Elf64_Ehdr is the
// larger of the two ELF header types, so the buffer also has room for a 32-bit header.
TEST(ProgramRecognition, OnlyAnElfExecutableForThisMachine) {
  std::string own(sizeof(Elf64_Ehdr), '\0');
  std::ifstream self("/proc/self/exe", std::ios::binary);
  self.read(own.data(), static_cast<std::streamsize>(own.size()));
  const unsigned char other_class = kBuildTarget.elf_class == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
  const std::string native = elf_program(kBuildTarget.elf_machine, "");
  struct Case {
    const char* name;
    std::string head;
    bool program;
  };
  // The cut header keeps 20 bytes: 16 of identification, 2 of type and 2 of machine. All of these
  // match, so only the missing rest can refuse it. The foreign formats are longer than a 64-byte
  // ELF header, so their content decides and not their length.
  const Case cases[] = {
      {"this test program", own, true},
      {"a position-independent executable", native, true},
      {"a fixed-address executable", elf_program(kBuildTarget.elf_machine, "", ET_EXEC), true},
      {"an object file", elf_program(kBuildTarget.elf_machine, "", ET_REL), false},
      {"another architecture", elf_program(kOtherMachine, ""), false},
      {"another word size",
       elf_program(kBuildTarget.elf_machine, std::string(64, '\0'), ET_DYN, other_class), false},
      {"a cut header", native.substr(0, 20), false},
      {"a Windows executable", "MZ" + std::string(126, '\0'), false},
      {"a Windows Installer package",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(120, '\0'), false},
      {"a script", "#!/bin/sh\n" + std::string(100, ' '), false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_program_for_this_machine(c.head), c.program) << c.name;
}

// The same parent keeps the new file on the program's file system, which a rename over it needs.
// Only the start of the name is fixed here, as in /opt/diver/.diver-desktop.update-1.
TEST(StagingSibling, IsAHiddenNameBesideTheProgram) {
  const auto sibling = staging_sibling("/opt/diver/diver-desktop");
  EXPECT_EQ(sibling.parent_path(), "/opt/diver");
  EXPECT_TRUE(sibling.filename().string().starts_with(".diver-desktop.update-"));
}

}  // namespace
}  // namespace diver::updates
