// A failure of the adapter: one sentence for the operator that names what
// went wrong (a path and the system's reason, or what is wrong with the
// request). The adapter's run catches it in one place and holds the request
// with that sentence as the reason.
#ifndef ECHOBACK_ADAPTER_FAILURE_H_
#define ECHOBACK_ADAPTER_FAILURE_H_

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "adapter/adapter_name.h"
#include "platform/system_error.h"

namespace echoback::adapter {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& reason) : std::runtime_error(reason) {}
  // The system's error number `error` met while doing `what` to `path`:
  // "WHAT PATH: REASON". Both are views, so that nothing between the failed
  // call and this one can change errno.
  Failure(int error, std::string_view what, std::string_view path)
      : std::runtime_error(
            SystemError(error, std::string(what) + " " + std::string(path))) {}
};

// Tells the operator, on standard error, of a failure the run goes past.
inline void Say(const std::string& line) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(AdapterName().size()),
               AdapterName().data(), line.c_str());
}

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_FAILURE_H_
