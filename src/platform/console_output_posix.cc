#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/console_output.h"

namespace echoback {

namespace {

// How long the whole run may wait for standard output to take its bytes: a
// pipe nobody drains or a terminal stopped with Ctrl-S never holds it longer.
constexpr std::chrono::milliseconds kOutputWaitBudget{100};
// Writes through a descriptor that may block go in pieces no larger than a
// pipe takes at once when it has room at all.
constexpr std::size_t kBlockingPiece = 512;

}  // namespace

bool StandardOutputNeverWaits() {
  struct stat st {};
  return fstat(STDOUT_FILENO, &st) == 0 &&
         (S_ISREG(st.st_mode) ||
          (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)));
}

void ConsoleOutput::Open(bool never_waits) {
  gone_ = false;
  wait_left_ = kOutputWaitBudget;
  if (never_waits) {
    nonblocking_ = true;
    return;
  }
  UniqueFd fd = OpenFd("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.valid()) return;
  fd_ = fd.get();
  own_fd_ = std::move(fd);
  nonblocking_ = true;
}

bool ConsoleOutput::Flush() {
  std::size_t done = 0;
  while (!gone_ && done < pending_.size()) {
    std::size_t piece = pending_.size() - done;
    if (!nonblocking_) {
      if (!WaitForRoom()) {
        gone_ = true;
        break;
      }
      piece = std::min(piece, kBlockingPiece);
    }
    ssize_t n =
        RetryOnEintr([&] { return write(fd_, pending_.data() + done, piece); });
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN && nonblocking_ && WaitForRoom()) {
      continue;
    } else {
      gone_ = true;
    }
  }
  pending_.clear();
  return !gone_;
}

void ConsoleOutput::Close() {
  own_fd_.Close();  // the console never fails the run
  fd_ = STDOUT_FILENO;
  nonblocking_ = false;
  gone_ = true;
  pending_.clear();
}

// Waits until the output takes bytes again, out of what is left of the
// run's budget; false once that is spent.
bool ConsoleOutput::WaitForRoom() {
  using Clock = std::chrono::steady_clock;
  const auto before = Clock::now();
  const bool room = WaitFor(fd_, POLLOUT, before + wait_left_);
  const auto waited =
      std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - before);
  wait_left_ = room ? wait_left_ - std::min(waited, wait_left_)
                    : std::chrono::milliseconds(0);
  return room;
}

}  // namespace echoback
