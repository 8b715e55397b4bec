/*
 * Checks how the portal's file list is read, from single JSON entries up to two requests against
 * the fake server. The first tests feed hand-made entries to the reader and compare the outcome
 * with an expected file; the next check what is written for the pages and when the files module
 * counts as on. The last tests run the whole fetch, which asks for the modules first and for the
 * files only if that answer allows it. The reading is lenient with single fields and entries but
 * strict about the outer shape of the file answer.
 */
#include "zuvevu/file_list.h"

#include <gtest/gtest.h>

#include "portal_fixture.h"
#include "printers.h"

namespace diver::zuvevu {

// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of the type
// and not in the unnamed one below. A failed comparison then shows JSON instead of raw bytes.
inline void PrintTo(const PortalFile& file, std::ostream* os) {
  *os << serialize_portal_file(file).dump();
}

inline void PrintTo(const PortalFileList& list, std::ostream* os) {
  *os << serialize_portal_file_list(list).dump();
}

namespace {

using nlohmann::json;
using zuvevu_testing::json_reply;
using zuvevu_testing::PortalFixture;

// Written in lower case because ids are expected in that form even when the portal sends capitals.
constexpr const char* kFileId = "123e4567-e89b-12d3-a456-426614174000";
constexpr const char* kOrg = "00000000-0000-0000-0000-0000000000aa";

// A key the entry does not have.
const json kAbsent = "(absent)";

// Starts from a valid entry and applies the changes, so a row shows just what differs. kAbsent
// removes a key, while nullptr leaves it in place with a JSON null; the reader is tested with
// both.
json entry(json changes = json::object()) {
  json value = {{"id", kFileId}, {"name", "Plan.pdf"}, {"kind", "file"}};
  for (auto& [key, change] : changes.items()) {
    if (change == kAbsent)
      value.erase(key);
    else
      value[key] = change;
  }
  return value;
}

// The expected counterpart of entry(): without arguments it equals what an unchanged entry should
// give. The name comes last because few rows change it.
PortalFile file(std::optional<std::uint64_t> size = std::nullopt,
                std::optional<std::string> type = std::nullopt,
                std::optional<std::string> created = std::nullopt, std::string name = "Plan.pdf") {
  return PortalFile{kFileId, std::move(name), size, std::move(type), std::move(created)};
}

// A text in kind decides alone and must be exactly "file", so "File", an empty text, or a folder
// with an object key are refused. If kind is missing or null, a non-empty text in object_key makes
// the entry a file. An id in plain UUID form and a text as name are required in either case.
TEST(PortalFileEntry, IsAFileOnlyByItsKindOrItsObjectKey) {
  struct Case {
    const char* what;
    json value;
    bool file;
  };
  const Case cases[] = {
      {"kind file", entry(), true},
      {"kind folder", entry({{"kind", "folder"}}), false},
      {"kind File", entry({{"kind", "File"}}), false},
      {"kind empty", entry({{"kind", ""}}), false},
      {"kind folder with an object key", entry({{"kind", "folder"}, {"object_key", "k"}}), false},
      {"no kind, object key", entry({{"kind", kAbsent}, {"object_key", "org/k"}}), true},
      {"no kind, empty object key", entry({{"kind", kAbsent}, {"object_key", ""}}), false},
      {"no kind, numeric object key", entry({{"kind", kAbsent}, {"object_key", 7}}), false},
      {"no kind, no object key", entry({{"kind", kAbsent}}), false},
      {"null kind, object key", entry({{"kind", nullptr}, {"object_key", "k"}}), true},
      {"numeric kind, no object key", entry({{"kind", 1}}), false},
      {"no id", entry({{"id", kAbsent}}), false},
      {"numeric id", entry({{"id", 5}}), false},
      {"id no UUID", entry({{"id", "5"}}), false},
      {"id in braces", entry({{"id", std::string("{") + kFileId + "}"}}), false},
      {"no name", entry({{"name", kAbsent}}), false},
      {"null name", entry({{"name", nullptr}}), false},
      {"an array", json::array({kFileId, "Plan.pdf", "file"}), false},
      {"a text", json(kFileId), false},
  };
  // Only acceptance is checked here; the next test compares the contents.
  for (const auto& c : cases) EXPECT_EQ(read_portal_file(c.value).has_value(), c.file) << c.what;
}

// A bad optional field is left empty while the entry itself survives, so one odd size does not
// hide a file from the list.
TEST(PortalFileEntry, ReadsItsFieldsByTheirRules) {
  using File = std::optional<PortalFile>;
  // Longer than the 200 characters kept of a content type.
  const std::string long_text(250, 'x');
  struct Case {
    const char* what;
    json changes;
    File expected;
  };
  // Sizes may be whole numbers or digits with an optional plus, up to 18446744073709551615. One
  // more is treated as missing, in both notations, and so is 12.0, because JSON parses it as a
  // float. Control characters are removed before the limits of 200 for the type and 40 for the
  // creation time apply. A content type with nothing left becomes absent, but a name with nothing
  // left stays as an empty text.
  const Case cases[] = {
      {"plain", json::object(), file()},
      {"upper-case id", {{"id", "123E4567-E89B-12D3-A456-426614174000"}}, file()},
      {"size as number", {{"size_bytes", 1234}}, file(1234)},
      {"size zero", {{"size_bytes", 0}}, file(0)},
      {"size as largest 64-bit number",
       {{"size_bytes", 18446744073709551615ull}},
       file(18446744073709551615ull)},
      {"size as digits", {{"size_bytes", "1234"}}, file(1234)},
      {"size with leading zeros", {{"size_bytes", "007"}}, file(7)},
      {"size with a plus", {{"size_bytes", "+12"}}, file(12)},
      {"size as largest 64-bit text",
       {{"size_bytes", "18446744073709551615"}},
       file(18446744073709551615ull)},
      {"size text past 64 bits", {{"size_bytes", "18446744073709551616"}}, file()},
      {"size number past 64 bits", {{"size_bytes", json::parse("18446744073709551616")}}, file()},
      {"negative size", {{"size_bytes", -1}}, file()},
      {"negative size text", {{"size_bytes", "-1"}}, file()},
      {"fractional size", {{"size_bytes", 12.5}}, file()},
      {"size written as a float", {{"size_bytes", 12.0}}, file()},
      {"size text with a fraction", {{"size_bytes", "12.5"}}, file()},
      {"size text with a blank", {{"size_bytes", " 12"}}, file()},
      {"size text with a unit", {{"size_bytes", "12kB"}}, file()},
      {"size plus alone", {{"size_bytes", "+"}}, file()},
      {"size two pluses", {{"size_bytes", "++1"}}, file()},
      {"size empty text", {{"size_bytes", ""}}, file()},
      {"size null", {{"size_bytes", nullptr}}, file()},
      {"size true", {{"size_bytes", true}}, file()},
      {"content type", {{"content_type", "application/pdf"}}, file({}, "application/pdf")},
      {"content type of control characters", {{"content_type", "\t\n\x7f"}}, file()},
      {"content type cleaned", {{"content_type", "text/\nplain"}}, file({}, "text/plain")},
      {"long content type", {{"content_type", long_text}}, file({}, std::string(200, 'x'))},
      {"numeric content type", {{"content_type", 5}}, file()},
      {"empty content type", {{"content_type", ""}}, file()},
      {"created at",
       {{"created_at", "2026-01-02T03:04:05Z"}},
       file({}, {}, "2026-01-02T03:04:05Z")},
      {"created at of 60 characters",
       {{"created_at", std::string(60, '7')}},
       file({}, {}, std::string(40, '7'))},
      {"created at null", {{"created_at", nullptr}}, file()},
      {"name cleaned", {{"name", "Pl\ra\x1bn\xc2\x85.pdf"}}, file({}, {}, {}, "Plan.pdf")},
      {"name of control characters", {{"name", "\x01\x02"}}, file({}, {}, {}, "")},
      {"long name counts characters",
       {{"name",
         [] {
           // Each of these characters takes two bytes, so the name has 200 characters in 400
           // bytes.
           std::string text;
           for (int i = 0; i < 200; ++i) text += "\xc3\xa4";
           return text;
         }()}},
       file({}, {}, {},
            [] {
              // The limit is 180 characters, here 360 bytes. A limit counted in bytes would keep
              // only 90 of them.
              std::string text;
              for (int i = 0; i < 180; ++i) text += "\xc3\xa4";
              return text;
            }())},
  };
  for (const auto& c : cases) EXPECT_EQ(read_portal_file(entry(c.changes)), c.expected) << c.what;
}

// The keys change from the portal's snake_case to camelCase, and missing values are written as
// null instead of being left out. Comparing the text also fixes the order of the keys.
TEST(PortalFileEntry, IsWrittenForThePagesWithNullsForWhatIsMissing) {
  EXPECT_EQ(serialize_portal_file(file()).dump(),
            std::string(R"({"id":")") + kFileId +
                R"(","name":"Plan.pdf","sizeBytes":null,"contentType":null,"createdAt":null})");
  // The creation time is passed on as text without being checked as a date, which "gestern" shows.
  EXPECT_EQ(serialize_portal_file(file(5, "image/png", "gestern")).dump(),
            std::string(R"({"id":")") + kFileId +
                R"(","name":"Plan.pdf","sizeBytes":5,"contentType":"image/png",)"
                R"("createdAt":"gestern"})");
}

// The module counts as on unless the answer clearly says otherwise, so an unexpected format does
// not lock users out of their files.
TEST(FilesModule, IsOffOnlyWhenAFilesEntrySaysFalse) {
  auto modules = [](json list) { return json{{"modules", std::move(list)}}; };
  // An absent optional leaves the enabled key out, whereas a JSON null inside it is written as
  // null; the table has a row for both.
  auto module = [](json key, std::optional<json> enabled) {
    json value = {{"module_key", std::move(key)}};
    if (enabled) value["enabled"] = std::move(*enabled);
    return value;
  };
  struct Case {
    const char* what;
    json answer;
    bool enabled;
  };
  // Only a JSON false switches the module off, not "false", 0 or null, and the key must match in
  // case. The entry with false takes effect even after one with true or after elements that are
  // not objects. If modules is an object instead of an array, it is ignored and the module stays
  // on.
  const Case cases[] = {
      {"files off", modules({module("files", false)}), false},
      {"files on", modules({module("files", true)}), true},
      {"enabled as text", modules({module("files", "false")}), true},
      {"enabled as zero", modules({module("files", 0)}), true},
      {"enabled null", modules({module("files", nullptr)}), true},
      {"enabled missing", modules({module("files", std::nullopt)}), true},
      {"other module off", modules({module("stamps", false)}), true},
      {"Files off", modules({module("Files", false)}), true},
      {"numeric key", modules({module(1, false)}), true},
      {"on, then off", modules({module("files", true), module("files", false)}), false},
      {"off after junk", modules({json(3), json::array(), module("files", false)}), false},
      {"empty modules", modules(json::array()), true},
      {"modules an object", json{{"modules", module("files", false)}}, true},
      {"no modules", json{{"other", 1}}, true},
      {"an array", json::array({module("files", false)}), true},
      {"null", json(nullptr), true},
  };
  for (const auto& c : cases) EXPECT_EQ(files_module_enabled(c.answer), c.enabled) << c.what;
}

TEST(FetchPortalFiles, AsksForTheFilesOnlyWhileTheModuleIsOn) {
  PortalFixture fixture;
  auto client = fixture.client();
  using List = std::expected<PortalFileList, PortalError>;

  // Replies are used up one per request, so each fetch below needs its own modules answer.
  fixture.portal.script(
      "/api/modules",
      json_reply(200, {{"modules", {{{"module_key", "files"}, {"enabled", false}}}}}));
  EXPECT_EQ(fetch_portal_files(*client, "tok", kOrg), List(PortalFileList{false, {}}));
  // The result alone could not show this: with the module off, no request for files may be sent.
  EXPECT_TRUE(fixture.portal.requests_to("/api/files").empty());

  // An answer without modules leaves the module on, so the second fetch goes through to the files.
  fixture.portal.script("/api/modules", json_reply(200, json::object()));
  // Two of the four elements survive: the folder and the number 7 are dropped without an error.
  // The size "12" arrives as the number 12, and the order of the rest is kept.
  fixture.portal.script(
      "/api/files",
      json_reply(200, {{"files",
                        {entry({{"size_bytes", "12"}}), entry({{"kind", "folder"}}), json(7),
                         entry({{"id", "00000000-0000-0000-0000-00000000000B"}})}}}));
  // The same id as in the last entry but in lower case, since ids are normalised when read.
  PortalFile second = file();
  second.id = "00000000-0000-0000-0000-00000000000b";
  EXPECT_EQ(fetch_portal_files(*client, "tok", kOrg),
            List(PortalFileList{true, {file(12), second}}));
  const auto modules = fixture.portal.requests_to("/api/modules");
  const auto files = fixture.portal.requests_to("/api/files");
  // Two fetches asked for the modules, but only the second asked for files. These are assertions
  // because the lines below index into the lists.
  ASSERT_EQ(modules.size(), 2u);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(modules[1].target, std::string("/api/modules?organizationId=") + kOrg);
  EXPECT_EQ(files[0].target, std::string("/api/files?organizationId=") + kOrg);
  EXPECT_EQ(files[0].header("Authorization"), "Bearer tok");
}

// Separates two situations: unusable entries inside a files array are skipped, but an answer
// without such an array is an error, so a changed format does not look like an empty folder.
TEST(FetchPortalFiles, NeedsAFilesArrayAndPassesPortalErrorsOn) {
  PortalFixture fixture;
  auto client = fixture.client();
  using List = std::expected<PortalFileList, PortalError>;
  // All rows with a wrong outer shape must give this same error.
  const PortalError format =
      protocol_error("Die Antwort des Portals hat nicht das erwartete Format (files).");
  struct Case {
    const char* what;
    json answer;
    List expected;
  };
  const Case cases[] = {
      {"empty files", {{"files", json::array()}}, List(PortalFileList{true, {}})},
      {"only refused entries",
       {{"files", {entry({{"kind", "folder"}}), json(nullptr)}}},
       List(PortalFileList{true, {}})},
      {"files an object", {{"files", entry()}}, List(std::unexpected(format))},
      {"files null", {{"files", nullptr}}, List(std::unexpected(format))},
      {"no files", {{"items", json::array()}}, List(std::unexpected(format))},
      {"an array", json::array({entry()}), List(std::unexpected(format))},
  };
  for (const auto& c : cases) {
    // Both replies are queued anew for every row and used up by its one fetch, so no row inherits
    // an answer from the one before.
    fixture.portal.script("/api/modules", json_reply(200, {{"modules", json::array()}}));
    fixture.portal.script("/api/files", json_reply(200, c.answer));
    EXPECT_EQ(fetch_portal_files(*client, "tok", kOrg), c.expected) << c.what;
  }

  // The rows above already sent file requests, so only a comparison with this count shows whether
  // the next fetch adds one.
  const std::size_t before = fixture.portal.requests_to("/api/files").size();
  // A failed modules request is not the same as a missing modules list: it ends the fetch with its
  // own error instead of counting as switched on.
  fixture.portal.script("/api/modules", json_reply(404, json::object()));
  EXPECT_EQ(fetch_portal_files(*client, "tok", kOrg),
            List(std::unexpected(PortalError{.kind = PortalErrorKind::NotFound})));
  EXPECT_EQ(fixture.portal.requests_to("/api/files").size(), before)
      << "no fallback to the files after a failed modules request";

  fixture.portal.script("/api/modules", json_reply(200, json::object()));
  // The modules request succeeds this time, so the error has to come from the second request, with
  // the portal's text still attached.
  fixture.portal.script("/api/files", json_reply(403, {{"error", "Kein Zugriff"}}));
  EXPECT_EQ(fetch_portal_files(*client, "tok", kOrg),
            List(std::unexpected(
                PortalError{.kind = PortalErrorKind::Forbidden, .text = "Kein Zugriff"})));
}

}  // namespace
}  // namespace diver::zuvevu
