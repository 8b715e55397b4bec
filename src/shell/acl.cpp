// Resolution of capabilities into per-command grants, and the call-time check against them.
#include "shell/acl.h"

#include <fmt/format.h>

#include <algorithm>

namespace diver::shell {
namespace {

// command_key cuts this prefix off, so the manifest "core:event" yields keys that begin with
// "plugin:event|".
constexpr std::string_view kShellGroupPrefix = "core:";
constexpr std::string_view kDefaultSet = "default";

// Set entries nest only through a plugin's default pulling in other defaults; a deeper chain
// means the tables refer to themselves.
constexpr int kMaxSetDepth = 8;

// The pointer leads into the caller's vector and holds while that vector stays unchanged. Null
// means no manifest has that name; of two with the same name the first is taken.
const Manifest* find_manifest(const std::vector<Manifest>& manifests, std::string_view plugin) {
  const auto it = std::ranges::find(manifests, plugin, &Manifest::plugin);
  return it == manifests.end() ? nullptr : &*it;
}

// Both pointers borrow from the manifests given to add_capability and are used within that call
// alone. The manifest is kept beside the permission because a nested set can lead to another
// plugin, and the command key needs the plugin that owns the command.
struct Resolved {
  const Manifest* manifest;
  const Permission* permission;
};

// Expands one reference "<plugin>:<identifier>" into its permissions, in set order.
std::expected<void, std::string> expand(std::string_view reference,
                                        const std::vector<Manifest>& manifests, int depth,
                                        std::vector<Resolved>& out) {
  // The first reference has depth 0, so depths 0 to 8 are expanded and depth 9 fails. This is what
  // ends the recursion when two sets name each other.
  if (depth > kMaxSetDepth) {
    return std::unexpected(fmt::format("permission set {} nests too deeply", reference));
  }
  // The last colon splits the reference, because a plugin name may hold one itself:
  // "core:event:allow-listen" gives "core:event" and "allow-listen".
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == reference.size()) {
    return std::unexpected(fmt::format("malformed permission reference {}", reference));
  }
  const std::string_view plugin = reference.substr(0, colon);
  const std::string_view identifier = reference.substr(colon + 1);
  const Manifest* manifest = find_manifest(manifests, plugin);
  if (manifest == nullptr) {
    return std::unexpected(fmt::format("unknown plugin {} in permission {}", plugin, reference));
  }

  const PermissionSet* set = nullptr;
  // "default" is looked up in default_set alone; a permission or a listed set of that name is not
  // considered.
  if (identifier == kDefaultSet) {
    if (!manifest->default_set) {
      return std::unexpected(fmt::format("plugin {} has no default permission set", plugin));
    }
    set = &*manifest->default_set;
  } else {
    // Permissions are searched before sets, so a permission hides a set with the same identifier.
    const auto permission =
        std::ranges::find(manifest->permissions, identifier, &Permission::identifier);
    if (permission != manifest->permissions.end()) {
      out.push_back({manifest, &*permission});
      return {};
    }
    const auto found = std::ranges::find(manifest->sets, identifier, &PermissionSet::identifier);
    if (found == manifest->sets.end()) {
      return std::unexpected(
          fmt::format("unknown permission or set {} of plugin {}", identifier, plugin));
    }
    set = &*found;
  }

  for (const std::string& entry : set->permissions) {
    // An entry with a colon names another plugin's permission or set ("core:event:default");
    // a plain entry names one of this plugin's own.
    const std::string nested =
        entry.find(':') != std::string::npos ? entry : fmt::format("{}:{}", plugin, entry);
    // On failure `out` keeps what was added so far; add_capability then gives up without using it.
    if (auto result = expand(nested, manifests, depth + 1, out); !result) return result;
  }
  return {};
}

bool lists_label(const std::vector<std::string>& labels, std::string_view label) {
  return std::ranges::find(labels, label) != labels.end();
}

// A caller without a usable origin matches no context, local or remote, so no grant applies to it.
bool context_matches(const ExecutionContext& context, const std::optional<Origin>& origin) {
  if (!origin) return false;
  if (context.kind == ExecutionContext::Kind::Local) return *origin == app_origin();
  return context.remote && *origin == *context.remote;
}

// Window and context must match within one grant: a label from one grant and an origin from
// another do not add up.
bool any_grant_matches(const std::map<std::string, std::vector<Grant>, std::less<>>& table,
                       std::string_view key, const Caller& caller) {
  const auto it = table.find(key);
  if (it == table.end()) return false;
  return std::ranges::any_of(it->second, [&](const Grant& grant) {
    return lists_label(grant.windows, caller.window_label) &&
           context_matches(grant.context, caller.origin);
  });
}

}  // namespace

std::string command_key(std::string_view plugin, std::string_view command) {
  if (plugin.starts_with(kShellGroupPrefix)) plugin.remove_prefix(kShellGroupPrefix.size());
  return fmt::format("plugin:{}|{}", plugin, command);
}

// All references are expanded before either table is touched, so a capability that fails leaves
// the earlier grants as they were.
std::expected<void, std::string> ResolvedAcl::add_capability(
    const Capability& capability, const std::vector<Manifest>& manifests) {
  std::vector<Resolved> permissions;
  for (const std::string& reference : capability.permissions) {
    if (auto result = expand(reference, manifests, 0, permissions); !result) {
      return std::unexpected(
          fmt::format("capability {}: {}", capability.identifier, result.error()));
    }
  }

  std::vector<ExecutionContext> contexts;
  // A local capability gets the one local context, and its remote_origins are not read.
  if (capability.local) {
    contexts.push_back({ExecutionContext::Kind::Local, std::nullopt});
  } else {
    for (const Origin& origin : capability.remote_origins) {
      contexts.push_back({ExecutionContext::Kind::Remote, origin});
    }
  }

  // One grant per command and context for the whole capability, however many of its references
  // name the command.
  std::vector<std::string> allowed_keys;
  std::vector<std::string> denied_keys;
  const auto collect = [](std::vector<std::string>& keys, std::string key) {
    if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
  };
  for (const Resolved& resolved : permissions) {
    for (const std::string& command : resolved.permission->commands_allowed) {
      collect(allowed_keys, command_key(resolved.manifest->plugin, command));
    }
    // Denials get the same windows and contexts as the capability's allowed commands. As
    // is_allowed looks at both tables, a denial here also beats a grant that another capability
    // gave for the same window and origin.
    for (const std::string& command : resolved.permission->commands_denied) {
      collect(denied_keys, command_key(resolved.manifest->plugin, command));
    }
  }

  const auto append = [&](auto& table, const std::vector<std::string>& keys) {
    // Without a context there is nothing to grant, and going on would leave keys with empty lists
    // in the table. With two remote origins, three commands make six grants, two under each key.
    if (contexts.empty()) return;
    for (const std::string& key : keys) {
      auto& grants = table[key];
      for (const ExecutionContext& context : contexts) {
        grants.push_back(Grant{context, capability.windows, capability.webviews});
      }
    }
  };
  append(allowed_, allowed_keys);
  append(denied_, denied_keys);
  return {};
}

bool ResolvedAcl::is_allowed(std::string_view key, const Caller& caller) const {
  // Webview patterns are not consulted: every web view of this system sits in the window of the
  // same label, and no capability names webviews.
  return any_grant_matches(allowed_, key, caller) && !any_grant_matches(denied_, key, caller);
}

}  // namespace diver::shell
