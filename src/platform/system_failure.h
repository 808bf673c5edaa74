// The one place where a system error becomes a run failure: the errno of a
// failed call, with what the call was doing and the file it concerned, gives
// the failure number of the error table. Used by the platform's file and
// directory operations only.
#ifndef ECHOBACK_PLATFORM_SYSTEM_FAILURE_H_
#define ECHOBACK_PLATFORM_SYSTEM_FAILURE_H_

#include <string>

namespace echoback {

// A missing file is 53 when it was to be opened or deleted, 76 when it was
// to be created (a directory on its path is missing).
enum class Operation { kOpenExisting, kCreate, kDelete, kTransfer };

[[noreturn]] void RaiseSystemFailure(int error, Operation operation,
                                     const std::string& path);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_SYSTEM_FAILURE_H_
