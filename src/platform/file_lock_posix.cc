/*
 * Maps the wait mode to flock() flags and repeats interrupted calls, returning failures as error
 * numbers.
 */
#include <sys/file.h>

#include "platform/file_lock.h"
#include "platform/posix_fd.h"

namespace echoback {

int LockExclusive(int fd, LockWait wait) {
  int operation = wait == LockWait::kTry ? LOCK_EX | LOCK_NB : LOCK_EX;
  if (RetryOnEintr([&] { return flock(fd, operation); }) == 0) return 0;
  return errno;
}

}  // namespace echoback
