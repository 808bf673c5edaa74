/*
 * Gives callers an exception in place of an error number when a descriptor cannot be opened or
 * closed. Both wrappers pass the error and the path to one switch, which picks the failure number,
 * and the path with the system's words becomes the detail of the RunFailure thrown.
 */
#include "platform/system_failure.h"

#include "platform/system_error.h"
#include "text/run_failure.h"

namespace echoback {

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
  // Kept by every error number without a case below, EIO among them.
  int number = kDeviceIoError;
  switch (error) {
    case ENOENT:
      // The only case that looks at the operation; elsewhere the error number alone decides.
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
  throw RunFailure(number, SystemError(error, path).what());
}

}  // namespace echoback
