// The test home of this binary (HOME and XDG folders in a fresh folder) and work folders in it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace diver::testing {

const std::filesystem::path& preview_home();

class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "ok" for a success, else the error text.
template <class T>
std::string outcome_of(const std::expected<T, std::string>& result) {
  return result ? std::string("ok") : result.error();
}

}  // namespace diver::testing
