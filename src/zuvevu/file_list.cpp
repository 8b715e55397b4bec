/*
 * Answers the page's call for an organisation's files. The command checks the id, obtains the
 * portal client and, inside one authorized call, asks for the modules and then for the files.
 * Single elements that cannot be used are passed over, but a failed request or a wrong overall
 * format of the file answer ends the call with an error. The resulting list carries the module
 * switch beside the files, so the page can tell a switched-off storage from an empty one.
 */
#include "zuvevu/file_list.h"

#include <functional>

#include "zuvevu/session.h"
#include "zuvevu/texts.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {

bool files_module_enabled(const nlohmann::json& modules_answer) {
  if (!modules_answer.is_object()) return true;
  auto modules = modules_answer.find("modules");
  if (modules == modules_answer.end() || !modules->is_array()) return true;
  for (const auto& element : *modules) {
    if (!element.is_object()) continue;
    auto key = element.find("module_key");
    if (key == element.end() || !key->is_string() || key->get_ref<const std::string&>() != "files")
      continue;
    auto enabled = element.find("enabled");
    // An enabled entry does not end the search: a later "files" element with false still switches
    // the module off.
    if (enabled != element.end() && enabled->is_boolean() && !enabled->get<bool>()) return false;
  }
  return true;
}

std::expected<PortalFileList, PortalError> fetch_portal_files(PortalClient& client,
                                                              const std::string& token,
                                                              const std::string& organization_id) {
  const QueryPairs query = {{"organizationId", organization_id}};
  auto modules = get_portal_json(client, "/api/modules", query, token);
  if (!modules) return std::unexpected(std::move(modules.error()));
  if (!files_module_enabled(*modules)) return PortalFileList{.module_enabled = false, .files = {}};

  auto answer = get_portal_json(client, "/api/files", query, token);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const nlohmann::json& value = *answer;
  auto files = value.is_object() ? value.find("files") : value.end();
  // A missing or non-array `files` is a protocol error, whereas an empty array is an ordinary
  // empty list.
  if (!value.is_object() || files == value.end() || !files->is_array())
    return std::unexpected(
        protocol_error("Die Antwort des Portals hat nicht das erwartete Format (files)."));
  PortalFileList list;
  for (const auto& element : *files) {
    // An element that read_portal_file gives nothing for is dropped, so the list may be shorter
    // than the answer.
    if (auto file = read_portal_file(element)) list.files.push_back(std::move(*file));
  }
  return list;
}

nlohmann::ordered_json serialize_portal_file_list(const PortalFileList& list) {
  nlohmann::ordered_json out;
  out["moduleEnabled"] = list.module_enabled;
  // Set before the loop so that an empty list still gives the page a `files` array.
  out["files"] = nlohmann::ordered_json::array();
  for (const PortalFile& file : list.files) out["files"].push_back(serialize_portal_file(file));
  return out;
}

std::expected<nlohmann::ordered_json, ZuvevuError> list_files_command(CommandCall& call) {
  auto organization = checked_uuid(call.args.at(0), "Firmen-ID");
  if (!organization) return std::unexpected(std::move(organization.error()));
  auto client = get_portal_client(*call.state, call.webview.app());
  if (!client) return std::unexpected(std::move(client.error()));
  PortalClient& portal = **client;
  // A 401 on either request runs both once more with the fresh token.
  auto list =
      authorized_call<PortalFileList>(portal, [&portal, &organization](const std::string& token) {
        // The token is a parameter, not a capture, so a second run uses the new one.
        return fetch_portal_files(portal, token, *organization);
      });
  if (!list) return std::unexpected(std::move(list.error()));
  return serialize_portal_file_list(*list);
}

}  // namespace diver::zuvevu
