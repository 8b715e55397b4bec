/*
 * Builds the JavaScript that gives a page its command channel, by joining three fixed source
 * pieces around two JSON string literals. Inside the script, invoke posts a message and settles
 * its reply, while listen files a handler under the id that the native side answers with, which is
 * where emit later finds it.
 */
#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace diver::shell {

namespace {
// Ends right after the equals sign, so the text appended next must be a complete JavaScript
// expression. The script returns before defining anything in a subframe or when the `bridge`
// message handler is absent.
constexpr std::string_view kBefore = R"JS((function () {
  'use strict';
  if (window.top !== window.self) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var h = handlers && handlers.bridge;
  if (!h) return;
  var post = h.postMessage;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var loc = window.location;
  var then = Promise.prototype.then;
  var hasOwn = Object.prototype.hasOwnProperty;
  var keys = Object.keys;
  var rejectedKey = )JS";

constexpr std::string_view kMiddle = R"JS(;
  var key = )JS";

// Opens with the semicolon that ends the key's assignment. In emit, a handler that throws is
// swallowed so that the event's other handlers still run; unlisten drops the local handler before
// it tells the native side.
constexpr std::string_view kAfter = R"JS(;
  var listeners = new Map();
  function settle(reply) {
    if (reply !== null && typeof reply === 'object' && apply(hasOwn, reply, [rejectedKey]) &&
        keys(reply).length === 1) {
      throw reply[rejectedKey];
    }
    return reply;
  }
  function invoke(cmd, args) {
    var text = apply(stringify, JSON, [args === undefined ? {} : args]);
    var sent = apply(post, h, [{ key: key, cmd: String(cmd), args: text, href: loc.href }]);
    return apply(then, sent, [settle]);
  }
  function listen(event, handler) {
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      var byId = listeners.get(event);
      if (!byId) { byId = new Map(); listeners.set(event, byId); }
      byId.set(id, handler);
      return function unlisten() {
        byId.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    });
  }
  function emit(event, payload) {
    var byId = listeners.get(event);
    if (!byId) return;
    byId.forEach(function (handler) {
      try { handler({ event: event, payload: payload }); } catch (e) { }
    });
  }
  defineProperty(window, 'bridge', {
    value: freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false
  });
  defineProperty(window, '__bridgeEmit', {
    value: emit, writable: false, configurable: false, enumerable: false
  });
})();
)JS";
}  // namespace

std::string bridge_script(std::string_view invoke_key) {
  std::string script(kBefore);
  script += nlohmann::json(std::string(kBridgeRejectionKey)).dump();
  script += kMiddle;
  // Dumping as JSON adds the quotes and escapes, so a key like a"b becomes "a\"b" and cannot end
  // the literal early.
  script += nlohmann::json(std::string(invoke_key)).dump();
  script += kAfter;
  return script;
}

}  // namespace diver::shell
