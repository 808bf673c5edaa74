// A failure of the adapter: one sentence for the operator that names what
// went wrong (a path and the system's reason, or what is wrong with the
// request). The adapter's run catches it in one place and holds the request
// with that sentence as the reason.
#ifndef ECHOBACK_FBB_FAILURE_H_
#define ECHOBACK_FBB_FAILURE_H_

#include <cstdio>
#include <stdexcept>
#include <string>

namespace echoback::fbb {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& reason) : std::runtime_error(reason) {}
};

// Tells the operator, on standard error, of a failure the run goes past.
inline void Say(const std::string& line) {
  std::fprintf(stderr, "echoback-fbb: %s\n", line.c_str());
}

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_FAILURE_H_
