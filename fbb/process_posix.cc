/*
 * Wraps the POSIX signal, sleep, process and clock calls; both time texts come from Format and
 * differ only in pattern.
 */
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fbb/process.h"

namespace echoback::fbb {

void HoldStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
}

void Pause(std::chrono::milliseconds length) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
  // 2500 ms become 2 s and 500000000 ns, as nanosleep refuses a nanosecond part of a whole second.
  timespec left{static_cast<time_t>(seconds.count()),
                static_cast<long>((length - seconds).count() * 1000000)};
  // An interrupted nanosleep stores the time remaining in left, so the next call sleeps only the
  // rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

long OwnProcessId() { return getpid(); }

bool ProcessExists(long id) {
  // Signal 0 delivers nothing and only tests; EPERM still means the process exists.
  return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

namespace {

std::string Format(const char* pattern) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, pattern, &local);
  return text;
}

}  // namespace

std::string LocalStamp() { return Format("%Y%m%d-%H%M%S"); }
std::string LocalTimeText() { return Format("%Y-%m-%d %H:%M:%S"); }

}  // namespace echoback::fbb
