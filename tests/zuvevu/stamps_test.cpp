/*
 * Checks how the portal's stamp list is read, limited and written back. Most cases take one
 * well-formed entry, change a few keys and compare the result with a baseline stamp changed the
 * same way. The rules for one entry come first, then those for the list, then the written JSON.
 * The last test sends raw text through the scripted portal, because a key named twice can no
 * longer be seen once the text is parsed.
 */
#include "zuvevu/stamps.h"

#include <gtest/gtest.h>

#include "portal_fixture.h"
#include "printers.h"

namespace diver::zuvevu {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into the unnamed
// namespace below; moved there, it would go unused and failures would be harder to read.
inline void PrintTo(const StampList& list, std::ostream* os) {
  *os << serialize_stamp_list(list).dump();
}

inline void PrintTo(const FileStamp& stamp, std::ostream* os) {
  *os << serialize_stamp_list(StampList{{stamp}, false}).dump();
}

namespace {

using nlohmann::json;
using zuvevu_testing::json_reply;
using zuvevu_testing::PortalFixture;
using zuvevu_testing::ScriptedReply;

constexpr const char* kId = "123e4567-e89b-12d3-a456-426614174000";
constexpr const char* kOrg = "00000000-0000-0000-0000-0000000000aa";
// Marks a key to remove. Null can't serve for this, since the cases also put null under a key as a
// value.
const json kAbsent = "(absent)";

// Gives a complete entry with `changes` applied: a known key gets the new value, an unknown one is
// added, and kAbsent removes the key.
json entry(json changes = json::object()) {
  json value = {{"id", kId},           {"name", "Geprüft"},  {"title", "GEPRÜFT"},
                {"subtitle", "QS"},    {"color", "red"},     {"shape", "rounded"},
                {"border", "double"},  {"dateMode", "date"}, {"showName", true},
                {"imageMode", "logo"}, {"hasImage", false},  {"updatedAt", "2026-03-04"}};
  for (auto& [key, change] : changes.items()) {
    if (change == kAbsent)
      value.erase(key);
    else
      value[key] = change;
  }
  return value;
}

// The expected reading of entry(). Both hold the same twelve values and have to be changed
// together.
FileStamp stamp() {
  return FileStamp{kId,
                   "Geprüft",
                   "GEPRÜFT",
                   "QS",
                   StampColor::Red,
                   StampShape::Rounded,
                   StampBorder::Double,
                   StampDateMode::Date,
                   true,
                   StampImageMode::Logo,
                   false,
                   "2026-03-04"};
}

template <class F>
FileStamp stamp_with(F change) {
  FileStamp value = stamp();
  change(value);
  return value;
}

// Repeats a whole UTF-8 character, so `times` counts characters: 70 times "ä" is 140 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(StampEntry, KeepsOnlyWellFormedEntries) {
  using Stamp = std::optional<FileStamp>;
  struct Case {
    const char* what;
    json changes;
    Stamp expected;
  };
  // A missing or mistyped required key refuses the whole entry. showName, hasImage and updatedAt
  // may be missing and then get a default, but a wrong value there, such as a null showName or a
  // hasImage of 1, still refuses it.
  const Case cases[] = {
      {"plain", json::object(), stamp()},
      {"upper-case id", {{"id", "123E4567-E89B-12D3-A456-426614174000"}}, stamp()},
      {"short number as id", {{"id", "42"}}, std::nullopt},
      {"numeric id", {{"id", 42}}, std::nullopt},
      {"no id", {{"id", kAbsent}}, std::nullopt},
      {"no name", {{"name", kAbsent}}, std::nullopt},
      {"no title", {{"title", kAbsent}}, std::nullopt},
      {"no subtitle", {{"subtitle", kAbsent}}, std::nullopt},
      {"no color", {{"color", kAbsent}}, std::nullopt},
      {"no shape", {{"shape", kAbsent}}, std::nullopt},
      {"no border", {{"border", kAbsent}}, std::nullopt},
      {"no date mode", {{"dateMode", kAbsent}}, std::nullopt},
      {"no image mode", {{"imageMode", kAbsent}}, std::nullopt},
      {"null name", {{"name", nullptr}}, std::nullopt},
      {"numeric subtitle", {{"subtitle", 1}}, std::nullopt},
      {"Red", {{"color", "Red"}}, std::nullopt},
      {"pink", {{"color", "pink"}}, std::nullopt},
      {"numeric color", {{"color", 0}}, std::nullopt},
      {"square", {{"shape", "square"}}, std::nullopt},
      {"triple border", {{"border", "triple"}}, std::nullopt},
      {"time date mode", {{"dateMode", "time"}}, std::nullopt},
      {"own image mode", {{"imageMode", "own"}}, std::nullopt},
      {"null show name", {{"showName", nullptr}}, std::nullopt},
      {"show name as text", {{"showName", "true"}}, std::nullopt},
      {"has image as number", {{"hasImage", 1}}, std::nullopt},
      {"null updated at", {{"updatedAt", nullptr}}, std::nullopt},
      {"numeric updated at", {{"updatedAt", 20260304}}, std::nullopt},
      {"defaults",
       {{"showName", kAbsent}, {"hasImage", kAbsent}, {"updatedAt", kAbsent}},
       stamp_with([](FileStamp& s) {
         s.show_name = false;
         s.has_image = false;
         s.updated_at = "";
       })},
      {"other keys ignored", {{"Color", 5}, {"extra", nullptr}}, stamp()},
      {"every name of each list",
       {{"color", "orange"},
        {"shape", "oval"},
        {"border", "none"},
        {"dateMode", "datetime"},
        {"imageMode", "custom"},
        {"hasImage", true}},
       stamp_with([](FileStamp& s) {
         s.color = StampColor::Orange;
         s.shape = StampShape::Oval;
         s.border = StampBorder::None;
         s.date_mode = StampDateMode::Datetime;
         s.image_mode = StampImageMode::Custom;
         s.has_image = true;
       })},
      {"title of 45 characters", {{"title", std::string(45, 'T')}}, stamp_with([](FileStamp& s) {
         s.title = std::string(40, 'T');
       })},
      {"long texts count characters",
       {{"name", repeat("ä", 70)}, {"subtitle", repeat("€", 61)}, {"updatedAt", repeat("ß", 41)}},
       stamp_with([](FileStamp& s) {
         // The limits count characters, not bytes, and cut instead of refusing: 61 times "€"
         // becomes 60, which is still 180 bytes.
         s.name = repeat("ä", 60);
         s.subtitle = repeat("€", 60);
         s.updated_at = repeat("ß", 40);
       })},
      {"control characters dropped",
       {{"name", "Ge\tprüft\n"}, {"title", "\x1b[1mX\xc2\x9b"}},
       stamp_with([](FileStamp& s) {
         // Only the control characters themselves go. The escape byte is dropped and the printable
         // "[1m" after it stays; the bytes C2 9B at the end are one character, U+009B, and go
         // together.
         s.name = "Geprüft";
         s.title = "[1mX";
       })},
      {"title of control characters only", {{"title", "\n\r\t"}}, stamp_with([](FileStamp& s) {
         s.title = "";
       })},
  };
  for (const auto& c : cases) EXPECT_EQ(read_file_stamp(entry(c.changes)), c.expected) << c.what;
}

TEST(StampEntry, AnArrayHoldsTheValuesInTheKeysOrder) {
  using Stamp = std::optional<FileStamp>;
  const json full = {kId,      "Geprüft", "GEPRÜFT", "QS",   "red", "rounded",
                     "double", "date",    true,      "logo", false, "2026-03-04"};
  auto first = [&](std::size_t count) {
    json out = json::array();
    for (std::size_t i = 0; i < count; ++i) out.push_back(full[i]);
    return out;
  };
  EXPECT_EQ(read_file_stamp(full), Stamp(stamp()));
  // Ten values end with the image mode; the two left out, hasImage and updatedAt, get their
  // defaults. has_image is false in the baseline already, so only updated_at has to be changed.
  EXPECT_EQ(read_file_stamp(first(10)), Stamp(stamp_with([](FileStamp& s) { s.updated_at = ""; })));
  EXPECT_EQ(read_file_stamp(first(9)), std::nullopt) << "the image mode is required";
  json longer = full;
  longer.push_back("more");
  EXPECT_EQ(read_file_stamp(longer), std::nullopt);
  json null_flag = full;
  // Index 8 is showName: null in its place is refused, not taken as left out.
  null_flag[8] = nullptr;
  EXPECT_EQ(read_file_stamp(null_flag), std::nullopt);
  EXPECT_EQ(read_file_stamp(json::array()), std::nullopt);
  EXPECT_EQ(read_file_stamp(json(kId)), std::nullopt);
  EXPECT_EQ(read_file_stamp(json(nullptr)), std::nullopt);
}

TEST(StampList, ReadsAtMost200UsableStampsAndTheManageFlag) {
  using List = std::expected<StampList, PortalError>;
  auto numbered = [](int i) {
    // Room for the 36 characters of a UUID, 24 fixed and 12 padded digits, and the closing zero.
    char id[37];
    std::snprintf(id, sizeof(id), "00000000-0000-0000-0000-%012d", i);
    return std::string(id);
  };
  json many = json::array();
  for (int i = 0; i < 250; ++i) many.push_back(entry({{"id", numbered(i)}}));
  auto read = read_stamp_list({{"stamps", many}, {"canManage", true}});
  ASSERT_TRUE(read);
  ASSERT_EQ(read->stamps.size(), 200u);
  EXPECT_EQ(read->stamps.front().id, numbered(0));
  EXPECT_EQ(read->stamps.back().id, numbered(199));
  EXPECT_TRUE(read->can_manage);

  // The limit counts usable stamps, not entries read. The 60 with the color "pink" take no place,
  // so ids 60 to 259 fit; a cut after the first 200 entries would leave just 140.
  json mixed = json::array();
  for (int i = 0; i < 60; ++i) mixed.push_back(entry({{"color", "pink"}}));
  for (int i = 60; i < 260; ++i) mixed.push_back(entry({{"id", numbered(i)}}));
  read = read_stamp_list({{"stamps", mixed}});
  ASSERT_TRUE(read);
  ASSERT_EQ(read->stamps.size(), 200u);
  EXPECT_EQ(read->stamps.front().id, numbered(60));
  EXPECT_EQ(read->stamps.back().id, numbered(259));

  const PortalError format =
      protocol_error("Die Antwort des Portals hat nicht das erwartete Format (stamps).");
  struct Case {
    const char* what;
    json answer;
    List expected;
  };
  // canManage is true only for the JSON value true; text, a number, null or no flag reads as false
  // without an error. A `stamps` that is missing or no array fails the whole answer.
  const Case cases[] = {
      {"empty, no flag", {{"stamps", json::array()}}, List(StampList{})},
      {"flag true", {{"stamps", json::array()}, {"canManage", true}}, List(StampList{{}, true})},
      {"flag as text", {{"stamps", json::array()}, {"canManage", "true"}}, List(StampList{})},
      {"flag as number", {{"stamps", json::array()}, {"canManage", 1}}, List(StampList{})},
      {"flag null", {{"stamps", json::array()}, {"canManage", nullptr}}, List(StampList{})},
      {"unusable entries left out",
       {{"stamps", {entry({{"shape", "x"}}), entry(), json(3)}}},
       List(StampList{{stamp()}, false})},
      {"no stamps", {{"canManage", true}}, List(std::unexpected(format))},
      {"stamps an object", {{"stamps", entry()}}, List(std::unexpected(format))},
      {"stamps null", {{"stamps", nullptr}}, List(std::unexpected(format))},
      {"an array", json::array({entry()}), List(std::unexpected(format))},
  };
  for (const auto& c : cases) EXPECT_EQ(read_stamp_list(c.answer), c.expected) << c.what;
}

TEST(StampList, IsWrittenWithAllTwelveKeysInOrder) {
  FileStamp bare = stamp_with([](FileStamp& s) {
    s.show_name = false;
    s.updated_at = "";
  });
  // Compared as text, so that the order of the keys counts. False flags and an empty updatedAt are
  // written, not left out.
  EXPECT_EQ(serialize_stamp_list(StampList{{bare}, true}).dump(),
            std::string(R"({"stamps":[{"id":")") + kId +
                R"(","name":"Geprüft","title":"GEPRÜFT","subtitle":"QS","color":"red",)"
                R"("shape":"rounded","border":"double","dateMode":"date","showName":false,)"
                R"("imageMode":"logo","hasImage":false,"updatedAt":""}],"canManage":true})");
  EXPECT_EQ(serialize_stamp_list(StampList{}).dump(), R"({"stamps":[],"canManage":false})");
}

TEST(StampList, AnEntryNamingAStampKeyTwiceIsLeftOut) {
  PortalFixture fixture;
  auto client = fixture.client();
  // The parser alone would keep the last of two values; the entry is ambiguous.
  const std::string good = entry().dump();
  // The text starts with a brace, so position 1 is just inside it. The added "blue" comes before
  // the entry's own "red", and a parser that keeps the last value would read a normal stamp: only
  // the missing second stamp shows that the entry was refused.
  std::string twice_color = good;
  twice_color.insert(1, R"("color":"blue",)");
  std::string twice_other = good;
  twice_other.insert(1, R"("note":1,"note":2,)");
  ScriptedReply reply;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = R"({"stamps":[)" + twice_color + "," + twice_other + R"(],"canManage":true})";
  fixture.portal.script("/api/file-stamps", reply);
  using List = std::expected<StampList, PortalError>;
  EXPECT_EQ(fetch_file_stamps(*client, "tok", kOrg), List(StampList{{stamp()}, true}))
      << "a repeated key the stamp does not read does not matter";
  const auto requests = fixture.portal.requests_to("/api/file-stamps");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, std::string("/api/file-stamps?organizationId=") + kOrg);

  fixture.portal.script("/api/file-stamps", ScriptedReply{.status = 200, .body = "{stamps"});
  EXPECT_EQ(fetch_file_stamps(*client, "tok", kOrg),
            List(std::unexpected(protocol_error(
                "Die Antwort des Portals hat nicht das erwartete Format (/api/file-stamps)."))));
}

}  // namespace
}  // namespace diver::zuvevu
