// The credential entry that keeps the portal sign-in: one secret text addressed by a service name
// and a user name. It lives in the desktop's credential store (platform/credential_store.h: the
// Secret Service, schema "ch.diver.desktop.session", attributes "service" and "user"); when no
// Secret Service answers, every operation fails with its error text and nothing is written
// anywhere else.
//
// The operations block (a D-Bus round trip); callers run them on the blocking pool.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace diver::zuvevu {

inline constexpr std::string_view kVaultSchema = "ch.diver.desktop.session";
inline constexpr std::string_view kVaultService = "Diver Desktop";

class Vault {
 public:
  virtual ~Vault() = default;
  // The stored text, none when there is no entry, or the store's error text.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> read() = 0;
  // Sets the text, creating the entry when needed.
  [[nodiscard]] virtual std::expected<void, std::string> write(const std::string& text) = 0;
  // Removes the entry; a missing entry counts as done.
  [[nodiscard]] virtual std::expected<void, std::string> remove() = 0;
};

// Stands for an entry that could not be opened: every operation answers `error`.
class UnavailableVault final : public Vault {
 public:
  explicit UnavailableVault(std::string error) : error_(std::move(error)) {}
  std::expected<std::optional<std::string>, std::string> read() override;
  std::expected<void, std::string> write(const std::string& text) override;
  std::expected<void, std::string> remove() override;

 private:
  std::string error_;
};

// The Secret Service entry of `service` and `user`; fails when there is no session bus.
[[nodiscard]] std::expected<std::shared_ptr<Vault>, std::string> open_keychain_vault(
    std::string_view service, std::string_view user);

}  // namespace diver::zuvevu
