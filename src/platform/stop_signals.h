// The signals that end a process from outside: every signal but SIGKILL,
// SIGSTOP and the faults a program raises on itself. They wait while a block
// is written and from the deletion of the input to the end of the process, so
// that neither a block nor the exit status is cut short. Internal to
// src/platform/; no seam header includes it.
#ifndef ECHOBACK_PLATFORM_STOP_SIGNALS_H_
#define ECHOBACK_PLATFORM_STOP_SIGNALS_H_

#include <signal.h>

namespace echoback {

// Holds the stop signals for its lifetime; one that arrived meanwhile acts
// when it goes.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_STOP_SIGNALS_H_
