// The page side of the command channel, injected at document start into the top frame only.
//
// It defines `window.bridge` ({invoke, listen}) and `window.__bridgeEmit` (the native side's
// way in for events), both non-writable. The invoke key and the message handler's postMessage
// are captured inside the script's closure at document start, so page code can neither read the
// key nor intercept the messages by patching prototypes later. Each message carries the page's
// `location.href` read in the closure, which the native side compares with its own knowledge of
// the page. A reply that is an object with the single own key `kBridgeRejectionKey` rejects the
// call's promise with that key's value (a command's error object) instead of resolving it.
#pragma once

#include <string>
#include <string_view>

namespace diver::shell {

inline constexpr std::string_view kBridgeRejectionKey = "__bridgeRejection";

std::string bridge_script(std::string_view invoke_key);

}  // namespace diver::shell
