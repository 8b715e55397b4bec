#include "context/app_config.h"

#include <gtest/gtest.h>

#include "context/app_context.h"

namespace diver::context {
namespace {

TEST(AppConfig, ContentSecurityPolicies) {
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.content_security_policy,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
            "img-src 'self' data:; media-src 'self' data:; font-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost; worker-src 'self' blob:; "
            "frame-src data:; object-src 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(config.dev_content_security_policy,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self' data:; "
            "font-src 'self'; connect-src 'self' ipc: http://ipc.localhost ws://localhost:1420; "
            "worker-src 'self' blob:; frame-src data:; object-src 'none'; base-uri 'none'; "
            "form-action 'none'");
}

TEST(AppConfig, IdentityFoldersAndUpdaterBlock) {
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.product_name, "Diver");
  EXPECT_EQ(config.version, "0.13.0");
  EXPECT_EQ(config.identifier, "ch.diver.desktop");
  EXPECT_EQ(config.identifier.size(), 16u);
  EXPECT_EQ(config.dev_server_url, "http://localhost:1420");
  EXPECT_EQ(config.page_folder, "../dist");
  EXPECT_EQ(
      config.installer_icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  ASSERT_EQ(config.plugins.size(), 1u);
  const auto& updater = config.plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(updater.at("windows"), (nlohmann::json{{"installMode", "passive"}}));
}

TEST(AppConfig, TheOneWindowEntryIsMain) {
  const AppConfig config = build_app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowEntry& w = config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Diver");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width || w.max_height || w.position);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.create);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_EQ(w.background_color, (Rgba{255, 255, 255, 255}));
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorated &&
              w.focused && w.focusable);
  EXPECT_FALSE(w.maximized || w.fullscreen || w.transparent || w.always_on_top ||
               w.always_on_bottom || w.visible_on_all_workspaces || w.content_protected ||
               w.skip_taskbar);
}

TEST(PackageInfo, DescribesThePackage) {
  const PackageInfo package = build_package_info();
  EXPECT_EQ(package.name, "Diver");
  EXPECT_EQ(package.version, (SemanticVersion{0, 13, 0, "", ""}));
  EXPECT_EQ(package.authors, "Diver");
  EXPECT_EQ(package.description,
            "Diver desktop client: the live portal in a native window plus a floating ball with "
            "quick actions");
  EXPECT_EQ(package.package_name, "zuvevu-suite-desktop");
}

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  const struct {
    std::string_view text;
    std::optional<SemanticVersion> expected;
  } cases[] = {
      {"0.13.0", SemanticVersion{0, 13, 0, "", ""}},
      {"10.0.7-beta.2+build.5", SemanticVersion{10, 0, 7, "beta.2", "build.5"}},
      {"1.2.3+sha.abc", SemanticVersion{1, 2, 3, "", "sha.abc"}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text), c.expected) << c.text;
}

TEST(PortalOrigin, IsTheBuildsHttpsOrigin) {
  EXPECT_EQ(portal_origin(), shell::parse_origin(portal_origin_text()));
  EXPECT_EQ(portal_origin().scheme, "https");
}

TEST(AppContext, CarriesConfigPackageAndTables) {
  const AppContext context = build_app_context(PageTable{});
  EXPECT_EQ(context.config.product_name, "Diver");
  EXPECT_EQ(context.package.package_name, "zuvevu-suite-desktop");
  EXPECT_EQ(context.permissions.capabilities.size(), 4u);
  EXPECT_EQ(context.permissions.resolved.allowed().size(), 93u);
}

}  // namespace
}  // namespace diver::context
