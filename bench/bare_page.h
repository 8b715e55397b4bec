// The bare one-window page the start-up benches measure against: one script page of the app
// origin that calls the command `plugin:bench|ready` as soon as it loads, as the start page does,
// and the permission tables that let window `main` call it.
#pragma once

#include <cstdio>
#include <optional>

#include "context/permissions.h"
#include "shell/app.h"

namespace diver::bench {

inline void serve_bare_page(shell::Builder& builder) {
  builder.serve_assets([](std::string_view uri) {
    shell::AssetResponse response;
    if (uri.ends_with("/main.js")) {
      response.content_type = "text/javascript";
      response.body = "window.bridge.invoke('plugin:bench|ready', {});";
    } else {
      response.content_type = "text/html; charset=utf-8";
      response.headers.emplace_back("Content-Security-Policy", "default-src 'self'");
      response.body = "<!doctype html><script src=\"/main.js\"></script><p>start</p>";
    }
    return response;
  });
}

// The program's tables plus the bench plugin's `ready` for window `main`; none (after a line on
// standard error naming `bench`) when the capability does not resolve.
inline std::optional<shell::PermissionTables> bare_page_tables(const char* bench) {
  shell::PermissionTables tables = context::build_permission_tables();
  shell::Manifest manifest;
  manifest.plugin = "bench";
  manifest.permissions.push_back({"allow-ready", {"ready"}, {}});
  tables.manifests.push_back(manifest);
  shell::Capability capability;
  capability.identifier = "bench";
  capability.windows = {"main"};
  capability.permissions = {"bench:allow-ready"};
  if (auto added = tables.resolved.add_capability(capability, tables.manifests); !added) {
    std::fprintf(stderr, "%s: %s\n", bench, added.error().c_str());
    return std::nullopt;
  }
  return tables;
}

}  // namespace diver::bench
