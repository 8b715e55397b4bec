// The test binary's home: HOME and the XDG folders inside one fresh folder, set during static
// initialisation (before any test, GLib or another library reads them), so the path rules, the
// user's folders and GIO's trash see the test's own home, on the same file system as the
// fixtures made in it. It holds .config (with a user-dirs.dirs naming Documents, Desktop and
// the home itself as downloads), .local/share, .local/state, Documents and .ssh. Linked into a
// binary only when the binary uses it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace diver::testing {

const std::filesystem::path& test_home();

// A fresh folder below `parent` (the test home when none), removed at the end.
class WorkDir {
 public:
  explicit WorkDir(const std::filesystem::path& parent = {});
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  std::string text(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// "ok" for a success, else the error text: lets one comparison cover both outcomes.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string("ok") : result.error();
}

}  // namespace diver::testing
