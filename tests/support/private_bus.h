// A session bus of the test's own: dbus-daemon listening on a socket in a temporary folder, so
// that services on it reach nothing of the developer's desktop.
#pragma once

#include <glib.h>

#include <string>

#include "support/temp_dir.h"

namespace diver::testing {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  GPid pid_ = 0;
  std::string address_;
};

}  // namespace diver::testing
