// The index inside an application on the fake backend: a fresh database in a temporary folder,
// no default roots, and helpers to wait for the application's work and count its events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "files/db/file_database.h"
#include "files/journal/journal_registration.h"
#include "files/watcher/file_watcher.h"
#include "index_fixture.h"
#include "support/fake_app.h"

namespace diver::files::testing {

class IndexAppFixture : public IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    // No user-dirs file: no default roots.
    setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (temp.path() / "xdg-data").c_str(), 1);
    app.emplace();
  }
  void TearDown() override { app.reset(); }

  // The watcher, the journal manager and this fixture's database as the app's states.
  void manage_index() {
    ASSERT_TRUE(shell().try_manage(std::make_shared<FileWatcher>()));
    ASSERT_TRUE(shell().try_manage(std::make_shared<NativeJournalManager>()));
    ASSERT_TRUE(shell().try_manage(std::make_shared<FileDatabase>(FileDatabase{pool})));
  }

  shell::App& shell() { return app->app(); }

  std::size_t count_events(std::string_view name) {
    std::size_t n = 0;
    for (const auto& event : app->fake().events())
      if (event.target == "files" && event.event == name) ++n;
    return n;
  }

  // Pumps until `done` holds (generous deadline); never sleeps as a wait.
  bool until(const std::function<bool()>& done) {
    return app->fake().pump_until(done, std::chrono::seconds(20));
  }

  std::optional<diver::testing::FakeApp> app;
};

}  // namespace diver::files::testing
