// The desktop's store of secrets: short texts kept for the user, each addressed by a service
// name and a user name within one schema, never written anywhere but the store itself.
//
// The Linux backend is the Secret Service through libsecret. Every operation is a D-Bus round
// trip and blocks; callers run them on the blocking pool.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace diver::platform {

// Where one secret sits within the store's schema.
struct CredentialAddress {
  std::string service;
  std::string user;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text, none when there is no entry, or the store's error text.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> read(
      const CredentialAddress& address) = 0;
  // Sets the text, creating the entry under `label` (what the desktop's keyring shows) when
  // needed.
  [[nodiscard]] virtual std::expected<void, std::string> write(const CredentialAddress& address,
                                                               const std::string& label,
                                                               const std::string& text) = 0;
  // Removes the entry; a missing entry counts as done.
  [[nodiscard]] virtual std::expected<void, std::string> remove(
      const CredentialAddress& address) = 0;
};

// The Secret Service's entries of `schema` (attributes "service" and "user"); fails with the
// bus's text when there is no session bus.
[[nodiscard]] std::expected<std::shared_ptr<CredentialStore>, std::string> open_secret_service(
    std::string_view schema);

}  // namespace diver::platform
