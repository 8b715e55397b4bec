// The Secret Service through libsecret's synchronous password calls; each store owns its schema
// and the name the schema points to.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "platform/credential_store.h"

namespace diver::platform {
namespace {

// Takes the error and gives its text.
std::string error_text(GError* error, const char* fallback) {
  // Callers may pass null when a call failed without giving an error; the fallback then stands in.
  // Otherwise the error is freed here, so the caller must not touch it afterwards.
  if (!error) return fallback;
  std::string text = error->message ? error->message : fallback;
  g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string schema_name) : schema_name_(std::move(schema_name)) {
    // Borrows the characters of `schema_name_`, which must therefore stay unchanged for as long as
    // the store lives.
    schema_.name = schema_name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name ends the attribute list for libsecret.
    schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  // A copied schema would still point at the name inside the source object and dangle once that is
  // destroyed. Deleting the copies also leaves the class without implicit moves.
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  std::expected<std::optional<std::string>, std::string> read(
      const CredentialAddress& address) override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(&schema_, nullptr, &error, "service", address.service.c_str(),
                                    "user", address.user.c_str(), nullptr);
    // The error has to be looked at first: a null secret is also what a failed lookup returns, and
    // only without an error does it mean that no entry exists.
    if (error) return std::unexpected(error_text(error, "the Secret Service failed"));
    if (!secret) return std::optional<std::string>();
    std::string text(secret);
    // The text is copied before this, because libsecret owns the buffer's allocation and it must
    // go back through its own free function.
    secret_password_free(secret);
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, std::string> write(const CredentialAddress& address, const std::string& label,
                                         const std::string& text) override {
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        &schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
        "service", address.service.c_str(), "user", address.user.c_str(), nullptr);
    // Either sign counts as failure; when nothing was stored and no error was set, the fallback
    // text is reported.
    if (error || !stored)
      return std::unexpected(error_text(error, "the Secret Service did not store"));
    return {};
  }

  std::expected<void, std::string> remove(const CredentialAddress& address) override {
    GError* error = nullptr;
    // False without an error: there was nothing to remove.
    (void)secret_password_clear_sync(&schema_, nullptr, &error, "service", address.service.c_str(),
                                     "user", address.user.c_str(), nullptr);
    if (error) return std::unexpected(error_text(error, "the Secret Service failed"));
    return {};
  }

 private:
  std::string schema_name_;
  SecretSchema schema_{};
};

}  // namespace

std::expected<std::shared_ptr<CredentialStore>, std::string> open_secret_service(
    std::string_view schema) {
  // The connection only proves that a session bus can be reached; its reference is dropped at once
  // and the store does not keep it. Whether a Secret Service answers on that bus first shows in a
  // later read, write or remove.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected(error_text(error, "no session bus"));
  g_object_unref(bus);
  return std::make_shared<SecretServiceStore>(std::string(schema));
}

}  // namespace diver::platform
