// A run failure: the one way an operation reports that it could not do its
// work. It carries the failure number shown on the console and in the error
// log; only the run driver catches it.
#ifndef ECHOBACK_TEXT_RUN_FAILURE_H_
#define ECHOBACK_TEXT_RUN_FAILURE_H_

#include <exception>
#include <string>
#include <utility>

namespace echoback {

// The failure numbers that the program's operations raise.
enum FailureNumber : int {
  kIllegalFunctionCall = 5,  // text past 32,767 bytes, bad count, bad cursor
  kOutOfMemory = 7,
  kBadFileNameOrNumber = 52,  // a channel that is not open
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

class RunFailure : public std::exception {
 public:
  explicit RunFailure(int number, std::string detail = "")
      : number_(number), detail_(std::move(detail)) {}
  int number() const { return number_; }
  // What failed, for diagnostics: the file name and the system's reason.
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return "run failure"; }

 private:
  int number_;
  std::string detail_;
};

}  // namespace echoback

#endif  // ECHOBACK_TEXT_RUN_FAILURE_H_
