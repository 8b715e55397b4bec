// ShowItems through GDBus. The call is synchronous with its own time-out; GDBus runs its I/O on
// its own worker thread, so the calling thread needs no main loop. The bus may start the file
// manager on demand (D-Bus activation), which is why the time-out is generous.
#include <gio/gio.h>

#include "platform/file_manager.h"

namespace diver::platform {
namespace {

using Kind = ShowItemsFailure::Kind;

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";

// Takes over `error`: the text is copied out before the error is freed, so the caller's pointer
// must not be used afterwards. A null `error`, or one without a message, gives `fallback`.
std::string take_message(GError* error, const char* fallback) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return message;
}

// Sorts a failed call by what the caller may do next. `error` must not be null, because its domain
// is read directly. An access-denied answer, for example, matches none of the lists and ends as
// Failed.
Kind kind_of(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT))
    return Kind::NoAnswer;
  // Error codes are only unique within their domain, so the domain is checked before the code is
  // compared.
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      case G_DBUS_ERROR_DISCONNECTED:
      // The spawn errors mean that the bus tried to start the service and could not, so no file
      // manager has seen the request.
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return Kind::Unavailable;
      default:
        break;
    }
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) return Kind::Unavailable;
  return Kind::Failed;
}

class DbusFileManager final : public FileManager {
 public:
  DbusFileManager(std::optional<std::string> address, std::chrono::milliseconds timeout)
      : address_(std::move(address)), timeout_(timeout) {}

  std::expected<void, ShowItemsFailure> show_items(const std::vector<std::string>& uris,
                                                   std::string_view startup_id) override {
    GError* error = nullptr;
    GDBusConnection* connection = connect(&error);
    // Without a connection the request never left, so any error here counts as Unavailable and
    // skips `kind_of`.
    if (connection == nullptr)
      return std::unexpected(
          ShowItemsFailure{Kind::Unavailable, take_message(error, "no session bus")});

    GVariantBuilder list;
    // The explicit type lets an empty `uris` still build a valid empty string array.
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
    // A string_view need not end in a NUL, which the "s" format below relies on; the copy supplies
    // one.
    const std::string startup(startup_id);
    // "(ass)" reads as an array of strings followed by one string. `g_variant_new` uses up the
    // builder, and the call takes over the floating tuple, so neither is freed here.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kService, kObject, kInterface, "ShowItems",
        g_variant_new("(ass)", &list, startup.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(timeout_.count()), nullptr, &error);
    // Only the connection made for this request is closed. The session bus connection is shared
    // with the rest of the process, so it just loses the reference taken in `connect`.
    if (address_) g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    if (reply == nullptr) {
      // The kind has to be read first, since `take_message` frees the error.
      const Kind kind = kind_of(error);
      return std::unexpected(ShowItemsFailure{kind, take_message(error, "ShowItems failed")});
    }
    g_variant_unref(reply);
    return {};
  }

 private:
  // The session bus is GLib's shared connection; a given address gets a connection per request.
  GDBusConnection* connect(GError** error) const {
    if (!address_) return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
    return g_dbus_connection_new_for_address_sync(
        address_->c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
  }

  std::optional<std::string> address_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<FileManager> make_session_file_manager(std::optional<std::string> bus_address,
                                                       std::chrono::milliseconds timeout) {
  return std::make_shared<DbusFileManager>(std::move(bus_address), timeout);
}

}  // namespace diver::platform
