#include "zuvevu/vault.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace diver::zuvevu {
namespace {

const SecretSchema& session_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kVaultSchema.data();
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// Takes the error and gives its text.
std::string error_text(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string text = error->message ? error->message : fallback;
  g_error_free(error);
  return text;
}

class KeychainVault final : public Vault {
 public:
  KeychainVault(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  std::expected<std::optional<std::string>, std::string> read() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&session_schema(), nullptr, &error, "service",
                                                service_.c_str(), "user", user_.c_str(), nullptr);
    if (error) return std::unexpected(error_text(error, "the Secret Service failed"));
    if (!secret) return std::optional<std::string>();
    std::string text(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, std::string> write(const std::string& text) override {
    GError* error = nullptr;
    const std::string label = service_ + " (" + user_ + ")";
    const gboolean stored = secret_password_store_sync(
        &session_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
        "service", service_.c_str(), "user", user_.c_str(), nullptr);
    if (error || !stored)
      return std::unexpected(error_text(error, "the Secret Service did not store"));
    return {};
  }

  std::expected<void, std::string> remove() override {
    GError* error = nullptr;
    // False without an error: there was nothing to remove.
    (void)secret_password_clear_sync(&session_schema(), nullptr, &error, "service",
                                     service_.c_str(), "user", user_.c_str(), nullptr);
    if (error) return std::unexpected(error_text(error, "the Secret Service failed"));
    return {};
  }

 private:
  std::string service_;
  std::string user_;
};

}  // namespace

std::expected<std::optional<std::string>, std::string> UnavailableVault::read() {
  return std::unexpected(error_);
}
std::expected<void, std::string> UnavailableVault::write(const std::string&) {
  return std::unexpected(error_);
}
std::expected<void, std::string> UnavailableVault::remove() { return std::unexpected(error_); }

std::expected<std::shared_ptr<Vault>, std::string> open_keychain_vault(std::string_view service,
                                                                       std::string_view user) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected(error_text(error, "no session bus"));
  g_object_unref(bus);
  return std::make_shared<KeychainVault>(std::string(service), std::string(user));
}

}  // namespace diver::zuvevu
