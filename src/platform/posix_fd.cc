/*
 * Waits on, opens and closes descriptors, and turns system error numbers into RunFailure. OpenFd
 * reports failure through an invalid UniqueFd and errno, which OpenOrRaise reads at once;
 * CloseOrRaise uses the number that Close() returns. Both raise through RaiseSystemFailure.
 */
#include "platform/posix_fd.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "text/run_failure.h"

namespace echoback {

bool WaitFor(int fd, short events,
             std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out again on each pass, so signals do not lengthen the wait. Rounding up turns a
    // remaining 0.3 ms into 1 ms; rounded down it would be 0 and end the wait early.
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

UniqueFd OpenFd(const char* path, int flags) {
  return UniqueFd(
      RetryOnEintr([&] { return open(path, flags | kOpenFlags, 0666); }));
}

UniqueFd OpenOrRaise(const std::string& path, int flags, Operation operation) {
  UniqueFd fd = OpenFd(path.c_str(), flags);
  if (!fd.valid()) RaiseSystemFailure(errno, operation, path);
  return fd;
}

void CloseOrRaise(UniqueFd& fd, const std::string& path) {
  if (int error = fd.Close()) {
    RaiseSystemFailure(error, Operation::kTransfer, path);
  }
}

void RaiseSystemFailure(int error, Operation operation,
                        const std::string& path) {
  // Stays in force for each error without a case below, EIO for one.
  int number = kDeviceIoError;
  switch (error) {
    case ENOENT:
      number = operation == Operation::kCreate ? kPathNotFound : kFileNotFound;
      break;
    case ENOTDIR:
    case ELOOP:
      number = kPathNotFound;
      break;
    case EMFILE:
    case ENFILE:
      number = kTooManyFiles;
      break;
    case EACCES:
    case EPERM:
    case EISDIR:
      number = kPathFileAccessError;
      break;
    // A lock held by another run (EWOULDBLOCK) is a sharing violation too.
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      number = kPermissionDenied;
      break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      number = kDiskFull;
      break;
    case ENAMETOOLONG:
      number = kBadFileName;
      break;
    case ENXIO:
    case ENODEV:
      number = kDeviceUnavailable;
      break;
  }
  throw RunFailure(number, path + ": " + std::strerror(error));
}

}  // namespace echoback
