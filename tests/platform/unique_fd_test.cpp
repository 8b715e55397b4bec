/*
 * Checks that UniqueFd closes its descriptor once, at the end of the last owner, and what move,
 * release, take and reset do to ownership, using real pipes.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace diver::platform {
namespace {

// True only says that the number is in use. The kernel hands out freed numbers again, so ask
// before anything else is opened.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Has no destructor: each test closes both ends itself or through an owner.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  int ends[2] = {-1, -1};
};

TEST(UniqueFd, ClosesOnceWhereverOwnershipEnds) {
  Pipe pipe;
  {
    UniqueFd owner(pipe.ends[0]);
    UniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner.valid());
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), pipe.ends[0]);
    EXPECT_TRUE(is_open(pipe.ends[0]));
  }
  EXPECT_FALSE(is_open(pipe.ends[0]));

  UniqueFd second(pipe.ends[1]);
  const int kept = second.release();
  EXPECT_FALSE(second.valid());
  EXPECT_TRUE(is_open(kept)) << "a released descriptor stays open";
  UniqueFd taker;
  taker.take(kept);
  EXPECT_EQ(taker.reset(), 0);
  EXPECT_FALSE(is_open(kept));
}

TEST(UniqueFd, TakingOrAssigningClosesTheOneHeldBefore) {
  Pipe pipe;
  UniqueFd owner(pipe.ends[0]);
  owner.take(pipe.ends[1]);
  EXPECT_FALSE(is_open(pipe.ends[0]));
  // This pipe may get the number just freed, so ends[0] was checked before it is opened.
  Pipe other;
  owner = UniqueFd(other.ends[0]);
  EXPECT_FALSE(is_open(pipe.ends[1]));
  EXPECT_TRUE(is_open(other.ends[0]));
  ::close(other.ends[1]);
}

TEST(UniqueFd, ResetReportsTheCloseError) {
  Pipe pipe;
  ::close(pipe.ends[0]);
  ::close(pipe.ends[1]);
  UniqueFd stale(pipe.ends[0]);
  // The number is given up even when close fails, so the second reset has nothing to do.
  EXPECT_EQ(stale.reset(), EBADF);
  EXPECT_EQ(stale.reset(), 0) << "nothing left to close";
}

}  // namespace
}  // namespace diver::platform
