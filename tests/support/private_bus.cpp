/*
 * Starts a dbus-daemon from a config written into the temporary folder and reads the address it
 * prints through a pipe. The destructor stops the daemon and waits for it before dir_ removes the
 * socket's folder.
 */
#include "support/private_bus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace diver::testing {

PrivateBus::PrivateBus() {
  const std::string config = (dir_ / "bus.conf").string();
  write_file(config, "<busconfig><type>session</type><listen>unix:dir=" + dir_.path().string() +
                         "</listen><auth>EXTERNAL</auth>"
                         "<policy context='default'><allow send_destination='*'/>"
                         "<allow receive_sender='*'/><allow own='*'/></policy>"
                         "</busconfig>");
  const std::string config_arg = "--config-file=" + config;
  const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1",
                        nullptr};
  GError* error = nullptr;
  gint out = -1;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would detach the child, and the destructor's waitpid
  // could not collect it.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
    ADD_FAILURE() << "dbus-daemon did not start: " << error->message;
    g_error_free(error);
    return;
  }
  // The daemon prints its address once it listens.
  char c = 0;
  while (::read(out, &c, 1) == 1 && c != '\n') address_ += c;
  ::close(out);
}

PrivateBus::~PrivateBus() {
  // pid_ stays 0 after a failed start, and kill(0, ...) would signal the test's whole process
  // group.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
}

}  // namespace diver::testing
