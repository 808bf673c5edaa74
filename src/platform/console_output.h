// Standard output as the console writes it. Bytes are collected and handed
// over after each console operation; the whole run may wait at most 100 ms
// in all for standard output to take them (a pipe nobody drains, a terminal
// stopped with Ctrl-S), and once a write fails or that budget is spent the
// output is gone for the rest of the run. Internal to src/platform/.
#ifndef ECHOBACK_PLATFORM_CONSOLE_OUTPUT_H_
#define ECHOBACK_PLATFORM_CONSOLE_OUTPUT_H_

#include <chrono>
#include <string>

#include "platform/posix_fd.h"

namespace echoback {

// Whether standard output is a file or the null device, which never keep a
// write waiting and are written as they are; neither is a terminal.
bool StandardOutputNeverWaits();

// `fd_` is standard output or `own_fd_`; `pending_` holds the bytes not yet
// handed over; once `gone_`, nothing is written until the next Open.
class ConsoleOutput {
 public:
  // The bytes to go out at the next Flush.
  std::string* pending() { return &pending_; }
  // The descriptor written.
  int fd() const { return fd_; }

  // Starts writing standard output with a full budget, on an output that is
  // closed (as it starts). One that never waits
  // is written as it is. A pipe or a terminal is opened anew without
  // blocking: the descriptor is the run's own, so the host's shares no
  // changed mode. Where that cannot be done (a socket, a terminal of another
  // user) standard output is written in small pieces, each once it has room.
  void Open(bool never_waits);
  // Hands the pending bytes over; false when the output is gone, then or
  // before. A write that fails for any reason but EINTR, or an output that
  // has kept the run waiting for its whole budget, makes it gone.
  bool Flush();
  // Closes the descriptor of its own; the output is gone.
  void Close();

 private:
  bool WaitForRoom();

  int fd_ = 1;
  UniqueFd own_fd_;
  // A write never waits (it may return EAGAIN instead).
  bool nonblocking_ = false;
  bool gone_ = true;
  std::chrono::milliseconds wait_left_{0};
  std::string pending_;
};

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_CONSOLE_OUTPUT_H_
