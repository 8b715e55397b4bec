// Work of the portal account that blocks (the credential store, the sign-in's loopback wait) runs
// on the runtime's blocking pool; the command's task waits for its value.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/oneshot.h"
#include "zuvevu/api.h"

namespace diver::zuvevu {

// The value of `work` run on the client's blocking pool; the error names why none came (the pool
// took no more work, or the task ended without an answer).
template <class T>
std::expected<T, std::string> run_blocking(PortalClient& client, std::function<T()> work) {
  auto [tx, rx] = shell::make_oneshot<T>();
  auto sender = std::make_shared<shell::OneShotSender<T>>(std::move(tx));
  const bool queued =
      client.spawn_blocking &&
      client.spawn_blocking([sender, work = std::move(work)] { sender->send(work()); });
  if (!queued) return std::unexpected(std::string("the runtime takes no more work"));
  sender.reset();
  auto answer = rx.wait();
  if (!answer) return std::unexpected(std::string("the task ended without an answer"));
  return std::move(*answer);
}

}  // namespace diver::zuvevu
