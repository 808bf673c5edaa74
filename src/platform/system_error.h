// How callbookd and the host adapters report a failed system call: an
// exception whose message says what was being done and the system's reason.
// The error number is passed in, taken where the call failed, so that
// nothing in between can change it.
#ifndef ECHOBACK_PLATFORM_SYSTEM_ERROR_H_
#define ECHOBACK_PLATFORM_SYSTEM_ERROR_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace echoback {

// The system's words for the error number `error` ("Permission denied").
std::string ErrorText(int error);

// An exception whose message is `what`, ": " and ErrorText(error).
std::runtime_error SystemError(int error, std::string_view what);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_SYSTEM_ERROR_H_
