// Where echoback turns a failed system call into the run failure of its
// error table: the error number and what the call was doing give the
// failure's number, the path its detail. Only echoback links it; the other
// programs report through SystemError (platform/system_error.h).
#ifndef ECHOBACK_PLATFORM_SYSTEM_FAILURE_H_
#define ECHOBACK_PLATFORM_SYSTEM_FAILURE_H_

#include <string>

#include "platform/posix_fd.h"

namespace echoback {

// A missing file is kFileNotFound when it was to be opened or deleted,
// kPathNotFound when it was to be created (a directory on its path is
// missing).
enum class Operation { kOpenExisting, kCreate, kDelete, kTransfer };

// The failure number of the error table for the error number of a failed
// call, with what the call was doing; the detail names `path`.
[[noreturn]] void RaiseSystemFailure(int error, Operation operation,
                                     const std::string& path);

// OpenFd that raises the failure of a refused open.
UniqueFd OpenOrRaise(const std::string& path, int flags, Operation operation);

// Closes `fd`, raising the failure of a close that reports an error: for a
// descriptor whose bytes must be known to have reached the file.
void CloseOrRaise(UniqueFd& fd, const std::string& path);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_SYSTEM_FAILURE_H_
