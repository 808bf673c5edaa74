/*
 * Checks the exclusive lock with two descriptors in one process: a try against a held lock fails
 * at once, and a blocking wait outlasts a signal until the holder closes.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/posix_fd.h"
#include "tests/support/temp_dir.h"

namespace echoback {
namespace {

void Ignore(int) {}

TEST(FileLockTest, TryGivesWayAndBlockWaitsAcrossSignals) {
  testing::ScopedTempDir dir;
  // Two separate opens are needed: flock() locks belong to the open file, so a duplicated
  // descriptor would share the lock instead of competing for it.
  UniqueFd first = OpenFd(".", O_RDONLY | O_DIRECTORY);
  UniqueFd second = OpenFd(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(LockExclusive(first.get(), LockWait::kTry), 0);
  EXPECT_EQ(LockExclusive(second.get(), LockWait::kTry), EWOULDBLOCK);
  EXPECT_EQ(LockExclusive(-1, LockWait::kTry), EBADF);

  // A handler without SA_RESTART: the waiting flock() fails with EINTR,
  // which must not end the wait.
  struct sigaction action {};
  action.sa_handler = Ignore;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
  pthread_t waiter = pthread_self();
  // The signal comes after about 50 ms and the release after about 100 ms, so the wait is
  // interrupted while the lock is still held.
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(waiter, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first.Close();
  });
  EXPECT_EQ(LockExclusive(second.get(), LockWait::kBlock), 0);
  holder.join();
  sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
}  // namespace echoback
