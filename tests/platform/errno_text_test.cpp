/*
 * Checks the message for an error number, alone or after a step and path.
 */
#include "platform/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace diver::platform {
namespace {

TEST(ErrnoText, GivesTheSystemsMessageBareOrAfterTheStepAndPath) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(errno_text("cannot open", "/tmp/a b", EACCES),
            "cannot open /tmp/a b: Permission denied");
  // This overload reads errno, so nothing may come between the two lines.
  errno = ENOSPC;
  EXPECT_EQ(errno_text("cannot write", "/x"), "cannot write /x: No space left on device");
}

}  // namespace
}  // namespace diver::platform
