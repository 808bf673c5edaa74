/*
 * Signals through an eventfd's counter: Signal adds one and Clear reads it back to zero, so
 * several signals before a Clear make one wake-up.
 */
#include "callbook/thread_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/system_error.h"

namespace echoback::callbook {

ThreadEvent::ThreadEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) throw SystemError(errno, "eventfd");
}

// A full counter (EAGAIN) is readable already.
void ThreadEvent::Signal() {
  std::uint64_t one = 1;
  RetryOnEintr([&] { return write(fd_.get(), &one, sizeof one); });
}

void ThreadEvent::Clear() {
  std::uint64_t count;
  // With nothing signalled the read fails with EAGAIN instead of blocking.
  RetryOnEintr([&] { return read(fd_.get(), &count, sizeof count); });
}

}  // namespace echoback::callbook
