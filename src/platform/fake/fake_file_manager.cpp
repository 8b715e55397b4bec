/*
 * Runs a GLib main loop on its own thread, where the bus connection is opened, served and closed.
 * The constructor blocks until that thread reports whether it got the service name. Each ShowItems
 * call then goes from the loop to on_call, which records it and picks the reply under the mutex
 * that the test's own calls also take. The destructor quits the loop and joins the thread, which
 * first answers the calls still open.
 */
#include "platform/fake/fake_file_manager.h"

#include <future>

namespace diver::platform {
namespace {

// GDBus checks incoming arguments against this description and rejects mismatches itself, so
// on_call can unpack them without checking their types.
constexpr const char* kIntrospection = R"(<node>
  <interface name='org.freedesktop.FileManager1'>
    <method name='ShowFolders'>
      <arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>
    </method>
    <method name='ShowItems'>
      <arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>
    </method>
    <method name='ShowItemProperties'>
      <arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>
    </method>
  </interface>
</node>)";

constexpr const char* kErrorName = "org.freedesktop.DBus.Error.Failed";

}  // namespace

FakeFileManager::FakeFileManager(const std::string& bus_address)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<bool> ready;
  auto owned = ready.get_future();
  // The promise is captured by reference: it lives on the constructor's stack, and the constructor
  // waits for the value before it returns.
  thread_ = std::thread([this, bus_address, &ready] {
    // Must precede the registration: GDBus delivers calls on the context that is the thread's
    // default when the object is registered.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    bool primary = false;
    if (connection_ != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
      registration_ =
          g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                            node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      // The name is requested only after the object is registered, so a client that finds the name
      // also finds the object.
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4U),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        primary = code == 1;
        g_variant_unref(reply);
      }
    }
    // Also reached when connecting failed, with false, so the constructor never waits in vain. The
    // loop runs even then and ends only through the destructor.
    ready.set_value(primary);
    g_main_loop_run(loop_);
    {
      std::lock_guard lock(mutex_);
      // Returning an error uses up the reference to the invocation, so the list is cleared
      // afterwards. This comes before the flush below, which sends the queued replies out before
      // the connection closes.
      for (auto* invocation : unanswered_)
        g_dbus_method_invocation_return_dbus_error(invocation, kErrorName, "the fake ended");
      unanswered_.clear();
    }
    if (connection_ != nullptr) {
      if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
  });
  ok_ = owned.get();
}

FakeFileManager::~FakeFileManager() {
  // The loop may not run yet when the fake ends; a source on its context quits it from inside,
  // so the request is never lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  // The thread uses the loop and the context until its end, so both are released only after the
  // join.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeFileManager::set_answer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

std::vector<FakeFileManager::Request> FakeFileManager::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeFileManager::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts all requests since construction, so it returns at once when enough have already come.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeFileManager::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeFileManager*>(data);
  // Other methods succeed with an empty reply whatever answer is set, and are not recorded.
  if (std::string_view(method) != "ShowItems") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  Request request;
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  // The URIs and the startup id are borrowed from the parameters and copied into the request; only
  // the iterator is ours to free.
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  const gchar* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) request.uris.emplace_back(uri);
  g_variant_iter_free(uris);
  request.startup_id = startup;
  Answer answer;
  {
    std::lock_guard lock(self->mutex_);
    self->requests_.push_back(std::move(request));
    // Read under the same lock as the recording, so a later set_answer affects only later
    // requests.
    answer = self->answer_;
    if (answer == Answer::Silence) self->unanswered_.push_back(invocation);
  }
  self->changed_.notify_all();
  if (answer == Answer::Success) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (answer == Answer::Error) {
    g_dbus_method_invocation_return_dbus_error(invocation, kErrorName, "the fake refused");
  }
}

}  // namespace diver::platform
