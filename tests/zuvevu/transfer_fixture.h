// A signed-in portal account for transfer tests: the fake portal and app of `PortalFixture`, a
// home folder of its own (HOME and the XDG folders point into a fresh temporary folder, so the
// path-safety rules judge it as the user's), and the `zuvevu-transfer` events the window
// `files` received.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "portal_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "zuvevu/session.h"
#include "zuvevu/transfer.h"

namespace diver::zuvevu_testing {

inline constexpr std::string_view kOrganization = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
inline constexpr std::string_view kOrganizationLower = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr std::string_view kFileId = "0b0e9c7a-2f4d-4c55-9d43-3b1e8a4c6f21";

class TransferHome {
 public:
  TransferHome()
      : home_(temp_.path() / "home"),
        home_env_("HOME", home_.c_str()),
        config_env_("XDG_CONFIG_HOME", (home_ / ".config").c_str()),
        data_env_("XDG_DATA_HOME", (home_ / ".local/share").c_str()) {
    for (const char* folder :
         {"Downloads", "Documents", ".ssh", ".gnupg", ".config", ".local/share"})
      std::filesystem::create_directories(home_ / folder);
  }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path operator/(const std::string& name) const { return home_ / name; }

 private:
  testing::TempDir temp_;
  std::filesystem::path home_;
  testing::ScopedEnv home_env_;
  testing::ScopedEnv config_env_;
  testing::ScopedEnv data_env_;
};

class TransferFixture {
 public:
  TransferFixture() {
    portal.store_account("r1");
    portal.portal.script(std::string(zuvevu::kTokenPath),
                         token_reply("a1", "r2", std::string(kUser)));
  }

  // Payloads of the `zuvevu-transfer` events, in order. Events sent from another thread reach
  // the page through the main loop: it is run first.
  std::vector<nlohmann::ordered_json> events() {
    portal.app.fake().pump();
    std::vector<nlohmann::ordered_json> out;
    for (const auto& event : portal.app.fake().events())
      if (event.event == zuvevu::kTransferEvent) {
        EXPECT_EQ(event.target, "files");
        out.push_back(nlohmann::ordered_json::parse(event.payload_json));
      }
    return out;
  }

  // The final events ("done", "failed", "cancelled").
  std::vector<nlohmann::ordered_json> final_events() {
    std::vector<nlohmann::ordered_json> out;
    for (auto& event : events())
      if (event["state"] != "running") out.push_back(std::move(event));
    return out;
  }

  // Waits, with a generous deadline, until `ready` holds.
  static bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  bool wait_for_state(const std::string& state) {
    return wait_until([&] {
      for (const auto& event : events())
        if (event["state"] == state) return true;
      return false;
    });
  }

  zuvevu::Session session() {
    auto client = portal.client();
    std::lock_guard lock(client->session_mutex);
    return client->session;
  }

  TransferHome home;
  PortalFixture portal;
};

// The names in a folder.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

}  // namespace diver::zuvevu_testing
