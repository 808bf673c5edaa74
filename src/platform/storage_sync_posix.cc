#include <unistd.h>

#include "platform/posix_fd.h"
#include "platform/storage_sync.h"

namespace echoback {

int SyncOpen(int fd) {
  if (RetryOnEintr([&] { return fsync(fd); }) == 0) return 0;
  return errno == EINVAL || errno == EROFS ? 0 : errno;
}

int SyncFolder(const std::string& path) {
  // A FIFO put at the name must not keep the open waiting, nor a terminal
  // become the process's own.
  UniqueFd fd = OpenFd(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.valid()) return errno;
  if (int error = SyncOpen(fd.get())) return error;
  return fd.Close();
}

}  // namespace echoback
