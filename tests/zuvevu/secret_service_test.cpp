// Run by secret_service.sh: SecretService.* on a private bus with gnome-keyring, NoSecretService.*
// with no session bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "portal_fixture.h"
#include "printers.h"
#include "zuvevu/session.h"
#include "zuvevu/vault.h"

namespace diver::zuvevu {
namespace {

using zuvevu_testing::kUser;
using zuvevu_testing::PortalFixture;
using zuvevu_testing::token_reply;
using Read = std::expected<std::optional<std::string>, std::string>;

// What the Secret Service holds for the entry, asked without the program's code.
std::optional<std::string> stored_secret(const std::string& user) {
  // libsecret matches the schema name as well as the attributes, because the flags are
  // SECRET_SCHEMA_NONE. Name, `service` and `user` must therefore agree with what the vault
  // writes, or the lookup finds nothing. The null name ends the attribute list.
  static const SecretSchema schema = {"ch.diver.desktop.session",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, {}}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GError* error = nullptr;
  // The attributes are passed as name and value pairs, and the closing nullptr ends the variable
  // arguments.
  gchar* secret = secret_password_lookup_sync(&schema, nullptr, &error, "service", "Diver Desktop",
                                              "user", user.c_str(), nullptr);
  // A failed lookup is reported as a test failure of its own. Returning none alone would let a
  // check for a deleted entry pass when the service could not be asked.
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  // Null without an error means that no entry matches.
  if (!secret) return std::nullopt;
  // Copied first, because the buffer belongs to libsecret and has to go back through
  // secret_password_free().
  std::string text(secret);
  secret_password_free(secret);
  return text;
}

// Passed to PortalFixture, which runs it after putting in its in-memory vault, so this opener
// replaces that one while the fake portal and the clock stay.
void use_the_secret_service(PortalSetup& setup) {
  setup.open_vault = [](std::string_view service, std::string_view user) {
    return open_keychain_vault(service, user);
  };
}

TEST(SecretService, StoresReadsBackAndDeletesTheEntry) {
  auto vault = open_keychain_vault(kVaultService, "https://portal.test");
  ASSERT_TRUE(vault) << vault.error();
  auto other = open_keychain_vault(kVaultService, "https://other.test");
  ASSERT_TRUE(other) << other.error();
  // Starts from an empty entry even when the keyring still holds one from before; removing a
  // missing entry must succeed.
  ASSERT_TRUE((*vault)->remove());
  EXPECT_EQ((*vault)->read(), Read(std::nullopt));
  ASSERT_TRUE((*vault)->write("eins"));
  // The second write has to replace the first: both the vault and the direct lookup are expected
  // to give "zwei".
  ASSERT_TRUE((*vault)->write("zwei"));
  EXPECT_EQ((*vault)->read(), Read("zwei"));
  EXPECT_EQ(stored_secret("https://portal.test"), "zwei");
  EXPECT_EQ((*other)->read(), Read(std::nullopt)) << "another portal has its own entry";
  // A second handle on the same service and user reads the text, so it lives in the keyring and
  // not in the object that wrote it. Deleting through this handle must show in the first one too.
  auto reopened = open_keychain_vault(kVaultService, "https://portal.test");
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->read(), Read("zwei"));
  EXPECT_TRUE((*reopened)->remove());
  EXPECT_EQ((*vault)->read(), Read(std::nullopt));
  EXPECT_TRUE((*vault)->remove()) << "a missing entry counts as deleted";
}

TEST(SecretService, ASessionSurvivesANewClientUntilItEnds) {
  PortalFixture fixture(use_the_secret_service);
  auto first = fixture.client();
  {
    // restore_session() and persist_session() work on the session passed in, so the test holds its
    // mutex as it plays the part of a sign-in.
    std::lock_guard lock(first->session_mutex);
    restore_session(*first, first->session);
    persist_session(*first, first->session, {"r1", std::string(kUser), "a@b.ch", 1});
    EXPECT_TRUE(first->session.persisted);
    EXPECT_EQ(first->session.notice, std::nullopt);
  }
  // The entry is filed under the portal's origin, which is why origin_text serves as the user name
  // of the lookup.
  EXPECT_EQ(stored_secret(first->origin_text),
            serialize_stored_session({"r1", std::string(kUser), "a@b.ch", 1}));

  // A new client (as after a restart) restores the account and refreshes with its token.
  auto restarted = std::make_shared<Zuvevu>();
  // The setup is shared, so portal and keyring are the same, but the new state has no client yet.
  // What the second client knows of the account must come from the keyring.
  restarted->setup = fixture.state->setup;
  auto second = get_portal_client(*restarted, fixture.app.app());
  ASSERT_TRUE(second);
  fixture.portal.script(std::string(kTokenPath), token_reply("a1", "r2", std::string(kUser)));
  EXPECT_EQ(get_access_token(**second, std::nullopt),
            (std::expected<std::string, ZuvevuError>("a1")));
  ASSERT_EQ(fixture.portal.requests().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(fixture.portal.requests()[0].body)["refresh_token"], "r1");
  // The refresh sent r1 and was granted r2, and r2 must replace r1 in the keyring, or the next
  // start would use the old token.
  EXPECT_EQ(stored_secret(first->origin_text),
            serialize_stored_session({"r2", std::string(kUser), "a@b.ch", 1}));

  {
    std::lock_guard lock((*second)->session_mutex);
    // Signing out deletes the entry and leaves no notice.
    end_session(**second, (*second)->session, SessionEnd::SignedOut);
    EXPECT_EQ((*second)->session.notice, std::nullopt);
  }
  EXPECT_EQ(stored_secret(first->origin_text), std::nullopt);
  auto third_state = std::make_shared<Zuvevu>();
  third_state->setup = fixture.state->setup;
  auto third = get_portal_client(*third_state, fixture.app.app());
  ASSERT_TRUE(third);
  // With the entry gone, a further client reports signed_out and not session_expired.
  EXPECT_EQ(get_access_token(**third, std::nullopt),
            (std::expected<std::string, ZuvevuError>(std::unexpected(
                ZuvevuError{ZuvevuErrorCode::SignedOut, "Du bist nicht angemeldet."}))));
}

// Every file below `folder` that holds `needle`.
std::vector<std::string> files_holding(const std::filesystem::path& folder,
                                       const std::string& needle) {
  std::vector<std::string> found;
  // This form of the iterator throws on a folder it cannot open, so the test fails there instead
  // of passing on a search that was cut short.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(needle) != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

TEST(NoSecretService, TheSessionStaysInMemoryAndNothingIsWritten) {
  const char* home = std::getenv("DIVER_TEST_HOME");
  // Without the variable the test may be running in a desktop session that has a keyring, where
  // its expectations do not hold.
  if (!home) GTEST_SKIP() << "run by secret_service.sh";
  // With no session bus, opening the vault is already refused; no read is needed to find out.
  EXPECT_FALSE(open_keychain_vault(kVaultService, "https://portal.test"));

  // The machine's own store, as the program opens it.
  PortalFixture fixture([](PortalSetup& setup) { setup.open_vault = nullptr; });
  auto client = fixture.client();
  // Both refresh tokens of this test end in `written-nowhere`, so the single search at the end
  // covers the first account and the refreshed one.
  fixture.portal.script(std::string(kTokenPath),
                        token_reply("a1", "r2-written-nowhere", std::string(kUser)));
  {
    std::lock_guard lock(client->session_mutex);
    restore_session(*client, client->session);
    ASSERT_TRUE(client->session.notice);
    EXPECT_TRUE(client->session.notice->starts_with("Der Schlüsselbund ist nicht verfügbar ("))
        << *client->session.notice;
    // Plays the sign-in: the account is taken into the session although it cannot be stored, and
    // `persisted` says so.
    persist_session(*client, client->session,
                    {"r1-written-nowhere", std::string(kUser), std::nullopt, 1});
    EXPECT_FALSE(client->session.persisted);
  }
  // The account held in memory is enough for a refresh.
  EXPECT_EQ(get_access_token(*client, std::nullopt),
            (std::expected<std::string, ZuvevuError>("a1")));
  const auto events = fixture.session_events();
  // One event, from the refresh; the direct calls to restore_session() and persist_session() sent
  // none.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["state"], "signed_in");
  EXPECT_EQ(events[0]["persisted"], false);
  EXPECT_TRUE(events[0]["notice"].get<std::string>().ends_with(
      "). Die Anmeldung gilt nur, bis die App beendet wird."));
  EXPECT_EQ(files_holding(home, "written-nowhere"), std::vector<std::string>{});
}

}  // namespace
}  // namespace diver::zuvevu
