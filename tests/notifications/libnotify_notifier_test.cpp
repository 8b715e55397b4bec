// The libnotify facility against a small notification server of our own, on a private session
// bus whose socket lies in a temporary folder: what reaches the server, and how a click on the
// notification comes back.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notifier.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace diver::notifications {
namespace {

using namespace std::chrono_literals;

// Upper limit for waiting on a click. The wait ends as soon as its condition holds, so the full
// time is spent only on a failure.
constexpr auto kDeadline = 10s;

// GDBus checks incoming calls against this description before on_call sees them. Notify takes
// (susssasa{sv}i) and returns (u), and the format strings in on_call have to match that. A method
// not listed here would be answered with an error and never reach the handler.
constexpr const char* kIntrospection = R"(<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>
      <arg type='u' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
    </method>
    <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
    <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
  </interface>
</node>)";

// Owns org.freedesktop.Notifications on the bus and records what it is asked to show. Runs its
// own main context on a thread of its own, so that the client's blocking calls are answered.
class FakeNotificationServer {
 public:
  // One Notify call, copied into strings of its own because the message it came in does not
  // outlive the call.
  struct Notified {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string summary;
    std::string body;
    // A flat list in which action keys and their labels alternate, as in "default", "Öffnen".
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // each value printed in GVariant text form
    std::int32_t expire_timeout = 0;
  };

  // Returns only once the thread has connected and asked for the name, so a test that sees ok()
  // can send notifications at once.
  explicit FakeNotificationServer(const std::string& address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    // ready lives in the constructor's frame and is passed by reference, so serve must not use it
    // after setting its value.
    thread_ = std::thread([this, address, &ready] { serve(address, ready); });
    ok_ = started.get();
  }
  ~FakeNotificationServer() {
    // Quitting lets g_main_loop_run return in serve, which then closes the connection. Loop and
    // context are released only after the join, because the thread uses both until its end.
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ok() const { return ok_; }

  // Hands out a copy made under the lock, since on_call appends from the server's thread.
  std::vector<Notified> notified() {
    std::lock_guard lock(mutex_);
    return notified_;
  }
  // The user clicks notification `id` (or takes another of its actions).
  void invoke_action(std::uint32_t id, const std::string& action) {
    // Called from the test's thread, which GDBusConnection permits. Without a destination the
    // signal is broadcast to those who subscribed to it.
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action.c_str()), nullptr);
    // Emitting only queues the signal; the flush waits until it has been written to the bus.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  void serve(const std::string& address, std::promise<bool>& ready) {
    // Has to come before the object is registered, because GDBus delivers calls in the context
    // that is the thread's default at that moment. Otherwise they would wait for the default main
    // context, while the test's thread is blocked in show().
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    // A connection of its own instead of the shared one from g_bus_get, so that server and client
    // are separate peers on the bus and closing this one leaves a shared one open. The message bus
    // flag makes GDBus introduce itself with Hello, which the bus demands before other calls.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool owned = false;
    if (connection_ != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {
          &FakeNotificationServer::on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so that a caller who finds the name
      // also finds the object.
      registration_ =
          g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                            node->interfaces[0], &vtable, this, nullptr, nullptr);
      // The registration keeps its own reference to the interface description.
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4U),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        // Any other code, like a missing reply or connection, leaves owned false, and ok() reports
        // it to the test.
        owned = code == 1;  // the primary owner
        g_variant_unref(reply);
      }
    } else if (error != nullptr) {
      g_error_free(error);
    }
    // Set on failure as well, or the constructor would wait forever.
    ready.set_value(owned);
    // Runs even when the name was not obtained, so that the thread ends in the same way in both
    // cases: through the destructor's quit.
    g_main_loop_run(loop_);
    if (connection_ != nullptr) {
      if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
  }

  // Runs on the server's thread. Each branch answers the invocation exactly once; without an
  // answer the client's blocking call would wait until it times out.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    const std::string name(method);
    if (name == "Notify") {
      Notified notified;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter *actions = nullptr, *hints = nullptr;
      // The & in the format borrows the strings from parameters, so they are copied below and not
      // freed. The two arrays come out as iterators that belong to this function.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &notified.replaces_id, &icon, &summary,
                    &body, &actions, &hints, &notified.expire_timeout);
      notified.app_name = app;
      notified.summary = summary;
      notified.body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) notified.actions.emplace_back(action);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      // The key is borrowed, but each value is a new reference that has to be released in every
      // round.
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        // Hints have differing types, so they are kept as text. A string keeps its quotes in this
        // form: ch.diver.desktop is recorded as 'ch.diver.desktop'.
        gchar* text = g_variant_print(value, FALSE);
        notified.hints[key] = text;
        g_free(text);
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      std::uint32_t id = 0;
      {
        std::lock_guard lock(self->mutex_);
        self->notified_.push_back(std::move(notified));
        // The id is the count after adding: 1 for the first notification, 2 for the second. Zero
        // is never handed out, since as replaces_id it means that nothing is replaced.
        id = static_cast<std::uint32_t>(self->notified_.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
      // body-markup tells clients that bodies are rendered as markup, so plain text has to arrive
      // escaped. The array ends in null because ^as reads up to it.
      const gchar* capabilities[] = {"actions", "body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake", "diver tests", "1.0", "1.2"));
    } else {
      // Answers CloseNotification, which returns nothing; null stands for an empty tuple.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  // Written by the server's thread before ready is set and read by invoke_action only afterwards,
  // so it needs no lock.
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  // Started in the constructor's body, when the mutex and the list declared below it already
  // exist.
  std::thread thread_;
  bool ok_ = false;
  std::mutex mutex_;
  std::vector<Notified> notified_;
};

// Runs the default main context (where libnotify's answers arrive) until `done` holds.
template <class F>
bool iterate_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // The timer's only job is to wake the context every 50 ms. Without it the blocking iteration
  // below could sleep past the deadline when no event arrives.
  guint wake = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  // The callback always asks to continue, so the timer would go on firing if it were not removed
  // here.
  g_source_remove(wake);
  return done();
}

TEST(LibnotifyNotifier, ShowsThroughTheServiceAndReportsTheDefaultActionAsAClick) {
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // Set before the notifier exists, because GDBus reads the address when it first connects to the
  // session bus and then shares that connection.
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1), 0);
  auto notifier =
      platform::make_notifier({.app_name = "Diver", .desktop_entry = "ch.diver.desktop"});
  std::vector<std::string> heard;
  notifier->add_action_listener([&heard](std::string_view action) { heard.emplace_back(action); });

  // Nobody serves notifications yet: the failure comes back as the service's text.
  auto refused = notifier->show("Vorher", "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("org.freedesktop.Notifications"), std::string::npos)
      << refused.error();

  // Started only now, so that the same notifier first meets a bus without the service and then has
  // to recover.
  FakeNotificationServer server(bus.address());
  ASSERT_TRUE(server.ok());
  auto shown = notifier->show("Neue <b>Nachricht</b>", "Anna & <a href='x'>Ben</a>:\nHallo");
  ASSERT_TRUE(shown) << shown.error();
  auto notified = server.notified();
  // Exactly one: the attempt that failed earlier is not delivered later.
  ASSERT_EQ(notified.size(), 1U);
  EXPECT_EQ(notified[0].app_name, "Diver");
  EXPECT_EQ(notified[0].replaces_id, 0U);
  EXPECT_EQ(notified[0].summary, "Neue <b>Nachricht</b>");  // a summary is never markup
  // The server renders markup in bodies: the portal's text reaches it escaped.
  EXPECT_EQ(notified[0].body, "Anna &amp; &lt;a href=&apos;x&apos;&gt;Ben&lt;/a&gt;:\nHallo");
  EXPECT_EQ(notified[0].actions, (std::vector<std::string>{"default", "Öffnen"}));
  EXPECT_EQ(notified[0].hints["desktop-entry"], "'ch.diver.desktop'");
  EXPECT_EQ(notified[0].expire_timeout, -1);  // the server's own default

  server.invoke_action(1, "default");
  ASSERT_TRUE(iterate_until([&] { return !heard.empty(); }));
  // The bus carries the key "default", while listeners hear "open": the notifier translates
  // between the two.
  EXPECT_EQ(heard, (std::vector<std::string>{"open"}));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace diver::notifications
