/*
 * Checks how a portal target is read from JSON and then turned into a route, a path and a page
 * descriptor. deserialize_portal_target accepts a tagged object or an array and reports faults as
 * text; resolve_portal_target validates and normalises the ids of such a target and yields a
 * PortalRoute or a ZuvevuError; portal_route_path and portal_route_descriptor render that route.
 * Reading does not check the form of an id, so short ids such as "f" pass the first step and are
 * refused in the second.
 */
#include "zuvevu/links.h"

#include <gtest/gtest.h>

#include "printers.h"

namespace diver::zuvevu {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type it prints. Inside the unnamed namespace below it would not be found that way.
inline void PrintTo(const PortalTarget& target, std::ostream* os) {
  *os << "kind " << static_cast<int>(target.kind) << " id '" << target.id << "'";
}

// The path holds the organisation, the key and the value, so a failed comparison shows the whole
// route.
inline void PrintTo(const PortalRoute& route, std::ostream* os) { *os << portal_route_path(route); }

namespace {

using nlohmann::json;
using K = PortalTargetKind;
using Target = std::expected<PortalTarget, std::string>;

constexpr const char* kOrg = "00000000-0000-0000-0000-0000000000aa";
constexpr const char* kFile = "123e4567-e89b-12d3-a456-426614174000";

TEST(PortalTargetReader, ReadsTheTaggedObjectAndTheArrayForm) {
  // Shared ending of the messages for a kind that is unknown or not a string. The names stand in a
  // fixed order, which the comparison depends on.
  const std::string unknown_kinds = "expected one of `stamp`, `start`, `processes`, `process`";
  struct Case {
    const char* what;
    json value;
    Target expected;
  };
  // An alias counts as the same field, so giving fileId and file_id together is a duplicate even
  // when the values agree. The kind decides which field is required: a process with a fileId still
  // lacks its processId, while processes needs none and ignores a fileId of the wrong type. Arrays
  // are stricter, since their length must match the kind exactly: 1 element for processes, 2 for
  // the others. Extra object keys are ignored, extra array elements are an error.
  const Case cases[] = {
      {"stamp", {{"kind", "stamp"}, {"fileId", "f"}}, PortalTarget{K::Stamp, "f"}},
      {"stamp by alias", {{"kind", "stamp"}, {"file_id", "f"}}, PortalTarget{K::Stamp, "f"}},
      {"start", {{"fileId", "f"}, {"kind", "start"}}, PortalTarget{K::Start, "f"}},
      {"process", {{"kind", "process"}, {"processId", "p"}}, PortalTarget{K::Process, "p"}},
      {"process by alias",
       {{"kind", "process"}, {"process_id", "p"}},
       PortalTarget{K::Process, "p"}},
      {"processes", {{"kind", "processes"}}, PortalTarget{K::Processes, ""}},
      {"processes ignores every other key",
       {{"kind", "processes"}, {"fileId", 5}},
       PortalTarget{K::Processes, ""}},
      {"other keys ignored",
       {{"kind", "stamp"}, {"fileId", "f"}, {"processId", 3}, {"x", nullptr}},
       PortalTarget{K::Stamp, "f"}},
      {"both names",
       {{"kind", "stamp"}, {"fileId", "f"}, {"file_id", "f"}},
       std::unexpected("duplicate field `fileId`")},
      {"both process names",
       {{"kind", "process"}, {"processId", "p"}, {"process_id", "q"}},
       std::unexpected("duplicate field `processId`")},
      {"no field", {{"kind", "start"}}, std::unexpected("missing field `fileId`")},
      {"the other variant's field",
       {{"kind", "process"}, {"fileId", "f"}},
       std::unexpected("missing field `processId`")},
      {"no kind", {{"fileId", "f"}}, std::unexpected("missing field `kind`")},
      {"plural kind",
       {{"kind", "stamps"}, {"fileId", "f"}},
       std::unexpected("unknown variant `stamps`, " + unknown_kinds)},
      {"capital kind",
       {{"kind", "Stamp"}, {"fileId", "f"}},
       std::unexpected("unknown variant `Stamp`, " + unknown_kinds)},
      {"numeric kind",
       {{"kind", 1}},
       std::unexpected("invalid type: number `1`, " + unknown_kinds)},
      {"numeric field",
       {{"kind", "stamp"}, {"fileId", 7}},
       std::unexpected("invalid type: number `7`, expected a string")},
      {"null field",
       {{"kind", "stamp"}, {"fileId", nullptr}},
       std::unexpected("invalid type: null, expected a string")},
      {"array stamp", json::array({"stamp", "f"}), PortalTarget{K::Stamp, "f"}},
      {"array processes", json::array({"processes"}), PortalTarget{K::Processes, ""}},
      {"array process", json::array({"process", "p"}), PortalTarget{K::Process, "p"}},
      {"array without id", json::array({"stamp"}),
       std::unexpected("invalid length 1, expected 2 elements")},
      {"array with two ids", json::array({"stamp", "f", "g"}),
       std::unexpected("invalid length 3, expected 2 elements")},
      {"array processes with an id", json::array({"processes", "x"}),
       std::unexpected("invalid length 2, expected 1 element")},
      {"array numeric id", json::array({"start", 5}),
       std::unexpected("invalid type: number `5`, expected a string")},
      {"empty array", json::array(),
       std::unexpected("invalid length 0, expected a kind and its fields")},
      {"array of an unknown kind", json::array({"file", "f"}),
       std::unexpected("unknown variant `file`, " + unknown_kinds)},
      {"a text", json("stamp"),
       std::unexpected("invalid type: string \"stamp\", expected a portal target")},
      {"null", json(nullptr), std::unexpected("invalid type: null, expected a portal target")},
  };
  for (const auto& c : cases) EXPECT_EQ(deserialize_portal_target(c.value), c.expected) << c.what;
}

// The organisation is checked before the target's id, so when both are bad the error names the
// organisation. Valid ids leave in lower case, whatever case they came in.
TEST(PortalRoutes, CheckTheOrganisationFirstAndGoOnInSmallLetters) {
  using Route = std::expected<PortalRoute, ZuvevuError>;
  const ZuvevuError bad_org{ZuvevuErrorCode::Invalid, "Ungültige Firmen-ID."};
  const ZuvevuError bad_file{ZuvevuErrorCode::Invalid, "Ungültige Datei-ID."};
  const ZuvevuError bad_process{ZuvevuErrorCode::Invalid, "Ungültige Vorgangs-ID."};
  // Upper-case spellings of kOrg and kFile; the expected routes hold the lower-case constants.
  const std::string upper_org = "00000000-0000-0000-0000-0000000000AA";
  const std::string upper_file = "123E4567-E89B-12D3-A456-426614174000";
  struct Case {
    const char* what;
    std::string organization;
    PortalTarget target;
    Route expected;
  };
  // The processes kind has no id to check and puts the fixed value "processes" in its place. For
  // the other kinds the id must be a complete UUID: an empty text fails, and so does a valid id
  // followed by "&x=1", which would otherwise add a parameter to the path's query.
  const Case cases[] = {
      {"stamp", upper_org, {K::Stamp, upper_file}, PortalRoute{kOrg, "stampFile", kFile}},
      {"start", kOrg, {K::Start, kFile}, PortalRoute{kOrg, "stampStart", kFile}},
      {"processes", upper_org, {K::Processes, ""}, PortalRoute{kOrg, "stampTab", "processes"}},
      {"process", kOrg, {K::Process, upper_file}, PortalRoute{kOrg, "stampProcess", kFile}},
      {"bad file id", kOrg, {K::Stamp, "42"}, std::unexpected(bad_file)},
      {"bad start file id", kOrg, {K::Start, ""}, std::unexpected(bad_file)},
      {"bad process id", kOrg, {K::Process, "42"}, std::unexpected(bad_process)},
      {"bad organisation and process id", "42", {K::Process, "42"}, std::unexpected(bad_org)},
      {"bad organisation, overview", "x", {K::Processes, ""}, std::unexpected(bad_org)},
      {"id with a query in it",
       kOrg,
       {K::Stamp, std::string(kFile) + "&x=1"},
       std::unexpected(bad_file)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_portal_target(c.organization, c.target), c.expected) << c.what;
}

// Both forms are built from the same three fields: the second field of the route serves as the
// query key in the path and as the member name in the descriptor.
TEST(PortalRoutes, GiveThePathAndTheDescriptorOfTheirPage) {
  const PortalRoute overview{kOrg, "stampTab", "processes"};
  EXPECT_EQ(portal_route_path(overview),
            std::string("/files?organization=") + kOrg + "&stampTab=processes");
  // The dump is compared as text, so the order of the members counts as well: organization comes
  // before the page's own key.
  EXPECT_EQ(portal_route_descriptor(overview).dump(),
            std::string(R"({"files":{"organization":")") + kOrg + R"(","stampTab":"processes"}})");
  const PortalRoute file{kOrg, "stampFile", kFile};
  EXPECT_EQ(portal_route_path(file),
            std::string("/files?organization=") + kOrg + "&stampFile=" + kFile);
  EXPECT_EQ(portal_route_descriptor(file).dump(), std::string(R"({"files":{"organization":")") +
                                                      kOrg + R"(","stampFile":")" + kFile +
                                                      R"("}})");
}

}  // namespace
}  // namespace diver::zuvevu
