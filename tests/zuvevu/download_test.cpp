/*
 * Tests portal downloads against a scripted portal and a temporary home directory, after checking
 * the helpers for file names and error texts. A download claims a free name in the target folder,
 * writes the body to a hidden .part file named by the transfer id, and ends with the finished file
 * or with neither of the two. The tests compare the returned answer, the names in the folder, the
 * requests the portal saw and the events sent. Tests that interrupt a download run it on a second
 * thread, because the call blocks until the transfer is over.
 */
#include "zuvevu/download.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <future>
#include <thread>

#include "files/path_safety.h"
#include "printers.h"
#include "support/temp_dir.h"
#include "transfer_fixture.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zuvevu_testing::generated_byte;
using zuvevu_testing::json_reply;
using zuvevu_testing::kFileId;
using zuvevu_testing::kOrganization;
using zuvevu_testing::kOrganizationLower;
using zuvevu_testing::names_in;
using zuvevu_testing::RecordedRequest;
using zuvevu_testing::ScriptedReply;
using zuvevu_testing::token_reply;
using zuvevu_testing::TransferFixture;

constexpr const char* kFiles = "/api/files";
// Expected both after a cancel by id and after a stop of the whole program.
const ZuvevuError kCancelled{ZuvevuErrorCode::Cancelled, "Abgebrochen."};

using Answer = std::expected<nlohmann::ordered_json, ZuvevuError>;

// Rebuilds the body the portal is scripted to send. The content is computed from the position, so
// the full comparison can notice lost or shifted blocks.
std::string generated(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = generated_byte(i);
  return out;
}

ScriptedReply body_reply(std::uint64_t size) {
  ScriptedReply reply;
  reply.headers = {{"Content-Type", "application/octet-stream"}};
  reply.generated_length = size;
  return reply;
}

nlohmann::ordered_json path_answer(const fs::path& path) {
  nlohmann::ordered_json out;
  out["path"] = path.string();
  return out;
}

// The unit may be a UTF-8 character of several bytes, so times counts characters and not bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Two limits apply. A name has at most 180 characters: 200 times "s" plus ".pdf" keeps 176 + 4. It
// also has at most 248 bytes, which is 255 less the 7 of " (1000)": 122 two-byte characters plus
// ".pdf" give 244 + 4. Characters are not split, so "a" with three-byte characters stops at 1 + 82
// * 3 = 247, as one more would make 250.
TEST(SafeDownloadName, MakesEveryNameAPortableFileName) {
  struct Case {
    std::string name;
    std::string safe;
  };
  // Reserved device names get an underscore whatever their case or extension, but COM10 and
  // console only begin like one and stay. An extension keeps at most 20 characters. Literals are
  // split after some escapes because a hex escape takes in the hex digits that follow, so "\xAE"
  // directly before "fdp" would read the f as part of the number.
  const Case cases[] = {
      {"Bericht: Q1/Q2?.pdf", "Bericht- Q1-Q2-.pdf"},
      {"a\tb.txt", "a-b.txt"},
      {"a<b>c|d*e\"f\\g.txt", "a-b-c-d-e-f-g.txt"},
      {"", "Datei"},
      {"   ", "Datei"},
      {".", "Datei"},
      {"...", "Datei"},
      {"..hidden", "__hidden"},
      {"report. .", "report"},
      {"  x.txt\xE3\x80\x80", "x.txt"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Lpt9.log", "_Lpt9.log"},
      {"COM10.txt", "COM10.txt"},
      {"console.txt", "console.txt"},
      {"a." + std::string(25, 'e'), "a." + std::string(20, 'e')},
      {std::string(300, 'n'), std::string(180, 'n')},
      {std::string(200, 's') + ".pdf", std::string(176, 's') + ".pdf"},
      {std::string(200, 's') + "\xC3\xA4.pdf", std::string(176, 's') + ".pdf"},
      {std::string(179, 's') + "\xC3\xA4\xC3\xA4", std::string(179, 's') + "\xC3\xA4"},
      // 180 characters can pass the 255-byte limit: whole characters of the stem go, the
      // extension stays, and room is left for " (1000)".
      {repeat("\xC3\xA4", 200) + ".pdf", repeat("\xC3\xA4", 122) + ".pdf"},
      {repeat("\xE6\x97\xA5", 100) + ".docx", repeat("\xE6\x97\xA5", 81) + ".docx"},
      {repeat("\xF0\x9F\x98\x80", 70), repeat("\xF0\x9F\x98\x80", 62)},
      {"a" + repeat("\xE6\x97\xA5", 100), "a" + repeat("\xE6\x97\xA5", 82)},
      {repeat("\xE6\x97\xA5", 100) + "." + repeat("\xE6\x97\xA5", 20),
       repeat("\xE6\x97\xA5", 62) + "." + repeat("\xE6\x97\xA5", 20)},
      // Bidirectional controls cannot turn the extension around.
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoice-fdp.exe"},
      {"a\xE2\x80\xAA"
       "b\xE2\x80\xAB"
       "c\xE2\x80\xAC"
       "d\xE2\x80\xAD.txt",
       "a-b-c-d-.txt"},
      {"\xE2\x81\xA6"
       "x\xE2\x81\xA7"
       "y\xE2\x81\xA8"
       "z\xE2\x81\xA9.txt",
       "-x-y-z-.txt"},
      {"keep\xE2\x80\x8F"
       "rlm\xE2\x80\xA9.txt",
       "keep\xE2\x80\x8F"
       "rlm\xE2\x80\xA9.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.name), c.safe) << c.name;
}

// Three errno values have a sentence of their own. Others, such as EEXIST, fall back to a general
// one with the system's text and number, here 17.
TEST(LocalIoError, NamesTheKindOfTheFailure) {
  EXPECT_EQ(local_io_error(ENOENT).message, "Der Zielordner existiert nicht mehr.");
  EXPECT_EQ(local_io_error(EACCES).message, "In diesen Ordner darf nicht geschrieben werden.");
  EXPECT_EQ(local_io_error(ENOSPC).message, "Auf dem Datenträger ist nicht genug Platz.");
  EXPECT_EQ(local_io_error(EEXIST).message,
            "Die Datei konnte nicht gespeichert werden (File exists (os error 17)).");
  EXPECT_EQ(local_io_error(EEXIST).code, ZuvevuErrorCode::LocalIo);
}

class Download : public ::testing::Test {
 protected:
  // Blocks until the transfer has ended. Calls in sequence may share the default id, while tests
  // that cancel or look for the .part file pass their own.
  Answer download(const std::string& name, const fs::path& folder, std::string id = "t-1") {
    return download_portal_file(fixture.portal.state, fixture.portal.app.app(), id, kOrganization,
                                kFileId, name, folder.string());
  }

  fs::path downloads() const { return fixture.home / "Downloads"; }

  TransferFixture fixture;
};

TEST_F(Download, StreamsTheBodyIntoTheFolderAndMarksItsOrigin) {
  // The umask belongs to the whole process, so it is put back right after the download, before an
  // assertion can leave the test early.
  const ::mode_t before = ::umask(0);  // nothing but the code's own mode bits
  fixture.portal.portal.script(kFiles, body_reply(300'000));
  auto answer = download("Bericht.pdf", downloads());
  ::umask(before);
  ASSERT_EQ(answer, Answer(path_answer(downloads() / "Bericht.pdf")));
  EXPECT_EQ(names_in(downloads()), std::set<std::string>{"Bericht.pdf"}) << "no .part left";
  EXPECT_EQ(testing::read_file(downloads() / "Bericht.pdf"), generated(300'000));
  struct stat info {};
  ASSERT_EQ(::stat((downloads() / "Bericht.pdf").c_str(), &info), 0);
  // With the umask cleared, the mode seen is exactly what the code asked for: read and write for
  // everyone, no execute bit.
  EXPECT_EQ(info.st_mode & 0777, 0666u) << "a download is never executable";

  auto sent = fixture.portal.portal.requests_to(kFiles);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // The id is passed as kOrganization but must reach the portal in its lower-case form.
  EXPECT_EQ(sent[0].target, "/api/files?organizationId=" + std::string(kOrganizationLower) +
                                "&fileId=" + std::string(kFileId));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer a1");

  const auto events = fixture.events();
  // One event at the start and one at the end. The first has a null total, and the last carries
  // the size of the body as both done and total.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(),
            R"({"id":"t-1","kind":"download","name":"Bericht.pdf","done":0,"total":null,)"
            R"("state":"running"})");
  EXPECT_EQ(events[1].dump(),
            R"({"id":"t-1","kind":"download","name":"Bericht.pdf","done":300000,"total":300000,)"
            R"("state":"done"})");

  char origin[256] = {};
  // The attribute value has no terminating zero, so the returned length has to bound the string
  // below.
  const ssize_t length =
      ::getxattr((downloads() / "Bericht.pdf").c_str(), kOriginAttribute, origin, sizeof(origin));
  // Comes last on purpose: a file system without extended attributes skips only the origin check,
  // after the others have run.
  if (length < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
    GTEST_SKIP() << "this file system keeps no extended attributes";
  }
  ASSERT_GE(length, 0) << std::strerror(errno);
  EXPECT_EQ(std::string(origin, static_cast<std::size_t>(length)), fixture.portal.portal.origin());
}

TEST_F(Download, TakesTheNextFreeNameUpToTheLimit) {
  // Five replies are queued, one for each of the five downloads that follow.
  for (int i = 0; i < 3; ++i) fixture.portal.portal.script(kFiles, body_reply(10));
  fixture.portal.portal.script(kFiles, body_reply(10));
  fixture.portal.portal.script(kFiles, body_reply(10));
  EXPECT_EQ(download("Bericht.pdf", downloads()), Answer(path_answer(downloads() / "Bericht.pdf")));
  // The trailing slash must not show up in the answer, and the folder still counts as the same
  // one, so the number goes on with (2).
  EXPECT_EQ(download("Bericht.pdf", downloads().string() + "/"),
            Answer(path_answer(downloads() / "Bericht (2).pdf")));
  EXPECT_EQ(download("Bericht.pdf", downloads()),
            Answer(path_answer(downloads() / "Bericht (3).pdf")));
  EXPECT_EQ(download("Notiz", downloads()), Answer(path_answer(downloads() / "Notiz")));
  EXPECT_EQ(download("Notiz", downloads()), Answer(path_answer(downloads() / "Notiz (2)")));
  const auto events = fixture.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["name"], "Notiz") << "events carry the safe name, not the free one";

  const fs::path full = fixture.home / "Documents";
  testing::write_file(full / "x.pdf", "mine");
  // Together with x.pdf this takes 1000 names, up to x (1000).pdf, so the search for a free name
  // has to give up. Comparing the folder before and after shows that the attempt neither replaced
  // a file nor left a .part behind.
  for (int n = 2; n <= 1000; ++n) testing::write_file(full / fmt::format("x ({}).pdf", n), "");
  fixture.portal.portal.script(kFiles, body_reply(10));
  const std::set<std::string> before = names_in(full);
  EXPECT_EQ(download("x.pdf", full, "t-2"),
            Answer(std::unexpected(ZuvevuError{
                ZuvevuErrorCode::LocalIo,
                "Die Datei konnte nicht gespeichert werden (zu viele gleichnamige Dateien)."})));
  EXPECT_EQ(names_in(full), before);
  const auto finals = fixture.final_events();
  EXPECT_EQ(finals.back()["state"], "failed");
  EXPECT_EQ(finals.back()["done"], 0);
}

TEST_F(Download, LeavesNothingBehindWhenTheBodyBreaksOrThePortalRefuses) {
  ScriptedReply cut = body_reply(500'000);
  // The reply announces 500,000 bytes and breaks off after 200,000, which must count as a lost
  // connection and not as a short but complete file.
  cut.cut_after = 200'000;
  fixture.portal.portal.script(kFiles, cut);
  auto broken = download("a.bin", downloads());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ZuvevuErrorCode::Offline);
  EXPECT_TRUE(names_in(downloads()).empty());
  auto finals = fixture.final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["state"], "failed");
  // Only an upper bound is fixed, because bytes that were sent need not have been received and
  // counted when the connection broke.
  EXPECT_LE(finals[0]["done"].get<std::uint64_t>(), 200'000u);

  fixture.portal.portal.script(kFiles, json_reply(404, {{"error", "weg"}}));
  auto missing = download("a.bin", downloads(), "t-2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ZuvevuErrorCode::NotFound);
  EXPECT_TRUE(names_in(downloads()).empty());
  finals = fixture.final_events();
  // Final events add up over the test, so the second transfer's event is at index 1.
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[1]["state"], "failed");
  EXPECT_EQ(finals[1]["done"], 0);
}

TEST_F(Download, ACancelWhileWritingRemovesBothFilesAndSendsOneCancelledEvent) {
  ScriptedReply stalled = body_reply(100'000);
  // Holds the body back far longer than the test needs, so the download is still unfinished when
  // the cancel comes.
  stalled.body_delay = std::chrono::seconds(60);
  fixture.portal.portal.script(kFiles, stalled);
  Answer answer;
  std::thread running([&] { answer = download("Bericht.pdf", downloads(), "dl-7"); });
  // Writing: the claimed name and the hidden file named by the id.
  EXPECT_TRUE(TransferFixture::wait_until([&] {
    return names_in(downloads()) == std::set<std::string>{"Bericht.pdf", ".dl-7.part"};
  }));
  EXPECT_TRUE(request_transfer_cancel(*fixture.portal.state, "dl-7"));
  EXPECT_TRUE(fixture.wait_for_state("cancelled"));
  running.join();
  // The join comes first, so the answer written by the other thread is complete and can be read
  // without a lock.
  EXPECT_EQ(answer, Answer(std::unexpected(kCancelled)));
  EXPECT_TRUE(names_in(downloads()).empty());
  const auto finals = fixture.final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["state"], "cancelled");
}

TEST_F(Download, TheProgramsStopEndsAWritingDownloadAndRemovesBothFiles) {
  ScriptedReply stalled = body_reply(100'000);
  stalled.body_delay = std::chrono::seconds(60);
  fixture.portal.portal.script(kFiles, stalled);
  Answer answer;
  std::thread running([&] { answer = download("Bericht.pdf", downloads(), "dl-9"); });
  EXPECT_TRUE(TransferFixture::wait_until([&] {
    return names_in(downloads()) == std::set<std::string>{"Bericht.pdf", ".dl-9.part"};
  }));
  // Stops the runtime without naming a transfer; the download has to notice this itself and clean
  // up as it does after a cancel.
  fixture.portal.app.app().runtime().request_stop();
  running.join();
  EXPECT_EQ(answer, Answer(std::unexpected(kCancelled)));
  EXPECT_TRUE(names_in(downloads()).empty());
  const auto finals = fixture.final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["state"], "cancelled");
}

TEST_F(Download, ACancelDuringATokenRefreshEndsAtOnceAndTheRefreshStillLands) {
  // The first access token is used up: the download has to refresh the session.
  ASSERT_TRUE(get_access_token(*fixture.portal.client(), std::nullopt));
  // Moves the clock on by an hour, past the life of the token fetched above.
  fixture.portal.advance(std::chrono::seconds(3600));
  std::promise<void> answered;
  std::shared_future<void> download_answered = answered.get_future().share();
  std::atomic<bool> refreshing{false};
  std::atomic<bool> answered_during_refresh{false};
  // Holds the token reply back until the download has answered. If the cancel waited for the
  // refresh, neither side could go on, the 20 seconds would run out and the flag would stay false.
  fixture.portal.portal.handle(std::string(kTokenPath), [&](const RecordedRequest&) {
    refreshing = true;
    answered_during_refresh =
        download_answered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    return token_reply("a2", "r3", std::string(zuvevu_testing::kUser));
  });
  Answer answer;
  std::thread running([&] { answer = download("Bericht.pdf", downloads(), "dl-8"); });
  ASSERT_TRUE(TransferFixture::wait_until([&] { return refreshing.load(); }));
  EXPECT_TRUE(request_transfer_cancel(*fixture.portal.state, "dl-8"));
  running.join();
  // Set only after the join, so the portal's handler is released once the cancelled download has
  // really returned.
  answered.set_value();
  EXPECT_EQ(answer, Answer(std::unexpected(kCancelled)));
  // The refresh went on behind the cancel: the token the portal rotated is the session's.
  EXPECT_TRUE(TransferFixture::wait_until([&] {
    // The refresh finishes on another thread, so the session is polled. Once it holds "r3" the
    // handler has returned, and the flag checked next has its final value.
    const Session session = fixture.session();
    return session.account && session.account->refresh_token == "r3";
  }));
  EXPECT_TRUE(answered_during_refresh) << "the cancel waited for the refresh";
  EXPECT_TRUE(fixture.portal.portal.requests_to(kFiles).empty());
  EXPECT_TRUE(names_in(downloads()).empty());
  const auto finals = fixture.final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["state"], "cancelled");
  EXPECT_EQ(finals[0]["done"], 0);
}

// The .part file must be created exclusively: an existing one fails with EEXIST instead of being
// overwritten, and the clean-up may remove only what this transfer made itself.
TEST_F(Download, NeverRemovesSomeoneElsesPartialFile) {
  testing::write_file(downloads() / ".t-9.part", "someone else's");
  fixture.portal.portal.script(kFiles, body_reply(10));
  auto answer = download("Bericht.pdf", downloads(), "t-9");
  ASSERT_FALSE(answer);
  EXPECT_EQ(
      answer.error(),
      (ZuvevuError{ZuvevuErrorCode::LocalIo,
                   "Die Datei konnte nicht gespeichert werden (File exists (os error 17))."}));
  EXPECT_EQ(names_in(downloads()), std::set<std::string>{".t-9.part"})
      << "the claimed name is freed, the other file stays";
  EXPECT_EQ(testing::read_file(downloads() / ".t-9.part"), "someone else's");
}

TEST_F(Download, APortalNameNeverBecomesAStartUpEntryNorALinkAWayIntoKeys) {
  const ZuvevuError startup{ZuvevuErrorCode::Invalid,
                            std::string(files::path_messages::kStartupOrCredentials)};
  // The links sit in an ordinary folder, so a check of the path as written would miss where they
  // lead.
  fs::create_directory_symlink(fixture.home / ".config", downloads() / "cfg");
  fs::create_directory_symlink(fixture.home / ".ssh", downloads() / "keys");
  struct Case {
    const char* what;
    fs::path folder;
    const char* name;
    bool registered;  // the refusal comes after the request: a failed event
  };
  // The .config folder itself is accepted, and only the full path with autostart or systemd is
  // refused, which is why those rows fail late. The key folder is refused as a folder, before
  // anything is registered.
  const Case cases[] = {
      {"the config folder", fixture.home / ".config", "autostart", true},
      {"the config folder through a link", downloads() / "cfg", "autostart", true},
      {"the config folder, user units", fixture.home / ".config", "systemd", true},
      {"a link to the key folder", downloads() / "keys", "id_ed25519", false},
  };
  for (const auto& c : cases) {
    // Queued only when a request will be made; a reply nobody fetches would be left over for a
    // later one.
    if (c.registered) fixture.portal.portal.script(kFiles, body_reply(10));
    const std::size_t events_before = fixture.events().size();
    EXPECT_EQ(download(c.name, c.folder), Answer(std::unexpected(startup))) << c.what;
    EXPECT_FALSE(fs::exists(fixture.home / ".config/autostart")) << c.what;
    EXPECT_FALSE(fs::exists(fixture.home / ".config/systemd")) << c.what;
    EXPECT_TRUE(names_in(fixture.home / ".ssh").empty()) << c.what;
    const auto events = fixture.events();
    if (c.registered) {
      // The two new events are the running one and the failed one.
      ASSERT_EQ(events.size(), events_before + 2) << c.what;
      EXPECT_EQ(events.back()["state"], "failed") << c.what;
    } else {
      EXPECT_EQ(events.size(), events_before) << c.what;
    }
  }
}

TEST_F(Download, ChecksTheFolderBeforeRegistering) {
  testing::write_file(downloads() / "a-file", "x");
  struct Case {
    fs::path folder;
    ZuvevuError error;
  };
  const Case cases[] = {
      {downloads() / "a-file", {ZuvevuErrorCode::LocalIo, "Der Zielordner existiert nicht."}},
      {downloads() / "missing", {ZuvevuErrorCode::LocalIo, "Der Zielordner existiert nicht."}},
      {"/etc", {ZuvevuErrorCode::Invalid, std::string(files::path_messages::kSystemFolder)}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download("a.pdf", c.folder, "bad id"), Answer(std::unexpected(c.error))) << c.folder;
  EXPECT_EQ(download_portal_file(fixture.portal.state, fixture.portal.app.app(), "t", kOrganization,
                                 "no-uuid", "a", downloads().string()),
            Answer(std::unexpected(ZuvevuError{ZuvevuErrorCode::Invalid, "Ungültige Datei-ID."})));
  // None of the refusals may reach the interface as a transfer or the portal as a request.
  EXPECT_TRUE(fixture.events().empty());
  EXPECT_TRUE(fixture.portal.portal.requests().empty());
}

}  // namespace
}  // namespace diver::zuvevu
