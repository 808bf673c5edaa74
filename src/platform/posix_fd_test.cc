/*
 * Checks on real descriptors that ownership moves, that an owner closes what it held when it is
 * assigned to or destroyed, and that failures surface as error numbers.
 */
#include "platform/posix_fd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "tests/support/temp_dir.h"

namespace echoback {
namespace {

// F_GETFD only reads the flags, so it fails on a closed number and leaves an open one as it was.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(PosixFdTest, OwnsAndClosesItsDescriptor) {
  testing::ScopedTempDir dir;
  int number = -1;
  {
    UniqueFd fd = OpenFd("NEW", O_WRONLY | O_CREAT);
    ASSERT_TRUE(fd.valid());
    number = fd.get();
    EXPECT_EQ(fcntl(number, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    UniqueFd moved = std::move(fd);
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(moved.get(), number);
    UniqueFd other = OpenFd("NEW", O_RDONLY);
    // Noted before the assignment, after which other holds number instead.
    int other_number = other.get();
    other = std::move(moved);
    EXPECT_FALSE(IsOpen(other_number)) << "assigning closes what was held";
    EXPECT_TRUE(IsOpen(number));
  }
  EXPECT_FALSE(IsOpen(number)) << "the destructor closes";
}

TEST(PosixFdTest, CloseReportsAndOpenSetsErrno) {
  testing::ScopedTempDir dir;
  UniqueFd fd = OpenFd(".", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(fd.valid());
  close(fd.get());  // closed behind its back
  // Close() empties the object before close() reports, so the second call finds nothing and
  // returns 0.
  EXPECT_EQ(fd.Close(), EBADF);
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(fd.Close(), 0) << "closing nothing";
  UniqueFd missing = OpenFd("MISSING", O_RDONLY);
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace echoback
