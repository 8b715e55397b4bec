/*
 * Runs one command through a dispatcher and hands back its reply. dispatch_started() wraps a
 * one-shot sender in the invocation's responder and returns the receiver; dispatch_and_wait()
 * builds on it and waits up to a deadline; dispatched_text() turns the outcome into one string for
 * comparison.
 */
#include "support/dispatch.h"

#include <memory>

namespace diver::testing {

shell::OneShotReceiver<shell::Reply> dispatch_started(Dispatcher dispatcher,
                                                      const std::shared_ptr<shell::AppCore>& core,
                                                      const std::string& label,
                                                      const std::string& command,
                                                      nlohmann::json args, bool* handled) {
  auto [tx, rx] = shell::make_oneshot<shell::Reply>();
  // Shared, so that copies of the responder's callback refer to the same sender.
  auto sender = std::make_shared<shell::OneShotSender<shell::Reply>>(std::move(tx));
  shell::Invocation invocation{
      .command = command,
      .args = std::move(args),
      .webview = shell::Webview(core, label),
      .responder =
          shell::Responder([sender](shell::Reply reply) { sender->send(std::move(reply)); }),
  };
  const bool taken = dispatcher(invocation);
  if (handled != nullptr) *handled = taken;
  return std::move(rx);
}

Dispatched dispatch_and_wait(Dispatcher dispatcher, const std::shared_ptr<shell::AppCore>& core,
                             const std::string& label, const std::string& command,
                             nlohmann::json args, std::chrono::seconds deadline) {
  Dispatched outcome;
  auto rx = dispatch_started(dispatcher, core, label, command, std::move(args), &outcome.handled);
  // A command that was not taken is reported at once instead of waiting for a reply until the
  // deadline.
  if (!outcome.handled) return outcome;
  bool timed_out = false;
  auto reply = rx.wait_for(deadline, &timed_out);
  if (reply) outcome.reply = std::move(*reply);
  return outcome;
}

std::string dispatched_text(const Dispatched& outcome, std::string_view resolved_prefix,
                            std::string_view resolved_suffix) {
  // The order matters: a reply must exist before it can be asked for its error or text. Only a
  // successful text gets the prefix and suffix.
  if (!outcome.handled) return "<not handled>";
  if (!outcome.reply) return "<no reply>";
  if (!*outcome.reply) return outcome.reply->error();
  std::string text(resolved_prefix);
  text += **outcome.reply;
  text += resolved_suffix;
  return text;
}

}  // namespace diver::testing
