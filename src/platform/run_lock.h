// The run lock: one run at a time in a directory. A run holds an exclusive
// lock on its current directory from before it first looks for its input
// to its end, so that runs sharing a directory never answer a message twice
// nor remove the shared run report under each other. A second run waits for
// the first, for a bounded time. The lock is taken on the descriptor the
// file layer holds the run's directory open with, and goes with the RunLock.
#ifndef ECHOBACK_PLATFORM_RUN_LOCK_H_
#define ECHOBACK_PLATFORM_RUN_LOCK_H_

#include <chrono>

namespace echoback {

// How long a run waits for the lock before it gives up.
inline constexpr std::chrono::milliseconds kRunLockWait{30000};

// Its life spans the run directory's descriptor, open and then locked.
class RunLock {
 public:
  RunLock() = default;
  // Lets the directory go, and with it the lock.
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Opens the current directory; raises the error table's number when it
  // cannot be opened (kTooManyFiles when no descriptor is free).
  void Open();
  // Waits for the lock at most kRunLockWait (a test may set a shorter
  // bound); raises kPermissionDenied when another run held it all that time.
  void Acquire();
};

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_RUN_LOCK_H_
