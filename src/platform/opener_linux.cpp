// g_app_info_launch_default_for_uri finds the handler for the URI's scheme (x-scheme-handler/…)
// and starts it with the URI as one argument; no shell parses the address.
#include <gio/gio.h>

#include <string>

#include "platform/opener.h"

namespace diver::platform {
namespace {

class GioOpener final : public Opener {
 public:
  std::expected<void, std::string> open_with_system_handler(std::string_view uri) override {
    const std::string text(uri);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
    std::string message = error != nullptr && error->message != nullptr
                              ? std::string(error->message)
                              : std::string("no handler could be started");
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(message));
  }
};

}  // namespace

std::shared_ptr<Opener> make_system_opener() { return std::make_shared<GioOpener>(); }

}  // namespace diver::platform
