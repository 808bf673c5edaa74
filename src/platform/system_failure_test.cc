/*
 * Feeds error numbers straight to RaiseSystemFailure, with no failing system call needed, and
 * checks the number and detail of the failure caught.
 */
#include "platform/system_failure.h"

#include <gtest/gtest.h>

#include "text/run_failure.h"

namespace echoback {
namespace {

TEST(SystemFailureTest, SystemErrorsBecomeFailuresOfTheErrorTable) {
  const struct {
    int error;
    Operation operation;
    // ENOENT stands twice because its number depends on the operation; EIO has no case in the
    // switch and shows the default.
    int number;
  } cases[] = {
      {ENOENT, Operation::kOpenExisting, kFileNotFound},
      {ENOENT, Operation::kCreate, kPathNotFound},
      {ENOTDIR, Operation::kOpenExisting, kPathNotFound},
      {EMFILE, Operation::kOpenExisting, kTooManyFiles},
      {EACCES, Operation::kCreate, kPathFileAccessError},
      {EWOULDBLOCK, Operation::kOpenExisting, kPermissionDenied},
      {EDQUOT, Operation::kTransfer, kDiskFull},
      {ENAMETOOLONG, Operation::kOpenExisting, kBadFileName},
      {ENXIO, Operation::kOpenExisting, kDeviceUnavailable},
      {EIO, Operation::kTransfer, kDeviceIoError},
  };
  for (const auto& c : cases) {
    try {
      RaiseSystemFailure(c.error, c.operation, "PATH");
    } catch (const RunFailure& failure) {
      EXPECT_EQ(failure.number(), c.number) << c.error;
      // Searching backwards from position 0 can match only at the start, so just the prefix is
      // checked.
      EXPECT_EQ(failure.detail().rfind("PATH: ", 0), 0u) << failure.detail();
    }
  }
}

}  // namespace
}  // namespace echoback
