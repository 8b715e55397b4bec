// The started program answers the app origin from its embedded table with its own policy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "context/app_config.h"
#include "context/page_table.h"
#include "lib/run.h"
#include "logging/log.h"
#include "shell/fake/fake_backend.h"
#include "support/temp_dir.h"

namespace diver {
namespace {

// Runs the program on a fake backend, fetches two addresses as soon as the app is built, and
// judges the stored responses after the run has ended.
TEST(RunServing, TheAppOriginServesTheEmbeddedStartPage) {
  testing::TempDir home;
  const char* old_home = std::getenv("HOME");
  // The value is copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  // These variables would take precedence over HOME and lead the program out of the temporary
  // folder.
  for (const char* name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) ::unsetenv(name);

  shell::FakeBackend* fake = nullptr;
  std::optional<shell::AssetResponse> start, script;
  lib::RunOptions options;
  options.args = {"diver-desktop"};
  // The process id keeps the name distinct from that of other test runs going on at the same time.
  options.instance_name = "diver-pages-test-" + std::to_string(::getpid());
  options.make_backend = [&fake] {
    auto backend = std::make_unique<shell::FakeBackend>();
    // The run owns the backend; this plain pointer is for use in on_built and not after the run.
    fake = backend.get();
    return backend;
  };
  options.on_built = [&](const shell::App& app) {
    start = fake->fetch("app://localhost/");
    script = fake->fetch("app://localhost/assets/not-there.js");
    // Asks the app to end, so that run_guarded returns to the test.
    app.exit(0);
  };
  (void)lib::run_guarded(std::move(options));
  log::uninstall_logger();
  if (old_home) ::setenv("HOME", saved.c_str(), 1);

  ASSERT_TRUE(start.has_value() && script.has_value());
  const context::PageTable table = context::embedded_page_table();
  if (table.assets.empty()) {
    EXPECT_EQ(start->status, 404);  // a build without pages has nothing to serve
    return;
  }
  const auto index = table.get("/index.html");
  ASSERT_TRUE(index.has_value());
  // The unknown script path gets the start page too, with status 200 and the start page's policy,
  // not a 404.
  for (const shell::AssetResponse* response : {&*start, &*script}) {
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->content_type, "text/html");
    EXPECT_EQ(response->body, std::string(index->begin(), index->end()));
    ASSERT_EQ(response->headers.size(), 1u);
    EXPECT_EQ(response->headers[0].second,
              context::csp_with_script_hashes(context::build_app_config().content_security_policy,
                                              table.page_hashes("/index.html")));
  }
}

}  // namespace
}  // namespace diver
