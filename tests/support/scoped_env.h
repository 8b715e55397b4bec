// One environment variable set (or unset) for a scope, its old value put back at the end.
#pragma once

#include <optional>
#include <string>

namespace diver::testing {

class ScopedEnv {
 public:
  // `value` nullptr: unset.
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace diver::testing
