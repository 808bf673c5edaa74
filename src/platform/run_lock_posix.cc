#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/overrides.h"
#include "platform/posix_fd.h"
#include "platform/run_lock.h"

namespace echoback {

namespace {

constexpr std::chrono::milliseconds kRetryPause{10};

}  // namespace

RunLock::~RunLock() {
  // Closing the descriptor releases the lock; there is nothing to check.
  if (fd_ >= 0) close(fd_);
}

void RunLock::Open() {
  do {
    fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) RaiseSystemFailure(errno, Operation::kOpenExisting, ".");
}

// Tried without blocking and again after a short pause, so that the wait is
// bounded without a timer signal.
void RunLock::Acquire() {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + TestOverrides().run_lock_wait.value_or(kRunLockWait);
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || Clock::now() >= deadline) {
      RaiseSystemFailure(error, Operation::kOpenExisting, ".");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace echoback
