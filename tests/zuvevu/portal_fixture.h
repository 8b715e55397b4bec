// A fake app whose portal account talks to a fake portal on loopback, keeps its sign-in in an
// in-memory entry and reads a clock the test moves.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_portal.h"
#include "memory_vault.h"
#include "support/fake_app.h"
#include "zuvevu/api.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu_testing {

inline constexpr std::string_view kUser = "user-7";

class PortalFixture {
 public:
  explicit PortalFixture(std::function<void(zuvevu::PortalSetup&)> adjust = {}) {
    auto setup = std::make_shared<zuvevu::PortalSetup>();
    setup->origin = portal.origin();
    setup->open_vault = [vault = vault](std::string_view, std::string_view)
        -> std::expected<std::shared_ptr<zuvevu::Vault>, std::string> { return vault; };
    setup->now = [this] { return start_ + std::chrono::seconds(elapsed_.load()); };
    if (adjust) adjust(*setup);
    state->setup = std::move(setup);
    app.app().manage(state);
  }

  std::shared_ptr<zuvevu::PortalClient> client() {
    auto client = zuvevu::get_portal_client(*state, app.app());
    if (!client) throw std::runtime_error(client.error().message);
    return *client;
  }

  void advance(std::chrono::seconds seconds) { elapsed_ += seconds.count(); }

  // A stored sign-in for `user` with `refresh`.
  void store_account(const std::string& refresh, std::string user = std::string(kUser)) {
    vault->set_text(zuvevu::serialize_stored_session({refresh, std::move(user), "a@b.ch", 1}));
  }

  // Payloads of the `zuvevu-session` events sent to `files`.
  std::vector<nlohmann::ordered_json> session_events() {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& event : app.fake().events())
      if (event.event == zuvevu::kSessionEvent) {
        EXPECT_EQ(event.target, "files");
        out.push_back(nlohmann::ordered_json::parse(event.payload_json));
      }
    return out;
  }

  FakePortal portal;
  std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  testing::FakeApp app;
  std::shared_ptr<zuvevu::Zuvevu> state = std::make_shared<zuvevu::Zuvevu>();

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<long> elapsed_{0};
};

}  // namespace diver::zuvevu_testing
