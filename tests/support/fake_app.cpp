/*
 * Builds an application on the fake backend and drives it from the test's thread. The constructor
 * registers the plugins, builds the app with the permission tables, hooks up the navigation rules
 * and, if asked, adds the portal capability. After that open() makes windows, and call() sends
 * commands through the backend, pumping the loop until the answer is in. Failures while building
 * or opening throw; a call that gets no answer comes back as a rejection with its own text.
 */
#include "support/fake_app.h"

#include <stdexcept>

#include "commands/desktop_plugin.h"
#include "context/app_config.h"
#include "context/permissions.h"
#include "files/mod.h"
#include "navigation/navigation.h"
#include "updates/mod.h"
#include "zuvevu/mod.h"

namespace diver::testing {

namespace {
shell::Plugin command_plugin(std::string name, shell::Dispatcher dispatcher) {
  shell::Plugin plugin;
  plugin.name = std::move(name);
  plugin.dispatcher = std::move(dispatcher);
  return plugin;
}
}  // namespace

std::string portal_url(const std::string& path) {
  return std::string(context::portal_origin_text()) + path;
}

FakeApp::FakeApp(FakeAppOptions options) {
  shell::Builder builder;
  builder.runtime_options(
      options.runtime.value_or(shell::Runtime::Options{.workers = 2, .blocking = 2}));
  if (options.plugins.empty()) {
    builder.plugin(command_plugin("desktop", commands::desktop_invoke_handler))
        .plugin(command_plugin("bridge", commands::bridge_invoke_handler))
        .plugin(command_plugin("files", files::dispatch_files_command))
        .plugin(command_plugin("zuvevu", zuvevu::dispatch_zuvevu_command))
        .plugin(command_plugin("updates", updates::updates_invoke_handler));
  } else {
    for (auto& plugin : options.plugins) builder.plugin(std::move(plugin));
  }
  if (options.on_menu_event) builder.on_menu_event(std::move(options.on_menu_event));
  auto backend = std::make_unique<shell::FakeBackend>();
  // The backend is moved into the app below, so the raw pointer has to be taken first; use it only
  // while app_ lives.
  fake_ = backend.get();
  auto built = builder.build(std::move(backend), context::build_permission_tables());
  if (!built) throw std::runtime_error("fake app did not build: " + built.error().error);
  app_.emplace(std::move(*built));
  navigation::manage_navigation(*app_, opener_);
  if (options.portal_capability) {
    auto added = app_->add_capability(context::portal_main_capability(context::portal_origin()));
    if (!added) throw std::runtime_error(added.error());
  }
}

FakeApp::~FakeApp() {
  if (app_) app_->shutdown();
}

shell::Window FakeApp::open(const std::string& label, const std::string& url) {
  shell::WindowOptions options;
  options.label = label;
  options.url = shell::WebviewUrl::external(url);
  auto window = app_->create_window(std::move(options));
  if (!window) throw std::runtime_error(window.error());
  return *window;
}

shell::Reply FakeApp::call(const std::string& label, const std::string& command,
                           const std::string& args_json, shell::FakeBackend::CallOptions options) {
  auto reply = fake_->invoke(label, command, args_json, std::move(options));
  // The loop runs only while it is pumped, so going straight to wait() could block on work this
  // thread has yet to run. Once the reply is ready, wait() has nothing left to wait for, and an
  // empty value means it was dropped unanswered.
  if (!fake_->pump_until([&] { return reply.is_ready(); }))
    return std::unexpected(std::string("no reply within the deadline"));
  auto value = reply.wait();
  if (!value) return std::unexpected(std::string("the reply was dropped"));
  return std::move(*value);
}

}  // namespace diver::testing
