/*
 * Resolves capabilities against plugin manifests into command keys, then asks whether a caller may
 * use a key. A capability names windows, origins and permission references, and a reference leads
 * to a permission, a set or a plugin's default set. The tests first feed add_capability, then look
 * at the allowed and denied entries or put a key and a caller to is_allowed. They share three
 * small manifests but build a fresh ResolvedAcl for themselves, as grants add up within one
 * object.
 */
#include "shell/acl.h"

#include <gtest/gtest.h>

namespace diver::shell {
namespace {

// Only a leading "core:" is dropped: "core:event" with "listen" gives plugin:event|listen, while
// "global-shortcut" is kept whole.
TEST(CommandKey, DropsTheShellGroupPrefixOnly) {
  EXPECT_EQ(command_key("core:event", "listen"), "plugin:event|listen");
  EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(command_key("desktop", "info"), "plugin:desktop|info");
  EXPECT_EQ(command_key("global-shortcut", "register"), "plugin:global-shortcut|register");
}

// Three small plugins: enough to show how references resolve and how calls are checked.
std::vector<Manifest> fixture_manifests() {
  // Entries inside a set may leave out the plugin name, as "allow-listen" does here, and are then
  // looked up in the same manifest.
  Manifest event{"core:event",
                 PermissionSet{"default", {"allow-listen", "allow-emit"}},
                 {{"allow-listen", {"listen"}, {}}, {"allow-emit", {"emit"}, {}}},
                 {}};
  // Has no default set, which makes "tool:default" an unknown reference. "deny-b" allows nothing
  // and lists b as denied.
  Manifest tool{"tool",
                std::nullopt,
                {{"allow-a", {"a"}, {}}, {"allow-b", {"b"}, {}}, {"deny-b", {}, {"b"}}},
                {PermissionSet{"both", {"allow-b", "allow-a"}}}};
  // Has no permissions of its own: its default set points to the default set of another manifest,
  // so resolving has to follow sets across plugins.
  Manifest umbrella{"core", PermissionSet{"default", {"core:event:default"}}, {}, {}};
  return {event, tool, umbrella};
}

// Builds a capability for the app's own pages, with no remote origins; the flag set to true is
// what admits those pages.
Capability local(std::vector<std::string> windows, std::vector<std::string> permissions) {
  return Capability{"c", std::move(windows), {}, true, {}, std::move(permissions)};
}

std::vector<std::string> keys_of(const ResolvedAcl& acl) {
  std::vector<std::string> keys;
  for (const auto& [key, grants] : acl.allowed()) keys.push_back(key);
  return keys;
}

TEST(ResolvedAcl, ResolvesPermissionsSetsAndDefaultsSplitAtTheLastColon) {
  // "core:event:default" must split into "core:event" and "default". Splitting at the first colon
  // would look for "event:default" in the manifest "core".
  const struct {
    std::string reference;
    std::vector<std::string> keys;
  } cases[] = {
      {"core:event:allow-listen", {"plugin:event|listen"}},
      {"core:event:default", {"plugin:event|emit", "plugin:event|listen"}},
      {"tool:both", {"plugin:tool|a", "plugin:tool|b"}},
      {"core:default", {"plugin:event|emit", "plugin:event|listen"}},
  };
  for (const auto& c : cases) {
    ResolvedAcl acl;
    ASSERT_TRUE(acl.add_capability(local({"w"}, {c.reference}), fixture_manifests()))
        << c.reference;
    EXPECT_EQ(keys_of(acl), c.keys) << c.reference;
    EXPECT_TRUE(acl.denied().empty());
  }
}

TEST(ResolvedAcl, RefusesUnknownReferencesAndAddsNothing) {
  for (const std::string_view reference :
       {"nope:allow-a", "tool:allow-z", "tool:default", "tool", "tool:", ":allow-a"}) {
    ResolvedAcl acl;
    // The valid reference comes first, so a grant stored before the bad one was found would show
    // up in the check for an empty list.
    const auto added = acl.add_capability(local({"w"}, {"tool:allow-a", std::string(reference)}),
                                          fixture_manifests());
    ASSERT_FALSE(added) << reference;
    EXPECT_FALSE(added.error().empty());
    EXPECT_TRUE(acl.allowed().empty()) << reference;
  }
}

TEST(ResolvedAcl, OneGrantPerCapabilityInCapabilityOrder) {
  ResolvedAcl acl;
  // "tool:both" already contains allow-a, which is then named again. The command still gets one
  // grant from this capability, so together with the next one there are two.
  ASSERT_TRUE(
      acl.add_capability(local({"x", "y"}, {"tool:both", "tool:allow-a"}), fixture_manifests()));
  ASSERT_TRUE(acl.add_capability(local({"z"}, {"tool:allow-a"}), fixture_manifests()));
  const auto& grants = acl.allowed().at("plugin:tool|a");
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(grants[1].windows, (std::vector<std::string>{"z"}));
}

TEST(ResolvedAcl, MatchesExactLabelsAndOriginsByValue) {
  const Origin portal{"https", "portal.example", 443};
  ResolvedAcl acl;
  ASSERT_TRUE(acl.add_capability(local({"main"}, {"tool:allow-a"}), fixture_manifests()));
  // With the flag set to false this capability admits the portal origin and not the app's own
  // pages.
  ASSERT_TRUE(acl.add_capability(Capability{"r", {"main"}, {}, false, {portal}, {"tool:allow-b"}},
                                 fixture_manifests()));
  // Wrong origins differ from the right one in a single part, be it port, scheme or host, so a
  // comparison that skipped a part would let one through. A caller without an origin is refused
  // even where the window label fits.
  const struct {
    std::string key;
    Caller caller;
    bool allowed;
  } cases[] = {
      {"plugin:tool|a", {"main", app_origin()}, true},
      {"plugin:tool|a", {"Main", app_origin()}, false},
      {"plugin:tool|a", {"main ", app_origin()}, false},
      {"plugin:tool|a", {"main", std::nullopt}, false},
      {"plugin:tool|a", {"main", portal}, false},
      {"plugin:tool|a", {"main", Origin{"app", "localhost", 8080}}, false},
      {"plugin:tool|b", {"main", portal}, true},
      {"plugin:tool|b", {"main", app_origin()}, false},
      {"plugin:tool|b", {"main", Origin{"https", "portal.example", 8443}}, false},
      {"plugin:tool|b", {"main", Origin{"http", "portal.example", 443}}, false},
      {"plugin:tool|b", {"main", Origin{"https", "portal.example.evil", 443}}, false},
      {"plugin:tool|b", {"other", portal}, false},
      {"plugin:tool|c", {"main", app_origin()}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acl.is_allowed(c.key, c.caller), c.allowed) << c.key << " " << c.caller.window_label;
  }
}

TEST(ResolvedAcl, ADenyEntryWithdrawsTheGrant) {
  ResolvedAcl acl;
  // The set grants both a and b while the second reference denies b. The denial wins for b within
  // the same capability and leaves a usable.
  ASSERT_TRUE(acl.add_capability(local({"w"}, {"tool:both", "tool:deny-b"}), fixture_manifests()));
  EXPECT_EQ(acl.denied().size(), 1u);
  EXPECT_TRUE(acl.is_allowed("plugin:tool|a", {"w", app_origin()}));
  EXPECT_FALSE(acl.is_allowed("plugin:tool|b", {"w", app_origin()}));
}

}  // namespace
}  // namespace diver::shell
