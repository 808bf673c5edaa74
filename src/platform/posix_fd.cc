#include "platform/posix_fd.h"

#include <unistd.h>

#include <algorithm>

namespace echoback {

int WriteWhole(int fd, std::string_view bytes, std::size_t& done) {
  while (done < bytes.size()) {
    ssize_t n = RetryOnEintr(
        [&] { return write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) return errno;
    // A write that stores nothing is a full medium.
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int WriteWhole(int fd, std::string_view bytes) {
  std::size_t done = 0;
  return WriteWhole(fd, bytes, done);
}

// The wait is rounded up to whole milliseconds, so that a poll that ends
// empty ends at or after the deadline.
int PollUntil(std::span<pollfd> entries,
              std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now()),
                         std::chrono::milliseconds(0));
    int ready =
        poll(entries.data(), entries.size(), static_cast<int>(left.count()));
    if (ready > 0 || (ready == 0 && left.count() == 0)) return ready;
    if (ready < 0 && errno != EINTR) return -1;
  }
}

bool WaitFor(int fd, short events,
             std::chrono::steady_clock::time_point deadline) {
  if (std::chrono::steady_clock::now() >= deadline) return false;
  pollfd entry{fd, events, 0};
  return PollUntil(std::span(&entry, 1), deadline) > 0;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, assigning an object to itself would close its own descriptor.
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() {
  // fd_ is emptied before the number is handed on. Close() relies on this: whatever close()
  // reports, no later Close() or destructor can close a number the system may have given out
  // again.
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close() reports an error, EINTR
  // included, so it is never retried, and an interrupted close counts as
  // done.
  if (close(Release()) == 0 || errno == EINTR) return 0;
  return errno;
}

UniqueFd OpenFd(const char* path, int flags, mode_t mode) {
  return UniqueFd(
      RetryOnEintr([&] { return open(path, flags | kOpenFlags, mode); }));
}

}  // namespace echoback
