// An application on the fake backend with the real permission tables and the own plugins'
// dispatchers, for tests of commands, windows and events without a display.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_opener.h"
#include "shell/app.h"
#include "shell/fake/fake_backend.h"

namespace diver::testing {

struct FakeAppOptions {
  // Plugins registered instead of the program's own command plugins (none: the real ones).
  std::vector<shell::Plugin> plugins;
  // Whether the portal page's runtime capability is added, as the setup step does.
  bool portal_capability = true;
  // The application's menu handler, reached by FakeBackend::click_menu_item (none: no handler).
  shell::MenuEventHandler on_menu_event;
  // The runtime's pools (none: two workers and two blocking threads kept).
  std::optional<shell::Runtime::Options> runtime;
};

class FakeApp {
 public:
  explicit FakeApp(FakeAppOptions options = {});
  ~FakeApp();
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  shell::App& app() { return *app_; }
  shell::FakeBackend& fake() { return *fake_; }
  // Where the navigation rules hand outside addresses: recorded, never opened.
  platform::FakeOpener& opener() { return *opener_; }
  std::shared_ptr<platform::FakeOpener> opener_handle() { return opener_; }

  // Opens a window on `url` ("app://localhost/…" or a remote address).
  shell::Window open(const std::string& label, const std::string& url);

  // Calls a command from the page in `label` and waits (pumping the loop) for the reply.
  shell::Reply call(const std::string& label, const std::string& command,
                    const std::string& args_json = "{}",
                    shell::FakeBackend::CallOptions options = {});

 private:
  shell::FakeBackend* fake_ = nullptr;
  std::shared_ptr<platform::FakeOpener> opener_ = std::make_shared<platform::FakeOpener>();
  std::optional<shell::App> app_;
};

// The origin this build's portal page has.
std::string portal_url(const std::string& path = "/");

}  // namespace diver::testing
