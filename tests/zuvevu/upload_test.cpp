/*
 * Checks uploads from the local path to the stored file. The first tests pin the pure steps with
 * tables: cleaning the name, choosing the content type, checking the size and reading the portal's
 * file entry. The Upload tests then run upload_to_portal against a scripted portal and compare
 * three things: the returned answer, the requests the portal recorded and the transfer events. An
 * upload is first checked locally, and a refusal there leaves no event and no request. After that
 * it reports running, gets a token, streams the file, repeats the send once after a 401, and ends
 * with one final event.
 */
#include "zuvevu/upload.h"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>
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
using zuvevu_testing::json_reply;
using zuvevu_testing::kOrganization;
using zuvevu_testing::kOrganizationLower;
using zuvevu_testing::ScriptedReply;
using zuvevu_testing::token_reply;
using zuvevu_testing::TransferFixture;

// Replies are scripted and requests looked up by this path alone; the recorded targets carry the
// query string as well.
constexpr const char* kFiles = "/api/files";
const std::string kStoredId = "3f2b8c1e-9a4d-4e7f-8b6a-1c2d3e4f5a6b";
const ZuvevuError kCancelled{ZuvevuErrorCode::Cancelled, "Abgebrochen."};
const ZuvevuError kExpired{ZuvevuErrorCode::SessionExpired,
                           "Deine Sitzung ist abgelaufen. Melde dich erneut an."};

using Answer = std::expected<nlohmann::ordered_json, ZuvevuError>;

// Byte i is 'a' + (i * 7) % 26, which gives a, h, o, v, c and so on. As 7 and 26 share no factor,
// all 26 letters pass before the pattern repeats, so lost or shifted bytes show up where a run of
// one letter would hide them. The result depends on the size alone, so a test can build the
// expected body again instead of keeping it.
std::string content_of(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7) % 26);
  return content;
}

// size_bytes is 3 whatever was sent. A caller that gets sizeBytes 3 for a larger file therefore
// sees the portal's word and not the local size.
ScriptedReply stored_reply(const std::string& name) {
  return json_reply(200, {{"file",
                           {{"id", kStoredId},
                            {"name", name},
                            {"kind", "file"},
                            {"size_bytes", 3},
                            {"content_type", "text/markdown"},
                            {"created_at", "2026-12-16T10:00:00Z"}}}});
}

TEST(UploadName, IsTheLastComponentCleanedAndCut) {
  struct Case {
    std::string path;
    std::string name;
  };
  // Control characters and backslashes become "-", while runs of spaces, Unicode ones included,
  // shrink to one and vanish at the ends. A name of spaces alone comes out empty, which an upload
  // later refuses. The cut at 180 counts characters, not bytes: 179 x and two ä keep one ä, which
  // makes 181 bytes. Some literals are split before "b" because a hex escape would otherwise
  // swallow it as a further digit.
  const Case cases[] = {
      {"/h/notes.md", "notes.md"},
      {"/h/a\tb.txt", "a-b.txt"},
      {"/h/a\nb.txt", "a-b.txt"},
      {"/h/a   b.txt", "a b.txt"},
      {"/h/  a b  ", "a b"},
      {"/h/a\xC2\xA0\xE3\x80\x80"
       "b",
       "a b"},  // no-break and ideographic space
      {"/h/a\\b", "a-b"},
      {"/h/a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // no UTF-8: U+FFFD
      {"/h/   ", ""},
      {"/h/" + std::string(200, 'x'), std::string(180, 'x')},
      {"/h/" + std::string(179, 'x') + "\xC3\xA4\xC3\xA4", std::string(179, 'x') + "\xC3\xA4"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_upload_name(c.path), c.name) << c.path;
}

TEST(UploadContentType, FollowsTheExtensionWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Endings that are not known, a name that is only a dot and a word, and a name without a dot all
  // fall back to application/octet-stream, so every name in the table gets a type.
  const Case cases[] = {
      {"notes.md", "text/markdown"},
      {"FOTO.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.Webp", "image/webp"},
      {"a.tiff", "image/tiff"},
      {"a.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"archiv.tar.gz", "application/octet-stream"},
      {".htaccess", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"a.log", "text/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_content_type(c.name), c.type) << c.name;
}

TEST(UploadLimits, AllowFiftyMiBAndEightMiBImagesAndNoOtherImages) {
  const ZuvevuError too_large{ZuvevuErrorCode::TooLarge,
                              "Die Datei darf höchstens 50 MB gross sein."};
  const ZuvevuError image_too_large{ZuvevuErrorCode::TooLarge,
                                    "Bilder dürfen höchstens 8 MB gross sein."};
  const ZuvevuError unsupported{ZuvevuErrorCode::UnsupportedType,
                                "Für Bilder sind nur JPEG, PNG und WebP erlaubt."};
  struct Case {
    const char* type;
    std::uint64_t size;
    std::optional<ZuvevuError> error;
  };
  // Both limits are inclusive and binary: 50 * 1024 * 1024 is 52,428,800 and 8 * 1024 * 1024 is
  // 8,388,608, and one byte more is refused. The image types outside the permitted three are tried
  // with a size of 1, so only the type can be the reason for the refusal.
  const Case cases[] = {
      {"application/pdf", 52'428'800, {}},
      {"application/pdf", 52'428'801, too_large},
      {"application/octet-stream", 52'428'801, too_large},
      {"image/png", 8'388'608, {}},
      {"image/png", 8'388'609, image_too_large},
      {"image/jpeg", 8'388'609, image_too_large},
      {"image/webp", 1, {}},
      {"image/gif", 1, unsupported},
      {"image/svg+xml", 1, unsupported},
      {"image/heic", 1, unsupported},
      {"image/bmp", 1, unsupported},
  };
  for (const auto& c : cases) {
    auto checked = check_upload_size(c.type, c.size);
    if (c.error)
      EXPECT_EQ(checked.error(), *c.error) << c.type << " " << c.size;
    else
      EXPECT_TRUE(checked) << c.type << " " << c.size;
  }
}

TEST(PortalFileEntry, KeepsOnlyFilesAndCleansTheirFields) {
  // Written in capitals, while the expected text has it in lower case, so each accepted entry also
  // checks that the id is lowered.
  const std::string id = "3F2B8C1E-9A4D-4E7F-8B6A-1C2D3E4F5A6B";
  // Starts from a valid file and applies the changes. A null removes the key instead of storing a
  // JSON null, so {"kind", nullptr} tests an entry without a kind.
  auto entry = [&](json changes) {
    json value = {{"id", id}, {"name", "a.pdf"}, {"kind", "file"}};
    for (auto& [key, field] : changes.items()) {
      if (field.is_null())
        value.erase(key);
      else
        value[key] = field;
    }
    return value;
  };
  struct Case {
    const char* what;
    json value;
    std::optional<std::string> serialized;  // none: no file
  };
  const std::string lower = R"({"id":"3f2b8c1e-9a4d-4e7f-8b6a-1c2d3e4f5a6b","name":)";
  // A text kind decides by itself; if it is missing or not text, a non-empty object key makes the
  // entry a file. A bad id or name drops the whole entry, whereas a bad size only becomes null.
  // Sizes may be numbers or digit strings with a plus sign, up to 18446744073709551615; one more
  // overflows to null. Control characters are removed here, not replaced by "-" as in upload
  // names, and a content type made of nothing else becomes null. created_at is cut to 40
  // characters.
  const Case cases[] = {
      {"plain", entry(json::object()),
       lower + R"("a.pdf","sizeBytes":null,"contentType":null,"createdAt":null})"},
      {"folder kind", entry({{"kind", "folder"}}), {}},
      {"no kind, object key", entry({{"kind", nullptr}, {"object_key", "o/1"}}),
       lower + R"("a.pdf","sizeBytes":null,"contentType":null,"createdAt":null})"},
      {"no kind, empty object key", entry({{"kind", nullptr}, {"object_key", ""}}), {}},
      {"no kind, no object key", entry({{"kind", nullptr}}), {}},
      {"kind not text, object key", entry({{"kind", 5}, {"object_key", "k"}}),
       lower + R"("a.pdf","sizeBytes":null,"contentType":null,"createdAt":null})"},
      {"id no uuid", entry({{"id", "x"}}), {}},
      {"id missing", entry({{"id", nullptr}}), {}},
      {"name not text", entry({{"name", 3}}), {}},
      {"size number", entry({{"size_bytes", 12}}),
       lower + R"("a.pdf","sizeBytes":12,"contentType":null,"createdAt":null})"},
      {"size digits", entry({{"size_bytes", "+18446744073709551615"}}),
       lower + R"("a.pdf","sizeBytes":18446744073709551615,"contentType":null,"createdAt":null})"},
      {"size overflow", entry({{"size_bytes", "18446744073709551616"}}),
       lower + R"("a.pdf","sizeBytes":null,"contentType":null,"createdAt":null})"},
      {"size negative", entry({{"size_bytes", -1}}),
       lower + R"("a.pdf","sizeBytes":null,"contentType":null,"createdAt":null})"},
      {"size fraction", entry({{"size_bytes", 1.5}}),
       lower + R"("a.pdf","sizeBytes":null,"contentType":null,"createdAt":null})"},
      {"size sign alone", entry({{"size_bytes", "+"}}),
       lower + R"("a.pdf","sizeBytes":null,"contentType":null,"createdAt":null})"},
      {"control characters", entry({{"name", "a\tb\x7f"}, {"content_type", "\x01\x02"}}),
       lower + R"("ab","sizeBytes":null,"contentType":null,"createdAt":null})"},
      {"long created at", entry({{"created_at", std::string(60, '1')}}),
       lower + R"("a.pdf","sizeBytes":null,"contentType":null,"createdAt":")" +
           std::string(40, '1') + R"("})"},
      {"not an object", json::array({1}), {}},
  };
  for (const auto& c : cases) {
    auto file = read_portal_file(c.value);
    if (!c.serialized) {
      EXPECT_EQ(file, std::nullopt) << c.what;
      continue;
    }
    ASSERT_TRUE(file) << c.what;
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(serialize_portal_file(*file).dump(), *c.serialized) << c.what;
  }
}

class Upload : public ::testing::Test {
 protected:
  // Writes the file below the fixture's home and returns its full path, as relative paths are
  // refused.
  fs::path file(const std::string& name, std::size_t size) {
    const fs::path path = fixture.home / ("Documents/" + name);
    testing::write_file(path, content_of(size));
    return path;
  }

  // Blocks until the upload has ended, so tests that cancel it run it on a thread of their own.
  // The default id can be used again by a later call, because an ended transfer gives its id back.
  Answer upload(const fs::path& path, std::string id = "t-1") {
    return upload_to_portal(fixture.portal.state, fixture.portal.app.app(), id, kOrganization,
                            path.string());
  }

  // GoogleTest builds a new Upload object for each test, so portal, session and events start
  // afresh, and stopping the program in one test does not reach the next.
  TransferFixture fixture;
};

TEST_F(Upload, StreamsTheFileAsTheRawBodyAndAnswersTheStoredFile) {
  const fs::path path = file("notes.md", 150'000);
  fixture.portal.portal.script(kFiles, stored_reply("notes.md"));
  auto answer = upload(path);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->dump(),
            R"({"id":")" + kStoredId +
                R"(","name":"notes.md","sizeBytes":3,"contentType":"text/markdown",)"
                R"("createdAt":"2026-12-16T10:00:00Z"})");
  auto sent = fixture.portal.portal.requests_to(kFiles);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The organization id goes in with capitals and is sent in lower case.
  EXPECT_EQ(sent[0].target,
            "/api/files?organizationId=" + std::string(kOrganizationLower) + "&name=notes.md");
  EXPECT_EQ(sent[0].header("Content-Type"), "text/markdown");
  // The length is declared up front from the file's size.
  EXPECT_EQ(sent[0].header("Content-Length"), "150000");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer a1");
  EXPECT_EQ(sent[0].body, content_of(150'000));

  const auto events = fixture.events();
  ASSERT_EQ(events.size(), 2u) << "the clock stands: one running event, one final";
  EXPECT_EQ(events[0].dump(),
            R"({"id":"t-1","kind":"upload","name":"notes.md","done":0,"total":150000,)"
            R"("state":"running"})");
  EXPECT_EQ(events[1]["state"], "done");
  EXPECT_EQ(events[1]["done"], 150'000);
  // The finished transfer has taken itself out of the shared state, which is what frees its id.
  EXPECT_TRUE(fixture.portal.state->transfers.empty());
}

TEST_F(Upload, RestreamsTheWholeFileAfterAPlain401WithTheRenewedToken) {
  const fs::path path = file("bericht.pdf", 200'000);
  // This reply is for the renewal after the 401. The token of the first send, a1, comes from the
  // fixture's own setup.
  fixture.portal.portal.script(std::string(kTokenPath),
                               token_reply("a2", "r3", std::string(zuvevu_testing::kUser)));
  int posts = 0;
  fixture.portal.portal.handle(kFiles, [&](const zuvevu_testing::RecordedRequest&) {
    // Time passes while the portal answers, so the second send's progress is reported.
    fixture.portal.advance(std::chrono::seconds(1));
    // The first send is refused and the second accepted, which shows that the 401 is handled
    // inside the one upload call.
    return ++posts == 1 ? json_reply(401, json::object()) : stored_reply("bericht.pdf");
  });
  auto answer = upload(path);
  ASSERT_TRUE(answer) << answer.error().message;
  auto sent = fixture.portal.portal.requests_to(kFiles);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer a1");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer a2");
  for (const auto& request : sent) {
    EXPECT_EQ(request.header("Content-Length"), "200000");
    EXPECT_EQ(request.body, content_of(200'000)) << "each send streams the file from its start";
  }
  const auto events = fixture.events();
  // The number of progress events may vary, so only the least is fixed: running at 0, progress
  // from the second send, and the final one.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1]["state"], "running");
  // A count carried over from the first send would start at 200,000 and pass the total with the
  // first bytes of the second.
  EXPECT_LE(events[1]["done"].get<std::uint64_t>(), 200'000u) << "the count starts again at 0";
  EXPECT_GT(events[1]["done"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(fixture.final_events().size(), 1u);
  EXPECT_EQ(events.back()["state"], "done");
}

TEST_F(Upload, SendsTheFileItCheckedAlsoWhenThePathChangesBeforeTheRetry) {
  const fs::path path = file("bericht.pdf", 100'000);
  testing::write_file(fixture.home / ".ssh/id_ed25519", "PRIVATE KEY");
  fixture.portal.portal.script(std::string(kTokenPath),
                               token_reply("a2", "r3", std::string(zuvevu_testing::kUser)));
  int posts = 0;
  fixture.portal.portal.handle(kFiles, [&](const zuvevu_testing::RecordedRequest&) {
    // While the portal answers the first send, the checked name comes to lead to a key.
    if (++posts == 1) {
      // The path now leads to a file of 11 bytes, so a retry that opened it again would send the
      // key. The expected body shows that the second send reads the file that passed the check,
      // even though its name is gone.
      fs::remove(path);
      fs::create_symlink(fixture.home / ".ssh/id_ed25519", path);
      return json_reply(401, json::object());
    }
    return stored_reply("bericht.pdf");
  });
  auto answer = upload(path);
  ASSERT_TRUE(answer) << answer.error().message;
  auto sent = fixture.portal.portal.requests_to(kFiles);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    EXPECT_EQ(request.header("Content-Length"), "100000");
    EXPECT_EQ(request.body, content_of(100'000)) << "the file that was checked, from its start";
  }
}

// A second plain 401 ends the session the same way for an upload and for any other call: the
// session is expired and its notice says why.
TEST(SecondUnauthorized, EndsTheSessionWithTheSameNoticeForEveryCall) {
  struct Case {
    const char* what;
    // Gets a signed-in fixture, scripts two 401 replies for its own path and returns the error of
    // the call.
    std::function<ZuvevuError(TransferFixture&)> call;
  };
  const Case cases[] = {
      {"upload",
       [](TransferFixture& fixture) {
         const fs::path path = fixture.home / "Documents/a.txt";
         testing::write_file(path, "abc");
         // Two replies, used in order: the first 401 leads to a renewed token and a repeat, the
         // second ends the session.
         fixture.portal.portal.script(kFiles, json_reply(401, json::object()));
         fixture.portal.portal.script(kFiles, json_reply(401, json::object()));
         return upload_to_portal(fixture.portal.state, fixture.portal.app.app(), "t", kOrganization,
                                 path.string())
             .error();
       }},
      {"organizations",
       [](TransferFixture& fixture) {
         fixture.portal.portal.script("/api/organizations", json_reply(401, json::object()));
         fixture.portal.portal.script("/api/organizations", json_reply(401, json::object()));
         auto client = fixture.portal.client();
         // authorized_call passes the current token into the lambda and runs it again after the
         // renewal, so the lambda must use its argument and not keep a token of its own.
         return authorized_call<std::vector<Membership>>(
                    *client,
                    [&](const std::string& token) { return fetch_memberships(*client, token); })
             .error();
       }},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, since the case before has ended its session.
    TransferFixture fixture;
    // The renewal between the two 401s has to succeed; otherwise the session could end for that
    // reason and not because of the second 401.
    fixture.portal.portal.script(std::string(kTokenPath),
                                 token_reply("a2", "r3", std::string(zuvevu_testing::kUser)));
    EXPECT_EQ(c.call(fixture), kExpired) << c.what;
    const Session session = fixture.session();
    EXPECT_FALSE(session.account) << c.what;
    EXPECT_TRUE(session.expired) << c.what;
    EXPECT_EQ(session.notice, std::string(kExpired.message)) << c.what;
    // The notice has to reach listeners through the last session event as well as being kept in
    // the session.
    EXPECT_EQ(fixture.portal.session_events().back()["notice"], kExpired.message) << c.what;
  }
}

TEST_F(Upload, ACancelEndsTheUploadWithOneCancelledEvent) {
  const fs::path path = file("a.txt", 100'000);
  ScriptedReply stalled = stored_reply("a.txt");
  stalled.head_delay = std::chrono::seconds(60);
  fixture.portal.portal.script(kFiles, stalled);
  // Starts as a value and not as an error, so it cannot match the expected result by accident. It
  // is written by the upload's thread and may be read only after the join.
  Answer answer;
  std::thread running([&] { answer = upload(path, "t-9"); });
  // The first request fetches the token and the second is the upload. Waiting for both makes the
  // cancel meet an upload that hangs on its 60-second reply.
  EXPECT_TRUE(fixture.portal.portal.wait_for_requests(2)) << "token and upload";
  // Returns true only if a transfer with this id is running; the last check of the test sees false
  // for the same id.
  EXPECT_TRUE(request_transfer_cancel(*fixture.portal.state, "t-9"));
  EXPECT_TRUE(fixture.wait_for_state("cancelled"));
  running.join();
  EXPECT_EQ(answer, Answer(std::unexpected(kCancelled)));
  const auto finals = fixture.final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["state"], "cancelled");
  EXPECT_EQ(finals[0]["done"], 0);
  EXPECT_FALSE(request_transfer_cancel(*fixture.portal.state, "t-9")) << "the id is free again";
}

TEST_F(Upload, TheProgramsStopCancelsARunningUpload) {
  const fs::path path = file("a.txt", 100'000);
  ScriptedReply stalled = stored_reply("a.txt");
  stalled.head_delay = std::chrono::seconds(60);
  fixture.portal.portal.script(kFiles, stalled);
  Answer answer;
  std::thread running([&] { answer = upload(path, "t-10"); });
  EXPECT_TRUE(fixture.portal.portal.wait_for_requests(2)) << "token and upload";
  // No transfer id is named: the upload has to notice the program's stop by itself.
  fixture.portal.app.app().runtime().request_stop();
  running.join();
  EXPECT_EQ(answer, Answer(std::unexpected(kCancelled)));
  const auto finals = fixture.final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["state"], "cancelled");
}

// The stop's callbacks run one after another, and the request's abort may end the upload in a
// failure before the callback that marks the transfer cancelled has run. Here the portal breaks
// the exchange while a callback that runs first holds the stop: the upload still ends cancelled.
TEST_F(Upload, AFailureThatLandsWhileTheProgramStopsEndsAsCancelled) {
  const fs::path path = file("a.txt", 100'000);
  ScriptedReply broken = stored_reply("a.txt");
  // The delay leaves time to request the stop before the break arrives. A break that landed
  // earlier would be an ordinary failure.
  broken.head_delay = std::chrono::milliseconds(100);
  broken.cut_after = 0;
  fixture.portal.portal.script(kFiles, broken);
  Answer answer;
  // Tells the stop's callback below that the upload has returned. It is set after the answer is
  // stored.
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread running([&] {
    answer = upload(path, "t-11");
    finished.set_value();
  });
  EXPECT_TRUE(fixture.portal.portal.wait_for_requests(2)) << "token and upload";
  shell::Runtime& runtime = fixture.portal.app.app().runtime();
  // Registered last, so it runs first of the stop's callbacks.
  std::stop_callback holds_the_stop(runtime.stop_token(), [&] {
    // Holds back the callbacks after it until the upload is over, so the upload cannot depend on
    // being marked cancelled. The limit of 30 seconds turns a hang into a failed test.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  });
  // request_stop() sets the stopped state before it runs the callbacks on this thread. The upload
  // can therefore see that the program is stopping although its own callback is still waiting its
  // turn.
  runtime.request_stop();
  running.join();
  EXPECT_EQ(answer, Answer(std::unexpected(kCancelled)));
  const auto finals = fixture.final_events();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["state"], "cancelled");
}

TEST_F(Upload, RefusesKeyMaterialAlsoThroughALink) {
  testing::write_file(fixture.home / ".ssh/id_ed25519", "PRIVATE KEY");
  testing::write_file(fixture.home / ".gnupg/secring.gpg", "PRIVATE KEY");
  // One link stands for the key itself under a harmless name, the other for a folder above it.
  // Both are refused only if the whole path is resolved before it is judged.
  fs::create_symlink(fixture.home / ".ssh/id_ed25519", fixture.home / "Documents/key.txt");
  fs::create_directory_symlink(fixture.home / ".gnupg", fixture.home / "Documents/gpg");
  const ZuvevuError refused{ZuvevuErrorCode::Invalid,
                            std::string(files::path_messages::kStartupOrCredentials)};
  for (const fs::path& path :
       {fixture.home / ".ssh/id_ed25519", fixture.home / ".gnupg/secring.gpg",
        fixture.home / "Documents/key.txt", fixture.home / "Documents/gpg/secring.gpg"}) {
    EXPECT_EQ(upload(path), Answer(std::unexpected(refused))) << path;
  }
  EXPECT_TRUE(fixture.portal.portal.requests_to(kFiles).empty());
  // The refusal comes before the transfer is registered, so nobody is told of an upload that never
  // began.
  EXPECT_TRUE(fixture.events().empty());
}

TEST_F(Upload, RefusesBeforeRegisteringWhatItCannotSend) {
  fs::create_directories(fixture.home / "Documents/folder");
  testing::write_file(fixture.home / "Documents/empty.txt", "");
  // Three spaces are a valid file name on disk but clean to an empty one. The file has content, so
  // the check for empty files cannot be what refuses it.
  testing::write_file(fixture.home / "Documents/   ", "x");
  testing::write_file(fixture.home / "Documents/bild.gif", "x");
  // The target is never created. The link itself exists, so the result is the "only files" error
  // and not "not found".
  fs::create_symlink(fixture.home / "Documents/gone", fixture.home / "Documents/dangling");
  auto invalid = [](const char* text) { return ZuvevuError{ZuvevuErrorCode::Invalid, text}; };
  struct Case {
    fs::path path;
    std::string id;
    ZuvevuError error;
  };
  // The first case also has a malformed id, yet the missing file is reported, so the path is
  // looked at before the id.
  const Case cases[] = {
      {fixture.home / "Documents/missing.txt",
       "bad id",
       {ZuvevuErrorCode::LocalIo, "Die Datei wurde nicht gefunden."}},
      {fixture.home / "Documents/folder", "t",
       invalid("Nur Dateien können hochgeladen werden, keine Ordner.")},
      {fixture.home / "Documents/dangling", "t",
       invalid("Nur Dateien können hochgeladen werden, keine Ordner.")},
      {fixture.home / "Documents/empty.txt", "t",
       invalid("Leere Dateien können nicht hochgeladen werden.")},
      {fixture.home / "Documents/   ", "t", invalid("Der Dateiname ist nicht gültig.")},
      {fixture.home / "Documents/bild.gif",
       "t",
       {ZuvevuErrorCode::UnsupportedType, "Für Bilder sind nur JPEG, PNG und WebP erlaubt."}},
      {"relative.txt", "t", invalid("Der Pfad muss vollständig angegeben werden.")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upload(c.path, c.id), Answer(std::unexpected(c.error))) << c.path;
  // The file is empty too, but the organization's error wins, so that id is checked before the
  // file's content.
  EXPECT_EQ(upload_to_portal(fixture.portal.state, fixture.portal.app.app(), "t", "nope",
                             (fixture.home / "Documents/empty.txt").string()),
            Answer(std::unexpected(invalid("Ungültige Firmen-ID."))));
  EXPECT_TRUE(fixture.events().empty());
  // Not even a token was fetched, so these refusals need no session and no network.
  EXPECT_TRUE(fixture.portal.portal.requests().empty());
}

TEST_F(Upload, ReportsRunningThenFailedWhenSignedOutOrTheReplyHasNoFile) {
  const fs::path path = file("a.txt", 10);
  const ZuvevuError no_file{ZuvevuErrorCode::Protocol,
                            "Die Antwort des Portals hat nicht das erwartete Format (file)."};
  // The three uploads below use these replies in order: an empty array, no "file" key, and an
  // array holding one entry. Only the last one names a file, and its first element is taken.
  fixture.portal.portal.script(kFiles, json_reply(200, {{"file", json::array()}}));
  fixture.portal.portal.script(kFiles, json_reply(200, {{"other", 1}}));
  const json stored = {{"id", kStoredId}, {"name", "a.txt"}, {"kind", "file"}};
  fixture.portal.portal.script(kFiles, json_reply(200, {{"file", json::array({stored})}}));
  EXPECT_EQ(upload(path), Answer(std::unexpected(no_file)));
  EXPECT_EQ(upload(path), Answer(std::unexpected(no_file)));
  auto first_of_array = upload(path);
  ASSERT_TRUE(first_of_array);
  EXPECT_EQ((*first_of_array)["id"], kStoredId);

  TransferFixture signed_out;
  // Without a stored secret there is no session to get a token from.
  signed_out.portal.vault->set_text(std::nullopt);
  const fs::path other = signed_out.home / "Documents/a.txt";
  testing::write_file(other, "abc");
  // Called directly, because the upload() helper is tied to the signed-in fixture of the test.
  auto answer = upload_to_portal(signed_out.portal.state, signed_out.portal.app.app(), "t",
                                 kOrganization, other.string());
  EXPECT_EQ(answer.error().code, ZuvevuErrorCode::SignedOut);
  const auto events = signed_out.events();
  // The session is looked at only after the transfer is registered, so being signed out gives a
  // running and a failed event, where a local refusal gives none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["state"], "running");
  EXPECT_EQ(events[1]["state"], "failed");
  EXPECT_EQ(events[1]["done"], 0);
}

}  // namespace
}  // namespace diver::zuvevu
