// A host setup the adapter cannot work with: linmail.cfg unreadable or
// without what the adapter needs, or a connect script that would have the
// host import the replies again at every poll, or never. The run ends with
// exit status 2 and says why; nothing is claimed, answered or published.
#ifndef ECHOBACK_BPQ_SETUP_ERROR_H_
#define ECHOBACK_BPQ_SETUP_ERROR_H_

#include <stdexcept>
#include <string>

namespace echoback::bpq {

class SetupError : public std::runtime_error {
 public:
  // `passing`: the file may only be caught while the host rewrites it (empty,
  // cut short, without the groups that come later), so reading it again a
  // moment later may succeed.
  SetupError(const std::string& reason, bool passing)
      : std::runtime_error(reason), passing_(passing) {}
  bool passing() const { return passing_; }

 private:
  bool passing_;
};

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_SETUP_ERROR_H_
