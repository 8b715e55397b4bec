// The project's log written into a fresh folder for the length of a test, and read back.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace diver::testing {

class LogFolder {
 public:
  LogFolder();
  ~LogFolder();
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  // Everything logged so far.
  std::string text() const;

 private:
  TempDir dir_;
};

}  // namespace diver::testing
