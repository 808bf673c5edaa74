#include <cerrno>
#include <thread>

#include "platform/file_lock.h"
#include "platform/overrides.h"
#include "platform/run_directory.h"
#include "platform/run_lock.h"
#include "platform/system_failure.h"

namespace echoback {

namespace {

constexpr std::chrono::milliseconds kRetryPause{10};

}  // namespace

RunLock::~RunLock() { TheRunDirectory().Close(); }

void RunLock::Open() { TheRunDirectory().Open(); }

// Tried without blocking and again after a short pause, so that the wait is
// bounded without a timer signal.
void RunLock::Acquire() {
  using Clock = std::chrono::steady_clock;
  const int fd = TheRunDirectory().descriptor();
  const auto deadline =
      Clock::now() + TestOverrides().run_lock_wait.value_or(kRunLockWait);
  for (;;) {
    int error = LockExclusive(fd, LockWait::kTry);
    if (error == 0) return;
    if (error != EWOULDBLOCK || Clock::now() >= deadline) {
      RaiseSystemFailure(error, Operation::kOpenExisting, ".");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace echoback
