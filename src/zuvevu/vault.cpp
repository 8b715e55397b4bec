/*
 * Reads, writes and removes one text in the platform's credential store through the Vault
 * interface. open_keychain_vault opens the store and builds a KeychainVault around it, while
 * UnavailableVault answers each call with the error text it holds.
 */
#include "zuvevu/vault.h"

#include "platform/credential_store.h"

namespace diver::zuvevu {
namespace {

class KeychainVault final : public Vault {
 public:
  KeychainVault(std::shared_ptr<platform::CredentialStore> store, std::string service,
                std::string user)
      : store_(std::move(store)), address_{std::move(service), std::move(user)} {}

  std::expected<std::optional<std::string>, std::string> read() override {
    return store_->read(address_);
  }

  std::expected<void, std::string> write(const std::string& text) override {
    // The label is built from the address: service "a" and user "b" give "a (b)".
    const std::string label = address_.service + " (" + address_.user + ")";
    return store_->write(address_, label, text);
  }

  std::expected<void, std::string> remove() override { return store_->remove(address_); }

 private:
  std::shared_ptr<platform::CredentialStore> store_;
  // Set once at construction and used by all three operations, so a read looks where the last
  // write went.
  platform::CredentialAddress address_;
};

}  // namespace

std::expected<std::optional<std::string>, std::string> UnavailableVault::read() {
  // Returns a copy, so the text remains for later calls.
  return std::unexpected(error_);
}
std::expected<void, std::string> UnavailableVault::write(const std::string&) {
  return std::unexpected(error_);
}
std::expected<void, std::string> UnavailableVault::remove() { return std::unexpected(error_); }

std::expected<std::shared_ptr<Vault>, std::string> open_keychain_vault(std::string_view service,
                                                                       std::string_view user) {
  // A store that cannot be opened is reported as an error, and the caller decides what takes its
  // place.
  auto store = platform::open_secret_service(kVaultSchema);
  if (!store) return std::unexpected(std::move(store.error()));
  return std::make_shared<KeychainVault>(std::move(*store), std::string(service),
                                         std::string(user));
}

}  // namespace diver::zuvevu
