// A portal that takes connections and never answers holds only the commands that wait for it:
// with the program's own pools, six portal commands stuck on it (one refreshing the session, the
// others queued on the session lock) leave other commands answering.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/mod.h"
#include "memory_vault.h"
#include "shell/oneshot.h"
#include "support/dispatch.h"
#include "support/fake_app.h"
#include "support/test_home.h"
#include "zuvevu/api.h"
#include "zuvevu/mod.h"
#include "zuvevu/zuvevu.h"

namespace diver::zuvevu {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;

// A loopback listener that never accepts: the system completes the handshakes and takes the
// requests into its buffers, and no answer ever comes. Closing it resets what is waiting.
class SilentPortal {
 public:
  SilentPortal() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(address.sin_port);
  }
  ~SilentPortal() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

using Dispatch = testing::Dispatcher;

shell::OneShotReceiver<shell::Reply> start(testing::FakeApp& fake, Dispatch dispatch,
                                           const std::string& command, nlohmann::json args) {
  bool handled = false;
  auto rx = testing::dispatch_started(dispatch, fake.app().core(), "files", command,
                                      std::move(args), &handled);
  EXPECT_TRUE(handled) << command;
  return rx;
}

TEST(SilentPortal, SixStuckPortalCommandsLeaveTheOtherCommandsAnswering) {
  SilentPortal portal;
  testing::FakeAppOptions options;
  options.runtime = shell::Runtime::Options{};  // the program's own pools
  testing::FakeApp fake(std::move(options));
  auto vault = std::make_shared<zuvevu_testing::MemoryVault>();
  vault->set_text(serialize_stored_session({"r1", "user-7", "a@b.ch", 1}));
  auto setup = std::make_shared<PortalSetup>();
  setup->origin = portal.origin();
  setup->open_vault = [vault](std::string_view, std::string_view)
      -> std::expected<std::shared_ptr<Vault>, std::string> { return vault; };
  auto state = std::make_shared<Zuvevu>();
  state->setup = std::move(setup);
  fake.app().manage(state);

  std::vector<shell::OneShotReceiver<shell::Reply>> stuck;
  for (int i = 0; i < 6; ++i)
    stuck.push_back(start(fake, dispatch_zuvevu_command, "zuvevu_organizations", {}));

  struct Other {
    Dispatch dispatch;
    const char* command;
    nlohmann::json args;
  };
  const std::vector<Other> others = {
      {dispatch_zuvevu_command, "zuvevu_reopen_browser", nlohmann::json::object()},
      {dispatch_zuvevu_command, "zuvevu_cancel_transfer", {{"transferId", "none"}}},
      {files::dispatch_files_command,
       "resolve_directory_path",
       {{"path", testing::test_home().string()}, {"currentPath", nullptr}}},
  };
  for (const auto& other : others) {
    auto reply = start(fake, other.dispatch, other.command, other.args).wait_for(kDeadline);
    EXPECT_TRUE(reply) << other.command << " did not answer";
  }
  // Those answers came while every portal command still waited for the portal.
  for (auto& command : stuck) EXPECT_FALSE(command.is_ready());

  portal.close();
  for (auto& command : stuck) {
    auto reply = command.wait_for(kDeadline);
    ASSERT_TRUE(reply) << "a portal command never answered";
    EXPECT_FALSE(*reply);
  }
}

TEST(SilentPortal, TheProgramsStopEndsARequestThatWaitsForItsAnswer) {
  SilentPortal portal;
  testing::FakeApp fake;
  auto setup = std::make_shared<PortalSetup>();
  setup->origin = portal.origin();
  // No time-out of its own could end the request within the test: only the stop can.
  setup->transport.read_timeout = std::chrono::hours(1);
  auto vault = std::make_shared<zuvevu_testing::MemoryVault>();
  setup->open_vault = [vault](std::string_view, std::string_view)
      -> std::expected<std::shared_ptr<Vault>, std::string> { return vault; };
  auto state = std::make_shared<Zuvevu>();
  state->setup = std::move(setup);
  fake.app().manage(state);
  auto client = get_portal_client(*state, fake.app());
  ASSERT_TRUE(client);

  PortalRequest request;
  request.path = "/api/files";
  auto answer =
      std::async(std::launch::async, [&] { return send_portal_request(**client, request); });
  fake.app().runtime().request_stop();
  const bool ended = answer.wait_for(kDeadline) == std::future_status::ready;
  portal.close();  // lets a request that did not end go
  EXPECT_TRUE(ended) << "the request went on after the stop";
  auto sent = answer.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, PortalErrorKind::Offline);
}

}  // namespace
}  // namespace diver::zuvevu
