#include <cerrno>
#include <thread>

#include "platform/file_lock.h"
#include "platform/held_directory.h"
#include "platform/overrides.h"
#include "platform/posix_fd.h"
#include "platform/run_lock.h"
#include "platform/system_failure.h"

namespace echoback {

namespace {

constexpr std::chrono::milliseconds kRetryPause{10};

int held_directory = -1;

}  // namespace

int HeldDirectory() { return held_directory; }

RunLock::~RunLock() { held_directory = -1; }

void RunLock::Open() {
  fd_ = OpenOrRaise(".", O_RDONLY | O_DIRECTORY, Operation::kOpenExisting);
  held_directory = fd_.get();
}

// Tried without blocking and again after a short pause, so that the wait is
// bounded without a timer signal.
void RunLock::Acquire() {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + TestOverrides().run_lock_wait.value_or(kRunLockWait);
  for (;;) {
    int error = LockExclusive(fd_.get(), LockWait::kTry);
    if (error == 0) return;
    if (error != EWOULDBLOCK || Clock::now() >= deadline) {
      RaiseSystemFailure(error, Operation::kOpenExisting, ".");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace echoback
