/*
 * Translates between native drag data and what a page sends or receives, in both directions. For a
 * drag coming in, a URI list is reduced to local paths and an event becomes JSON. For a drag going
 * out, the arguments are checked in the order item, image, options, and the first one that fails
 * ends the parse with its error text. No state is kept between calls.
 */
#include "shell/drag.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace diver::shell {

namespace {

constexpr std::string_view kCommand = "start_drag";

std::string_view kind_name(DragDropEvent::Kind kind) {
  switch (kind) {
    case DragDropEvent::Kind::Enter:
      return "enter";
    case DragDropEvent::Kind::Over:
      return "over";
    case DragDropEvent::Kind::Drop:
      return "drop";
    case DragDropEvent::Kind::Leave:
      return "leave";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "leave";
}

std::string invalid_arg(std::string_view name, std::string_view expected) {
  return "invalid args `" + std::string(name) + "` for command " + std::string(kCommand) +
         ": expected " + std::string(expected);
}

// URI list lines end in CRLF while the caller splits at the line feed alone, so a carriage return
// is still attached here.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// Null for a missing key and also for a value that is no object, so arguments of any JSON type may
// be passed. The pointer refers into `object`.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) return nullptr;
  return &object.at(name);
}

}  // namespace

nlohmann::json drag_drop_payload(const DragDropEvent& event) {
  return {
      {"type", std::string(kind_name(event.kind))},
      {"paths", event.paths},
      {"position", {{"x", event.position.x}, {"y", event.position.y}}},
  };
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const auto end = uri_list.find('\n');
    std::string_view line = trim_line(uri_list.substr(0, end));
    // Takes the line feed along with the line, so each pass shortens the text: in "a\nb" `end` is
    // 1 and two characters go, leaving "b". A last line without a line feed takes all the rest.
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string uri(line);
    // Only local files become paths: a file URI naming another host, an http address or a
    // malformed escape is no file of this machine.
    gchar* hostname = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &hostname, nullptr);
    const bool local = path != nullptr && (hostname == nullptr || *hostname == '\0' ||
                                           g_strcmp0(hostname, "localhost") == 0);
    if (local) paths.emplace_back(path);
    // g_free accepts null, so rejected lines need no branch of their own.
    g_free(path);
    g_free(hostname);
  }
  return paths;
}

std::expected<DragOutRequest, std::string> parse_drag_out(const nlohmann::json& args) {
  DragOutRequest request;
  const nlohmann::json* item = member(args, "item");
  if (item == nullptr || !item->is_array() || item->empty())
    return std::unexpected(invalid_arg("item", "a list of paths"));
  for (std::size_t i = 0; i < item->size(); ++i) {
    const nlohmann::json& entry = (*item)[i];
    if (!entry.is_string()) return std::unexpected(invalid_arg("item", "a list of paths"));
    const std::string path = entry.get<std::string>();
    // A NUL would end the path early where it is passed on as a C string.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
      return std::unexpected("not an absolute path: " + path);
    std::error_code error;
    // The link itself is looked at, not its target, so a dangling symlink can still be dragged.
    // The error code overload keeps a failed lookup from throwing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
      return std::unexpected("no such file or folder: " + path);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::unexpected("not an absolute path: " + path);
    request.uris.emplace_back(uri);
    g_free(uri);
  }

  const nlohmann::json* image = member(args, "image");
  if (image == nullptr || !image->is_string())
    return std::unexpected(invalid_arg("image", "the path of the drag icon"));
  request.icon_path = image->get<std::string>();

  const nlohmann::json* options = member(args, "options");
  // A JSON null counts as left out, here and for the mode, and keeps the default action.
  if (options != nullptr && !options->is_null()) {
    if (!options->is_object())
      return std::unexpected(invalid_arg("options", "an object with the mode"));
    const nlohmann::json* mode = member(*options, "mode");
    if (mode != nullptr && !mode->is_null()) {
      if (*mode == "move") {
        request.action = DragAction::Move;
      } else if (*mode != "copy") {
        return std::unexpected(invalid_arg("options", "the mode \"copy\" or \"move\""));
      }
    }
  }
  return request;
}

}  // namespace diver::shell
