#include "platform/posix_fd.h"

#include <poll.h>
#include <unistd.h>

namespace echoback {

bool WaitFor(int fd, short events,
             std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() {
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
