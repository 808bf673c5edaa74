// A wake-up from one thread to those that poll for it: an eventfd that,
// once signalled, stays readable until it is cleared. callbookd's service
// learns through one each that a service thread has failed and that a
// reload has finished.
#ifndef ECHOBACK_CALLBOOK_THREAD_EVENT_H_
#define ECHOBACK_CALLBOOK_THREAD_EVENT_H_

#include "platform/posix_fd.h"

namespace echoback::callbook {

class ThreadEvent {
 public:
  // Throws SystemError's exception when no eventfd can be had.
  ThreadEvent();

  // Readable from Signal() to the next Clear().
  int fd() const { return fd_.get(); }
  void Signal();
  void Clear();

 private:
  UniqueFd fd_;  // non-blocking
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_THREAD_EVENT_H_
