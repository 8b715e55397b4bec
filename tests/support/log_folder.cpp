/*
 * Installs the file logger on a temporary folder and uninstalls it before that folder goes, since
 * dir_ is destroyed after the destructor's body.
 */
#include "support/log_folder.h"

#include <gtest/gtest.h>

#include "logging/log.h"

namespace diver::testing {

LogFolder::LogFolder() {
  log::FileLoggerOptions options;
  options.folder = dir_.path();
  EXPECT_TRUE(log::install_file_logger(std::move(options)));
}

LogFolder::~LogFolder() { log::uninstall_logger(); }

std::string LogFolder::text() const { return read_file(dir_ / "desktop.log"); }

}  // namespace diver::testing
