/*
 * Reads memberships out of portal JSON, first one element at a time and then as the list fetched
 * from a scripted portal. read_membership returns a cleaned Membership or nothing;
 * fetch_memberships keeps the elements that yield one and fails as a whole when the answer has no
 * memberships array.
 */
#include <gtest/gtest.h>

#include "portal_fixture.h"
#include "printers.h"
#include "zuvevu/api.h"

namespace diver::zuvevu {
namespace {

using nlohmann::json;
using zuvevu_testing::json_reply;
using zuvevu_testing::PortalFixture;

constexpr const char* kId = "123e4567-e89b-12d3-a456-426614174000";

// The id and name are json values so that a test can pass wrong types. A role left out omits the
// key, while nullptr fills the optional with a JSON null, so the two cases stay distinct.
json member(json id, json name, std::optional<json> role = std::nullopt) {
  json element = {{"organization", {{"id", std::move(id)}, {"name", std::move(name)}}}};
  if (role) element["role"] = std::move(*role);
  return element;
}

TEST(Membership, KeepsWellFormedMembersWithCleanTexts) {
  struct Case {
    const char* what;
    json element;
    std::optional<Membership> expected;
  };
  // A role that is missing, null or not a string becomes "member". The guest match is
  // case-sensitive, so "Guest" is kept as a role. Control characters are removed without a
  // replacement: "Ac\tme\nAG" becomes "AcmeAG", and of "\x1b[31m" the printable "[31m" stays.
  // Names are cut to 120 characters and roles to 32.
  const Case cases[] = {
      {"plain", member(kId, "Acme", "admin"), Membership{kId, "Acme", "admin"}},
      {"capital id", member("123E4567-E89B-12D3-A456-426614174000", "Acme"),
       Membership{kId, "Acme", "member"}},
      {"guest", member(kId, "Acme", "guest"), std::nullopt},
      {"Guest", member(kId, "Acme", "Guest"), Membership{kId, "Acme", "Guest"}},
      {"null role", member(kId, "Acme", nullptr), Membership{kId, "Acme", "member"}},
      {"numeric role", member(kId, "Acme", 3), Membership{kId, "Acme", "member"}},
      {"long role", member(kId, "Acme", std::string(40, 'r')),
       Membership{kId, "Acme", std::string(32, 'r')}},
      {"role with control characters", member(kId, "Acme", "ad\nmin\x1b[31m\t"),
       Membership{kId, "Acme", "admin[31m"}},
      {"name with a tab and a line break", member(kId, "Ac\tme\nAG"),
       Membership{kId, "AcmeAG", "member"}},
      {"long name", member(kId, std::string(200, 'n')),
       Membership{kId, std::string(120, 'n'), "member"}},
      {"short id", member("42", "Acme"), std::nullopt},
      {"numeric id", member(42, "Acme"), std::nullopt},
      {"no name", json{{"organization", {{"id", kId}}}}, std::nullopt},
      {"empty organization", json{{"organization", json::object()}}, std::nullopt},
      {"empty element", json::object(), std::nullopt},
      {"not an object", json::array({kId}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_membership(c.element), c.expected) << c.what;
}

TEST(Membership, TheListKeepsThePortalsOrderAndNeedsAMembershipsArray) {
  PortalFixture fixture;
  auto client = fixture.client();
  const std::string other = "00000000-0000-0000-0000-00000000000b";
  fixture.portal.script(
      "/api/organizations",
      json_reply(
          200, {{"memberships",
                 {member(other, "B"), member("x", "bad"), member(kId, "A"), member(other, "B")}}}));
  using List = std::expected<std::vector<Membership>, PortalError>;
  // Of the four elements sent, the one with the bad id is dropped without an error. The repeated
  // membership stays, and the order B, A, B shows that nothing is sorted or merged.
  EXPECT_EQ(fetch_memberships(*client, "tok"),
            List({{other, "B", "member"}, {kId, "A", "member"}, {other, "B", "member"}}));
  fixture.portal.script("/api/organizations", json_reply(200, {{"memberships", json::array()}}));
  // An empty array is a valid answer and gives an empty list, not an error.
  EXPECT_EQ(fetch_memberships(*client, "tok"), List(std::vector<Membership>{}));
  const PortalError format =
      protocol_error("Die Antwort des Portals hat nicht das erwartete Format (memberships).");
  // An object, a null, a bare array at the top level and a missing key all give the same format
  // error, even though the bare array holds a valid member.
  for (const json& answer : {json{{"memberships", json::object()}}, json{{"memberships", nullptr}},
                             json::array({member(kId, "A")}), json{{"other", 1}}}) {
    fixture.portal.script("/api/organizations", json_reply(200, answer));
    EXPECT_EQ(fetch_memberships(*client, "tok"), List(std::unexpected(format))) << answer.dump();
  }
}

}  // namespace
}  // namespace diver::zuvevu
