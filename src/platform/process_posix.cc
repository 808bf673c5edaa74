#include <csignal>
#include <initializer_list>

#include "platform/process.h"
#include "platform/stop_signals.h"

namespace echoback {

namespace {

// Every signal a process can hold, less the faults it raises on itself:
// those cannot wait, and holding them hides a crash.
sigset_t StopSignals() {
  sigset_t signals;
  sigfillset(&signals);
  for (int fault :
       {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&signals, fault);
  }
  return signals;
}

}  // namespace

void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void HoldStopSignalsToExit() {
  sigset_t signals = StopSignals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
}

StopSignalsHeld::StopSignalsHeld() {
  sigset_t signals = StopSignals();
  sigprocmask(SIG_BLOCK, &signals, &previous_);
}

StopSignalsHeld::~StopSignalsHeld() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace echoback
