// Permission tables of the command channel: manifests, capabilities and the resolved grant table.
//
// A capability gives permissions (or sets of them) to window labels, for the app's own pages
// (local) or for remote origins. Resolving turns the capabilities into one grant list per
// command key "plugin:<plugin>|<command>"; the shell checks each call against that list before
// any plugin code runs.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/origin.h"

namespace diver::shell {

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;

  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;
  // Identifiers within the same plugin, or full references "<plugin>:<identifier>" to another
  // plugin's permission or set (the umbrella "core" default pulls in the groups' defaults).
  std::vector<std::string> permissions;

  bool operator==(const PermissionSet&) const = default;
};

struct Manifest {
  std::string plugin;  // "desktop", "files", … or a shell group such as "core:event"
  std::optional<PermissionSet> default_set;  // identifier "default"
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

// Where a grant applies: the app's own pages, or pages of one remote origin.
struct ExecutionContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<Origin> remote;  // set for Remote

  bool operator==(const ExecutionContext&) const = default;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // exact labels
  std::vector<std::string> webviews;  // exact labels; empty for every capability here
  bool local = true;                  // false: the remote origins below
  std::vector<Origin> remote_origins;
  // References "<plugin>:<identifier>", e.g. "desktop:ball", "core:event:allow-listen",
  // "files:default".
  std::vector<std::string> permissions;
};

struct Grant {
  ExecutionContext context;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;

  bool operator==(const Grant&) const = default;
};

// Who is calling: the window's label and the calling page's origin as the shell knows it.
struct Caller {
  std::string window_label;
  std::optional<Origin> origin;  // none when the page has no usable origin
};

// "plugin:<name>|<command>", with the "core:" prefix of shell groups dropped.
std::string command_key(std::string_view plugin, std::string_view command);

class ResolvedAcl {
 public:
  // Resolves `capability` against `manifests` and appends its grants. Fails with a text naming
  // an unknown plugin, permission or set.
  [[nodiscard]] std::expected<void, std::string> add_capability(
      const Capability& capability, const std::vector<Manifest>& manifests);

  // Whether some grant of `key` matches the caller's window and origin; local grants match only
  // pages on the app origin, remote grants only pages whose origin equals theirs.
  bool is_allowed(std::string_view key, const Caller& caller) const;

  const std::map<std::string, std::vector<Grant>, std::less<>>& allowed() const { return allowed_; }
  const std::map<std::string, std::vector<Grant>, std::less<>>& denied() const { return denied_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  std::map<std::string, std::vector<Grant>, std::less<>> denied_;
};

struct PermissionTables {
  std::vector<Manifest> manifests;
  std::vector<Capability> capabilities;
  ResolvedAcl resolved;
};

}  // namespace diver::shell
