/*
 * Turns a page's request to open something in the portal into a portal address and hands it to the
 * main window. read_portal_target_argument has to run first and leaves a parsed target in the
 * call; open_in_portal_command then checks the ids, builds a route and derives from it both the
 * address and a JSON descriptor. Parsing looks only at the shape of the value, so a target that
 * parsed may still be refused for its id.
 */
#include "zuvevu/links.h"

#include <fmt/format.h>

#include <any>
#include <array>

#include "main_thread/jobs.h"
#include "navigation/portal.h"
#include "zuvevu/texts.h"

namespace diver::zuvevu {
namespace {

constexpr std::string_view kTargetKey = "target";
constexpr std::string_view kKinds = "one of `stamp`, `start`, `processes`, `process`";

// An accepted target kind: its name in the page's JSON and the field that holds its id, with a
// second accepted spelling.
struct KindInfo {
  std::string_view name;
  PortalTargetKind kind;
  std::string_view field;  // empty: no field
  std::string_view alias;
};

constexpr std::array<KindInfo, 4> kKindTable = {{
    {"stamp", PortalTargetKind::Stamp, "fileId", "file_id"},
    {"start", PortalTargetKind::Start, "fileId", "file_id"},
    {"processes", PortalTargetKind::Processes, "", ""},
    {"process", PortalTargetKind::Process, "processId", "process_id"},
}};

// Describes a value of the wrong type for error texts: 5 gives "number `5`", while arrays and
// objects are named without their content.
std::string type_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::string:
      return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return fmt::format("number `{}`", value.dump());
  }
}

// Names are compared exactly, so "Stamp" is an unknown variant. The returned pointer refers to the
// static table and stays valid.
std::expected<const KindInfo*, std::string> read_kind(const nlohmann::json& value) {
  if (!value.is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected {}", type_text(value), kKinds));
  const std::string& name = value.get_ref<const std::string&>();
  for (const KindInfo& info : kKindTable)
    if (info.name == name) return &info;
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, kKinds));
}

std::expected<std::string, std::string> read_id(const nlohmann::json& value) {
  if (!value.is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected a string", type_text(value)));
  return value.get<std::string>();
}

// Reads the object form, such as {"kind": "stamp", "fileId": "…"}. Keys that are not looked up
// here are ignored, among them an id beside the kind "processes".
std::expected<PortalTarget, std::string> read_object(const nlohmann::json& value) {
  auto kind_value = value.find("kind");
  if (kind_value == value.end()) return std::unexpected(std::string("missing field `kind`"));
  auto info = read_kind(*kind_value);
  if (!info) return std::unexpected(std::move(info.error()));
  PortalTarget target{(*info)->kind, {}};
  if ((*info)->field.empty()) return target;
  auto field = value.find(std::string((*info)->field));
  auto alias = value.find(std::string((*info)->alias));
  // Both spellings at once are refused, even with equal values, because neither has precedence.
  if (field != value.end() && alias != value.end())
    return std::unexpected(fmt::format("duplicate field `{}`", (*info)->field));
  if (field == value.end()) field = alias;
  if (field == value.end())
    return std::unexpected(fmt::format("missing field `{}`", (*info)->field));
  auto id = read_id(*field);
  if (!id) return std::unexpected(std::move(id.error()));
  target.id = std::move(*id);
  return target;
}

// Reads the positional form, ["stamp", "…"] or ["processes"]. Unlike the object form it refuses
// extras: ["processes", "x"] fails with "invalid length 2, expected 1 element".
std::expected<PortalTarget, std::string> read_array(const nlohmann::json& value) {
  if (value.empty())
    return std::unexpected(std::string("invalid length 0, expected a kind and its fields"));
  auto info = read_kind(value[0]);
  if (!info) return std::unexpected(std::move(info.error()));
  const std::size_t expected = (*info)->field.empty() ? 1 : 2;
  if (value.size() != expected)
    return std::unexpected(fmt::format("invalid length {}, expected {} element{}", value.size(),
                                       expected, expected == 1 ? "" : "s"));
  PortalTarget target{(*info)->kind, {}};
  if (expected == 1) return target;
  auto id = read_id(value[1]);
  if (!id) return std::unexpected(std::move(id.error()));
  target.id = std::move(*id);
  return target;
}

}  // namespace

std::expected<PortalTarget, std::string> deserialize_portal_target(const nlohmann::json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return std::unexpected(
      fmt::format("invalid type: {}, expected a portal target", type_text(value)));
}

// Checks the ids and maps the kind to a query name and value: Stamp gives stampFile and the file
// id, Processes gives stampTab and the fixed word "processes". For Processes, target.id is not
// looked at. The organisation's id is checked first, so its error hides one in the target's id.
std::expected<PortalRoute, ZuvevuError> resolve_portal_target(std::string_view organization_id,
                                                              const PortalTarget& target) {
  auto organization = checked_uuid(organization_id, "Firmen-ID");
  if (!organization) return std::unexpected(std::move(organization.error()));
  PortalRoute route{std::move(*organization), {}, {}};
  switch (target.kind) {
    case PortalTargetKind::Stamp:
    case PortalTargetKind::Start: {
      auto file = checked_uuid(target.id, "Datei-ID");
      if (!file) return std::unexpected(std::move(file.error()));
      route.route_name = target.kind == PortalTargetKind::Stamp ? "stampFile" : "stampStart";
      route.parameter = std::move(*file);
      break;
    }
    case PortalTargetKind::Processes:
      route.route_name = "stampTab";
      route.parameter = "processes";
      break;
    case PortalTargetKind::Process: {
      auto process = checked_uuid(target.id, "Vorgangs-ID");
      if (!process) return std::unexpected(std::move(process.error()));
      route.route_name = "stampProcess";
      route.parameter = std::move(*process);
      break;
    }
  }
  return route;
}

// Nothing is escaped here: the values are expected to come from resolve_portal_target, which
// supplies checked ids and fixed words. The process list gives
// "/files?organization=…&stampTab=processes".
std::string portal_route_path(const PortalRoute& route) {
  return fmt::format("/files?organization={}&{}={}", route.organization_id, route.route_name,
                     route.parameter);
}

// The same route as nested JSON, such as {"files": {"organization": "…", "stampFile": "…"}}. The
// second inner key varies with the kind; the outer one does not.
nlohmann::ordered_json portal_route_descriptor(const PortalRoute& route) {
  nlohmann::ordered_json inner;
  inner["organization"] = route.organization_id;
  inner[route.route_name] = route.parameter;
  nlohmann::ordered_json out;
  out["files"] = std::move(inner);
  return out;
}

// Stores the target in call.parsed for open_in_portal_command. On an error `parsed` is left
// untouched and the text goes through reader.error together with the argument's key.
std::expected<void, std::string> read_portal_target_argument(const shell::CommandArgs& reader,
                                                             const nlohmann::json& args,
                                                             CommandCall& call) {
  auto found = args.find(std::string(kTargetKey));
  if (found == args.end())
    return std::unexpected(
        reader.error(kTargetKey, "command zuvevu_open_in_portal missing required key target"));
  auto target = deserialize_portal_target(*found);
  if (!target) return std::unexpected(reader.error(kTargetKey, target.error()));
  call.parsed = std::move(*target);
  return {};
}

std::expected<nlohmann::ordered_json, ZuvevuError> open_in_portal_command(CommandCall& call) {
  // Needs the PortalTarget left by read_portal_target_argument; with anything else in `parsed` the
  // cast throws std::bad_any_cast.
  const auto& target = std::any_cast<const PortalTarget&>(call.parsed);
  auto route = resolve_portal_target(call.args.at(0), target);
  if (!route) return std::unexpected(std::move(route.error()));
  // The address and the descriptor passed on below come from the same route, so they name the same
  // place.
  auto url = navigation::portal_page_url(portal_route_path(*route));
  if (!url)
    return std::unexpected(
        ZuvevuError{ZuvevuErrorCode::Invalid, "Die Adresse im Portal ist ungültig."});
  // The job's descriptor sorts its keys; "organization" sorts before every route name, so the page
  // still gets the organisation first.
  auto opened = main_thread::open_portal_page_in_main_window(
      call.webview.app(), url->text(), nlohmann::json(portal_route_descriptor(*route)));
  // The job machinery's own text says nothing the user can act on.
  if (!opened)
    return std::unexpected(
        ZuvevuError{ZuvevuErrorCode::Unavailable, "Das Hauptfenster ist gerade nicht erreichbar."});
  return nlohmann::ordered_json(*opened);
}

}  // namespace diver::zuvevu
