/*
 * Keeps the desktop settings as one document in memory, guarded by the store's mutex, and mirrors
 * it to a JSON file. Loading checks the raw text, parses it while watching for repeated keys and
 * then maps it to typed values; any refusal leads to defaults, with the old file set aside.
 * Changes go through `update_store`, which edits under the lock and writes a copy after releasing
 * it. A store without a path works in memory only.
 */
#include "store/store.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "logging/log.h"
#include "platform/atomic_file.h"
#include "shell/state_file.h"

namespace diver::store {

namespace {

using log::kStoreTarget;

using nlohmann::json;
using nlohmann::ordered_json;

// Reading fails the whole document at the first fault; each helper reports it by answering
// false (or none), and the caller gives up.
struct Reader {
  // Once cleared it stays cleared, so the caller can read all settings and test it once at the
  // end.
  bool ok = true;

  void fail() { ok = false; }

  // Only a missing key takes the fallback. An explicit null is a fault here, unlike in the
  // optional settings below.
  bool boolean(const json& object, std::string_view key, bool fallback) {
    auto found = object.find(key);
    if (found == object.end()) return fallback;
    if (!found->is_boolean()) {
      fail();
      return fallback;
    }
    return found->get<bool>();
  }

  // The key is required, and integers are accepted as well as fractions. The 0 returned on a fault
  // is a filler that the caller discards with the document.
  double number(const json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
      fail();
      return 0;
    }
    return found->get<double>();
  }

  // Missing and null both mean no rectangle, but an object lacking one of the four numbers is a
  // fault.
  std::optional<windows::Rect> rect(const json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_object()) {
      fail();
      return std::nullopt;
    }
    windows::Rect r{number(*found, "x"), number(*found, "y"), number(*found, "width"),
                    number(*found, "height")};
    return r;
  }

  // As `rect`, with "maximized" allowed to be absent, which means false.
  std::optional<windows::Frame> frame(const json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_object()) {
      fail();
      return std::nullopt;
    }
    windows::Frame f{number(*found, "x"), number(*found, "y"), number(*found, "width"),
                     number(*found, "height"), boolean(*found, "maximized", false)};
    return f;
  }

  std::optional<BallEdge> edge(const json& object) {
    auto found = object.find("edge");
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (found->is_string()) {
      // An unknown text falls through to the fault below, so "Left" is refused because the match
      // is case-sensitive.
      if (auto edge = ball_edge_from_text(found->get_ref<const std::string&>())) return edge;
    }
    fail();
    return std::nullopt;
  }

  // Lenient: any text it does not know, and null, mean messages.
  BadgeMode badge(const json& object) {
    auto found = object.find("badge");
    if (found == object.end() || found->is_null()) return BadgeMode::Messages;
    if (!found->is_string()) {
      fail();
      return BadgeMode::Messages;
    }
    return badge_mode_from_text(found->get_ref<const std::string&>()).value_or(BadgeMode::Messages);
  }

  // None and an empty list stay distinct: null gives none, "[]" gives a list without elements. One
  // element that is not a string refuses the whole setting.
  std::optional<std::vector<std::string>> actions(const json& object) {
    auto found = object.find("actions");
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_array()) {
      fail();
      return std::nullopt;
    }
    std::vector<std::string> list;
    for (const auto& element : *found) {
      if (!element.is_string()) {
        fail();
        return std::nullopt;
      }
      list.push_back(element.get<std::string>());
    }
    return list;
  }

  std::optional<std::string> text(const json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
      fail();
      return std::nullopt;
    }
    return found->get<std::string>();
  }

  // A missing key means Auth, while null or an unknown text is a fault.
  mode::WindowMode mode(const json& object) {
    auto found = object.find("lastMode");
    if (found == object.end()) return mode::WindowMode::Auth;
    if (found->is_string()) {
      if (auto mode = mode::window_mode_from_text(found->get_ref<const std::string&>()))
        return *mode;
    }
    fail();
    return mode::WindowMode::Auth;
  }

  Persisted ball(const json& object) {
    Persisted ball;
    auto found = object.find("ball");
    // Without the section the defaults of `Persisted` apply. An empty object instead goes through
    // the readers below, which set the three switches to true.
    if (found == object.end()) return ball;
    if (!found->is_object()) {
      fail();
      return ball;
    }
    const json& b = *found;
    ball.frame = rect(b, "frame");
    ball.edge = edge(b);
    ball.enabled = boolean(b, "enabled", true);
    ball.always_on_top = boolean(b, "alwaysOnTop", true);
    ball.peek = boolean(b, "peek", true);
    ball.actions = actions(b);
    ball.badge = badge(b);
    return ball;
  }
};

void warn_save_failed(std::string_view error) {
  log::warn(kStoreTarget, "[desktop] could not save {}: {}", kDesktopStateFileName, error);
}

}  // namespace

namespace {

// The document, or what is wrong with the text (never any of its content).
std::expected<Stored, std::string> read_desktop_state_text(std::string_view text) {
  // The JSON library skips a byte-order mark; this format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("it begins with a byte-order mark");
  // Comes before parsing, so a text nested too deeply never reaches the parser.
  if (!shell::json_nesting_within(text))
    return std::unexpected(
        fmt::format("it nests deeper than {} levels", shell::kMaxStateFileDepth));
  // The library keeps the last of two equal keys; this format refuses the file instead.
  bool duplicate = false;
  // One set of keys for each object still open, innermost last. The same key in an outer and an
  // inner object is therefore no duplicate, but {"x": 1, "x": 2} is.
  std::vector<std::set<std::string>> open_objects;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        // `insert` reports false in `.second` when the key was already in the set.
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          duplicate = true;
        break;
      default:
        break;
    }
    // True keeps the value in the document; a duplicate is only noted here and refused after
    // parsing.
    return true;
  };
  json document;
  // Exceptions are on because the parse error carries the byte position. It must be caught before
  // its base class, or that position would be lost.
  try {
    document = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
  } catch (const json::parse_error& e) {
    // The library's own text quotes what it read; the position is enough.
    return std::unexpected(fmt::format("it is not valid JSON (at byte {})", e.byte));
  } catch (const json::exception&) {
    return std::unexpected("it is not valid JSON");  // a number out of range, say
  }
  if (duplicate) return std::unexpected("a key is given twice");
  if (!document.is_object()) return std::unexpected("it does not hold an object");

  Reader reader;
  Stored stored;
  stored.ball = reader.ball(document);
  stored.ball_shortcut = reader.text(document, "ballShortcut");
  stored.last_mode = reader.mode(document);
  stored.main_frame = reader.frame(document, "mainFrame");
  // One fault gives up the whole document: "peek": "yes" also discards a valid "mainFrame".
  if (!reader.ok) return std::unexpected("a setting has a value this version does not accept");
  return stored;
}

}  // namespace

// Drops the reason for a refusal; `read_desktop_state` uses the inner function to log it.
std::optional<Stored> parse_desktop_state(std::string_view text) {
  auto read = read_desktop_state_text(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Optional settings that are absent are written as null, which the readers take as none, so each
// key appears in the file in this fixed order.
std::string render_desktop_state(const Stored& document) {
  ordered_json ball;
  if (const auto& f = document.ball.frame) {
    ordered_json frame;
    frame["x"] = f->x;
    frame["y"] = f->y;
    frame["width"] = f->width;
    frame["height"] = f->height;
    ball["frame"] = std::move(frame);
  } else {
    ball["frame"] = nullptr;
  }
  ball["edge"] = document.ball.edge ? ordered_json(ball_edge_text(*document.ball.edge))
                                    : ordered_json(nullptr);
  ball["enabled"] = document.ball.enabled;
  ball["alwaysOnTop"] = document.ball.always_on_top;
  ball["peek"] = document.ball.peek;
  ball["actions"] =
      document.ball.actions ? ordered_json(*document.ball.actions) : ordered_json(nullptr);
  ball["badge"] = badge_mode_text(document.ball.badge);

  ordered_json root;
  root["ball"] = std::move(ball);
  root["ballShortcut"] =
      document.ball_shortcut ? ordered_json(*document.ball_shortcut) : ordered_json(nullptr);
  root["lastMode"] = mode::window_mode_file_text(document.last_mode);
  if (const auto& f = document.main_frame) {
    ordered_json frame;
    frame["x"] = f->x;
    frame["y"] = f->y;
    frame["width"] = f->width;
    frame["height"] = f->height;
    frame["maximized"] = f->maximized;
    root["mainFrame"] = std::move(frame);
  } else {
    root["mainFrame"] = nullptr;
  }
  // dump(2) is the file's pretty form: two-space indent, ": " after keys, "[]" for an empty
  // list, shortest round-trip numbers with ".0" kept on integral values.
  return root.dump(2);
}

LoadedDesktopState read_desktop_state(const std::optional<std::filesystem::path>& folder) {
  // Without a folder the path stays empty, and that is what later makes saving skip the disk.
  if (!folder) return {std::nullopt, Stored{}};
  std::filesystem::path path = *folder / kDesktopStateFileName;
  auto text = shell::read_state_file(path);
  if (!text) {
    // A first start has no file: nothing to say.
    if (text.error().kind == shell::StateFileError::Kind::Unreadable)
      shell::set_aside_unreadable_state_file(path, text.error().reason, kStoreTarget);
    // The path is returned even though nothing was read, so the first change can create the file.
    return {path, Stored{}};
  }
  auto document = read_desktop_state_text(*text);
  if (!document) {
    shell::set_aside_unreadable_state_file(path, document.error(), kStoreTarget);
    return {path, Stored{}};
  }
  return {path, std::move(*document)};
}

std::shared_ptr<Store> store_state(const shell::App& app) { return app.state<Store>(); }

// Returns a copy made under the lock; later changes to the store do not show in it.
Stored read_store(Store& store) {
  std::lock_guard lock(store.mutex);
  return store.document;
}

// Does not lock, so `document` must be a copy that no other thread changes. A store without a path
// counts as success.
std::expected<void, std::string> save_desktop_state(const Store& store, const Stored& document) {
  if (!store.path) return {};
  std::error_code ec;
  std::filesystem::create_directories(store.path->parent_path(), ec);
  // A folder that cannot be created is reported with its own reason, before any write is tried.
  if (ec) return std::unexpected(ec.message());
  return platform::write_file_atomically(*store.path, render_desktop_state(document));
}

// `change` runs with the mutex held, so it must not call `read_store` or `update_store` on the
// same store. The new value counts in memory even when the save fails, which is only logged.
void update_store(const shell::App& app, const std::function<void(Stored&)>& change) {
  auto store = store_state(app);
  Stored copy;
  bool warn_without_folder = false;
  {
    std::lock_guard lock(store->mutex);
    Stored before = store->document;
    change(store->document);
    // Writing an unchanged document would only wear the disk.
    if (store->document == before) return;
    // The copy lets the disk write happen after the lock is released, so readers do not wait for
    // it.
    copy = store->document;
    // The flag is tested and set under the lock, so only one thread gets to log the warning.
    if (!store->path && !store->warned_without_folder) {
      store->warned_without_folder = true;
      warn_without_folder = true;
    }
  }
  if (!store->path) {
    // Without a data folder nothing can be kept; say so once rather than pretend forever.
    if (warn_without_folder) warn_save_failed("no application data folder");
    return;
  }
  if (auto saved = save_desktop_state(*store, copy); !saved) warn_save_failed(saved.error());
}

void remember_main_frame(const shell::App& app, const shell::Window& main) {
  // A minimized window's frame is not recorded. If the query itself fails, the function goes on
  // and relies on the checks below.
  if (auto minimized = main.is_minimized(); minimized && *minimized) return;
  auto frame = windows::window_geometry(main);
  if (!frame) return;
  // A frame of exactly 899 by 599 is kept and one of 898 by 700 is not. Written as a negated test,
  // it also refuses a frame whose width or height is not a number.
  if (!(frame->width >= 899 && frame->height >= 599)) return;
  update_store(app, [&](Stored& document) { document.main_frame = *frame; });
}

}  // namespace diver::store
