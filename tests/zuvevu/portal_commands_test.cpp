// The portal file list, images, stamps and links into the portal as the file-manager page calls
// them: through the command channel, against the fake portal.
#include <gtest/gtest.h>

#include <thread>

#include "mode/mode.h"
#include "portal_fixture.h"
#include "printers.h"
#include "store/store.h"

namespace diver::zuvevu {
namespace {

using nlohmann::json;
using zuvevu_testing::json_reply;
using zuvevu_testing::kUser;
using zuvevu_testing::PortalFixture;
using zuvevu_testing::ScriptedReply;
using zuvevu_testing::token_reply;

constexpr const char* kOrg = "00000000-0000-0000-0000-0000000000aa";
constexpr const char* kUpperOrg = "00000000-0000-0000-0000-0000000000AA";
constexpr const char* kFile = "123e4567-e89b-12d3-a456-426614174000";
constexpr const char* kStamp = "00000000-0000-0000-0000-0000000000bb";
const std::string kToken(kTokenPath);
// The eight-byte PNG signature followed by the bytes 1 and 2, ten bytes in all.
const std::string kPng("\x89PNG\r\n\x1a\n\x01\x02", 10);

// The ordered JSON type keeps `code` before `message`. Replies are compared as whole strings, so a
// sorted or reordered object could fail a comparison although its values are right.
std::string error_json(std::string_view code, std::string_view message) {
  return nlohmann::ordered_json{{"code", code}, {"message", message}}.dump();
}

// The rejection a command's error object travels as.
shell::Reply rejected(std::string_view code, std::string_view message) {
  // The marker in front tells a rejection that carries a JSON object from one that is plain text,
  // such as the argument errors further down.
  return std::unexpected(std::string(shell::kJsonRejectionMarker) + error_json(code, message));
}

class PortalCommands : public ::testing::Test {
 protected:
  PortalCommands() {
    fixture.app.app().manage(std::make_shared<store::Store>(std::nullopt, store::Stored{}));
    auto mode = std::make_shared<mode::WindowModeState>();
    mode->mode = mode::WindowMode::App;
    fixture.app.app().manage(mode);
    fixture.app.open("files", "app://localhost/files.html");
  }

  // Calls as the `files` window, which the constructor has opened. The arguments travel as JSON
  // text and the answer comes back as text, so expectations spell out the exact JSON.
  shell::Reply call(const std::string& command, const json& args) {
    return fixture.app.call("files", "plugin:zuvevu|" + command, args.dump());
  }

  // Stores r1 and scripts a single grant, a1 with r2. A test whose command gets a 401 has to
  // script the next grant itself.
  void sign_in() {
    fixture.store_account("r1");
    fixture.portal.script(kToken, token_reply("a1", "r2", std::string(kUser)));
  }

  PortalFixture fixture;
};

// Replies for one path are used up in the order they were scripted. The first attempt gets its
// modules and then a 401 for the files; the refresh yields a2, and the second attempt starts again
// at the modules.
TEST_F(PortalCommands, ListFilesSendsTheIdInSmallLettersAndRetriesBothRequestsAfterA401) {
  sign_in();
  fixture.portal.script(kToken, token_reply("a2", "r3", std::string(kUser)));
  fixture.portal.script("/api/modules", json_reply(200, {{"modules", json::array()}}));
  fixture.portal.script("/api/files", json_reply(401, json::object()));
  fixture.portal.script("/api/modules", json_reply(200, {{"modules", json::array()}}));
  // The size arrives as the string "9" and is expected as the number 9. The folder is dropped from
  // the result; both entries share one id, so the kind is what tells them apart.
  fixture.portal.script(
      "/api/files",
      json_reply(200, {{"files",
                        {{{"id", kFile}, {"name", "a.pdf"}, {"kind", "file"}, {"size_bytes", "9"}},
                         {{"id", kFile}, {"name", "dir"}, {"kind", "folder"}}}}}));
  EXPECT_EQ(
      call("zuvevu_list_files", {{"organizationId", kUpperOrg}}),
      shell::Reply(std::string(R"({"moduleEnabled":true,"files":[{"id":")") + kFile +
                   R"(","name":"a.pdf","sizeBytes":9,"contentType":null,"createdAt":null}]})"));
  const auto modules = fixture.portal.requests_to("/api/modules");
  const auto files = fixture.portal.requests_to("/api/files");
  ASSERT_EQ(modules.size(), 2u) << "the second attempt asks for the modules again";
  ASSERT_EQ(files.size(), 2u);
  // Index 1 is the second attempt, which has to carry the token of the second grant and not the
  // refused a1.
  EXPECT_EQ(modules[1].header("Authorization"), "Bearer a2");
  // The command was given kUpperOrg, so finding kOrg here shows that the id was put into small
  // letters before it was sent.
  EXPECT_EQ(files[1].target, std::string("/api/files?organizationId=") + kOrg);

  // The empty module list above counted as enabled. Here an entry for `files` says false, so the
  // command answers with an empty list and the number of file requests stays at 2.
  fixture.portal.script(
      "/api/modules",
      json_reply(200, {{"modules", {{{"module_key", "files"}, {"enabled", false}}}}}));
  EXPECT_EQ(call("zuvevu_list_files", {{"organizationId", kOrg}}),
            shell::Reply(R"({"moduleEnabled":false,"files":[]})"));
  EXPECT_EQ(fixture.portal.requests_to("/api/files").size(), 2u);

  fixture.portal.script("/api/modules", json_reply(404, json::object()));
  EXPECT_EQ(call("zuvevu_list_files", {{"organizationId", kOrg}}),
            rejected("not_found", "Nicht gefunden. Die Datei wurde möglicherweise gelöscht."));
  // An answer without a `modules` key does not stop the command: it goes on to the files, and the
  // error names `files` because an object stands there in place of an array.
  fixture.portal.script("/api/modules", json_reply(200, json::object()));
  fixture.portal.script("/api/files", json_reply(200, {{"files", json::object()}}));
  EXPECT_EQ(
      call("zuvevu_list_files", {{"organizationId", kOrg}}),
      rejected("protocol", "Die Antwort des Portals hat nicht das erwartete Format (files)."));
}

// sign_in() is not called: the ids are checked before an account or a token matters, so the
// refusals come out the same without one.
TEST_F(PortalCommands, BadIdsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* command;
    json args;
    shell::Reply expected;
  };
  // The row with two bad ids pins the order of the checks: the organisation is refused first, so
  // the stamp id "42" goes unmentioned. The last row leaves out a key and fails while the
  // arguments are read, hence plain text without the JSON marker.
  const Case cases[] = {
      {"zuvevu_list_files",
       {{"organizationId", "42"}},
       rejected("invalid", "Ungültige Firmen-ID.")},
      {"zuvevu_stamps", {{"organizationId", ""}}, rejected("invalid", "Ungültige Firmen-ID.")},
      {"zuvevu_logo", {{"organizationId", "x"}}, rejected("invalid", "Ungültige Firmen-ID.")},
      {"zuvevu_stamp_image",
       {{"organizationId", kOrg}, {"stampId", "42"}},
       rejected("invalid", "Ungültige Stempel-ID.")},
      {"zuvevu_stamp_image",
       {{"organizationId", "1"}, {"stampId", "42"}},
       rejected("invalid", "Ungültige Firmen-ID.")},
      {"zuvevu_stamp_image",
       {{"organizationId", kOrg}},
       std::unexpected(std::string("invalid args `stampId` for command `zuvevu_stamp_image`: "
                                   "command zuvevu_stamp_image missing required key stampId"))},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.expected) << c.command;
  EXPECT_TRUE(fixture.portal.requests().empty());
  EXPECT_FALSE(fixture.state->client) << "a bad id never builds the client";
}

TEST_F(PortalCommands, ImagesAndStampsAnswerThroughTheChannel) {
  sign_in();
  ScriptedReply png;
  // This type names no image, yet the logo is expected to be accepted, so the declared type alone
  // must not decide.
  png.headers = {{"Content-Type", "application/octet-stream"}};
  png.body = kPng;
  fixture.portal.script("/api/organization-logo", png);
  // The image crosses the channel as a JSON array of byte values: 0x89 is 137, `P` is 80, and the
  // two bytes after the signature are 1 and 2.
  EXPECT_EQ(call("zuvevu_logo", {{"organizationId", kUpperOrg}}),
            shell::Reply("[137,80,78,71,13,10,26,10,1,2]"));
  fixture.portal.script("/api/organization-logo", ScriptedReply{.status = 404});
  EXPECT_EQ(call("zuvevu_logo", {{"organizationId", kOrg}}),
            rejected("not_found", "Nicht gefunden. Die Datei wurde möglicherweise gelöscht."));
  ScriptedReply webp;
  // The explicit length is needed because of the zero bytes: without it the string would end after
  // `RIFF` and 0x24, five bytes instead of sixteen.
  webp.body = std::string("RIFF\x24\0\0\0WEBPVP8 ", 16);
  fixture.portal.script("/api/file-stamps/image", webp);
  EXPECT_EQ(call("zuvevu_stamp_image", {{"organizationId", kOrg}, {"stampId", kStamp}}),
            rejected("protocol", "Das Portal hat kein passendes Bild geliefert."));
  // Index 0 is the first logo call, made with kUpperOrg, so this checks the small letters as well
  // as the fixed `variant`.
  EXPECT_EQ(fixture.portal.requests_to("/api/organization-logo")[0].target,
            std::string("/api/organization-logo?organizationId=") + kOrg + "&variant=light");

  // The two fields are treated differently: a `canManage` that is not a boolean, here the string
  // "true", reads as false, while a missing `stamps` array fails the whole command.
  fixture.portal.script("/api/file-stamps",
                        json_reply(200, {{"stamps", json::array()}, {"canManage", "true"}}));
  EXPECT_EQ(call("zuvevu_stamps", {{"organizationId", kOrg}}),
            shell::Reply(R"({"stamps":[],"canManage":false})"));
  fixture.portal.script("/api/file-stamps", json_reply(200, {{"canManage", true}}));
  EXPECT_EQ(
      call("zuvevu_stamps", {{"organizationId", kOrg}}),
      rejected("protocol", "Die Antwort des Portals hat nicht das erwartete Format (stamps)."));
}

// A second 401 ends the session the same way for these commands as for every other call.
TEST(PortalCommandsSession, ASecond401EndsTheSessionAsForEveryOtherCall) {
  struct Case {
    const char* command;
    json args;
    std::vector<std::string> paths;
  };
  // Each case lists the paths that answer 401 twice. For zuvevu_list_files the modules are enough:
  // they are asked for first on both attempts, so the file request is not reached.
  const Case cases[] = {
      {"zuvevu_organizations", json::object(), {"/api/organizations"}},
      {"zuvevu_list_files", {{"organizationId", kOrg}}, {"/api/modules"}},
      {"zuvevu_stamps", {{"organizationId", kOrg}}, {"/api/file-stamps"}},
      {"zuvevu_logo", {{"organizationId", kOrg}}, {"/api/organization-logo"}},
      {"zuvevu_stamp_image",
       {{"organizationId", kOrg}, {"stampId", kStamp}},
       {"/api/file-stamps/image"}},
  };
  std::optional<nlohmann::ordered_json> reference;
  for (const auto& c : cases) {
    // A fixture per case, because the call ends the session and empties the vault; a shared one
    // would start the next case signed out.
    PortalFixture fixture;
    fixture.app.open("files", "app://localhost/files.html");
    fixture.store_account("r1");
    fixture.portal.script(kToken, token_reply("a1", "r2", std::string(kUser)));
    // The first grant serves the stored r1, the second the refresh after the first 401. The second
    // 401 must end the session without asking for a third.
    fixture.portal.script(kToken, token_reply("a2", "r3", std::string(kUser)));
    for (const auto& path : c.paths) {
      fixture.portal.script(path, json_reply(401, json::object()));
      fixture.portal.script(path, json_reply(401, json::object()));
    }
    EXPECT_EQ(fixture.app.call("files", std::string("plugin:zuvevu|") + c.command, c.args.dump()),
              rejected("session_expired", kSessionExpiredText))
        << c.command;
    EXPECT_EQ(fixture.portal.requests_to(kToken).size(), 2u) << c.command;
    EXPECT_EQ(fixture.vault->text(), std::nullopt) << c.command;
    const auto events = fixture.session_events();
    ASSERT_FALSE(events.empty()) << c.command;
    EXPECT_EQ(events.back()["state"], "expired") << c.command;
    EXPECT_EQ(events.back()["notice"], kSessionExpiredText) << c.command;
    // The first case, zuvevu_organizations, sets the reference. Later cases must send the same
    // event field for field, so a command with an ending of its own would show here.
    auto last = events.back();
    last.erase("portal");  // each fixture's portal has a port of its own
    if (!reference)
      reference = last;
    else
      EXPECT_EQ(last, *reference) << c.command;
  }
}

TEST_F(PortalCommands, OpenInPortalHandsThePageToThePortalInTheMainWindow) {
  auto open = [&](json target) {
    return call("zuvevu_open_in_portal", {{"organizationId", kUpperOrg}, {"target", target}});
  };
  // The main window still shows the start page: it only comes forward.
  fixture.app.open("main", "app://localhost/index.html");
  // Minimised first so that coming forward can be observed: the reply "false" means nothing was
  // handed to the portal, yet the window must be restored.
  ASSERT_TRUE(fixture.app.app().get_window("main")->minimize());
  EXPECT_EQ(open({{"kind", "processes"}}), shell::Reply("false"));
  EXPECT_FALSE(fixture.app.fake().window("main")->minimized);
  EXPECT_TRUE(fixture.app.fake().scripts().empty());

  // With a portal page in the main window the same command runs a script there and answers "true".
  ASSERT_TRUE(fixture.app.app().get_window("main")->navigate(testing::portal_url("/home")));
  // The target uses the spelling `file_id` and capital letters; the script below must contain the
  // id in small letters, equal to kFile.
  EXPECT_EQ(open({{"kind", "stamp"}, {"file_id", "123E4567-E89B-12D3-A456-426614174000"}}),
            shell::Reply("true"));
  const auto scripts = fixture.app.fake().scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].label, "main");
  // The search below includes the comma after the object, so the descriptor has to match to its
  // closing brace and an extra field would fail the test.
  const std::string descriptor =
      std::string(R"({"files":{"organization":")") + kOrg + R"(","stampFile":")" + kFile + "\"}}";
  // The script holds this address beside the descriptor, and both must name the same organisation
  // and file.
  const std::string url =
      testing::portal_url(std::string("/files?organization=") + kOrg + "&stampFile=" + kFile);
  EXPECT_NE(scripts[0].script.find("var d=" + descriptor + ","), std::string::npos)
      << scripts[0].script;
  EXPECT_NE(scripts[0].script.find("window.location.assign(\"" + url + "\")"), std::string::npos)
      << scripts[0].script;
  EXPECT_TRUE(fixture.portal.requests().empty()) << "no portal request, no client";
}

TEST_F(PortalCommands, OpenInPortalRefusesBadTargetsBeforeTheWindowAndBadIdsAfter) {
  // The main window shows a portal page, so a target that slipped through would run a script and
  // the last check would notice it.
  fixture.app.open("main", testing::portal_url("/home"));
  struct Case {
    const char* what;
    std::string label;
    json args;
    shell::Reply expected;
  };
  const std::string prefix = "invalid args `target` for command `zuvevu_open_in_portal`: ";
  // The first three rows fail while `target` is being read and come back as plain text with the
  // prefix. The last two have a well-formed target with a bad id and are rejected with an error
  // object; when both ids are bad, the organisation is the one reported.
  const Case cases[] = {
      {"plural kind",
       "files",
       {{"organizationId", kOrg}, {"target", {{"kind", "stamps"}}}},
       std::unexpected(prefix +
                       "unknown variant `stamps`, expected one of `stamp`, `start`, `processes`, "
                       "`process`")},
      {"no target",
       "files",
       {{"organizationId", kOrg}},
       std::unexpected(prefix + "command zuvevu_open_in_portal missing required key target")},
      {"both field names",
       "files",
       {{"organizationId", kOrg},
        {"target", {{"kind", "start"}, {"fileId", kFile}, {"file_id", kFile}}}},
       std::unexpected(prefix + "duplicate field `fileId`")},
      {"short process id",
       "files",
       {{"organizationId", kOrg}, {"target", {{"kind", "process"}, {"processId", "42"}}}},
       rejected("invalid", "Ungültige Vorgangs-ID.")},
      {"bad organisation too",
       "files",
       {{"organizationId", "x"}, {"target", {{"kind", "process"}, {"processId", "42"}}}},
       rejected("invalid", "Ungültige Firmen-ID.")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fixture.app.call(c.label, "plugin:zuvevu|zuvevu_open_in_portal", c.args.dump()),
              c.expected)
        << c.what;
  EXPECT_TRUE(fixture.app.fake().scripts().empty());
}

TEST_F(PortalCommands, OpenInPortalIsUnavailableWhenTheMainThreadDropsItsJob) {
  fixture.app.open("main", testing::portal_url("/home"));
  // Empties the queue of what opening the windows left there, so that a job found below comes from
  // the command.
  fixture.app.fake().pump();
  auto reply = fixture.app.fake().invoke(
      "files", "plugin:zuvevu|zuvevu_open_in_portal",
      json{{"organizationId", kOrg}, {"target", {{"kind", "processes"}}}}.dump());
  // The command's job waits in the event loop's queue; the loop drops it, as at shutdown.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits without pumping, since pumping would run the job that is to be dropped. The deadline
  // turns a job that never arrives into a failed assertion instead of a hang.
  while (fixture.app.fake().queued() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_GT(fixture.app.fake().queued(), 0u);
  fixture.app.fake().drop_pending_tasks();
  // The loop has to turn again for the reply to arrive. A dropped job must still lead to an
  // answer; otherwise the page would wait for ever.
  ASSERT_TRUE(
      fixture.app.fake().pump_until([&] { return reply.is_ready(); }, std::chrono::seconds(30)));
  EXPECT_EQ(reply.wait(), std::optional<shell::Reply>(rejected(
                              "unavailable", "Das Hauptfenster ist gerade nicht erreichbar.")));
  EXPECT_TRUE(fixture.app.fake().scripts().empty());
}

}  // namespace
}  // namespace diver::zuvevu
