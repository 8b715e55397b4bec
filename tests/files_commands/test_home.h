// Every test of this binary runs with HOME and the XDG folders inside one fresh folder, set
// before any test or library reads them: the rules and GIO's trash then see the test's home,
// on the same file system as the fixtures made in it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace diver::testing {

const std::filesystem::path& test_home();

// A fresh folder inside the test home, removed at the end.
class HomeDir {
 public:
  HomeDir();
  ~HomeDir();
  HomeDir(const HomeDir&) = delete;
  HomeDir& operator=(const HomeDir&) = delete;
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
