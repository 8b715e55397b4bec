// Native drag and drop of web views: what a drag from another application over a web view
// reports to its page (the "drag-drop" event), and the command that drags files out of a web
// view ("plugin:drag|start_drag").
//
// A web view takes native drops only when its window was built with `drag_drop_enabled`; a
// drag that started inside the page itself stays the page's own HTML drag.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.h"

namespace diver::shell {

// The window event a page listens for.
inline constexpr std::string_view kDragDropEvent = "drag-drop";

struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Enter;
  std::vector<std::string> paths;  // absolute paths of the dragged files
  PhysicalPosition position;       // device pixels of the web view
  bool operator==(const DragDropEvent&) const = default;
};

// {type: "enter"|"over"|"drop"|"leave", paths: […], position: {x, y}}
nlohmann::json drag_drop_payload(const DragDropEvent& event);

// The local paths of a "text/uri-list" text: file URIs only, percent-decoded; comment lines,
// blank lines and every other URI are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

enum class DragAction { Copy, Move };

struct DragOutRequest {
  std::vector<std::string> uris;  // file URIs of the dragged paths, in order
  std::string icon_path;
  DragAction action = DragAction::Copy;
  bool operator==(const DragOutRequest&) const = default;
};

// The arguments of start_drag {item: [paths], image: icon path, options: {mode}} checked and
// turned into a request: each path absolute and existing, the mode "copy" (the default) or
// "move". An error is the text the page gets.
std::expected<DragOutRequest, std::string> parse_drag_out(const nlohmann::json& args);

}  // namespace diver::shell
