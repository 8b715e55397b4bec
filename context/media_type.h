// The media type an embedded file is served with: from its content signature where it has a
// known one, else from its extension. Shared by the build-time embed tool and the server.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace diver::context {

[[nodiscard]] std::string_view media_type_for(std::string_view path,
                                              std::span<const std::uint8_t> bytes);

}  // namespace diver::context
