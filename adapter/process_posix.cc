/*
 * Answers the adapter's questions about processes, the boot and the time through POSIX calls and
 * /proc. What /proc cannot tell comes back as nothing or "0" and not as a Failure, so callers must
 * handle those values.
 */
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/process.h"
#include "platform/posix_fd.h"

namespace echoback::adapter {

void Pause(std::chrono::milliseconds length) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
  // nanosleep wants less than a full second in the second part: 1500 ms becomes 1 s and 500000000
  // ns.
  timespec left{static_cast<time_t>(seconds.count()),
                static_cast<long>((length - seconds).count() * 1000000)};
  // An interrupted nanosleep writes the time still to go into `left`, so the retry sleeps only the
  // rest.
  RetryOnEintr([&] { return nanosleep(&left, &left); });
}

long OwnProcessId() { return getpid(); }

unsigned long OwnUserId() { return geteuid(); }

bool ProcessExists(long id) {
  // Signal 0 delivers nothing and only checks. EPERM still means the process exists. The id must
  // be positive, as kill takes 0 and negative numbers for groups.
  return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

// Fields 3 and 22 of /proc/PID/stat; the name in field 2 may hold blanks
// and parentheses, so the count starts behind its last ')'.
std::optional<ProcessState> StateOfProcess(long id) {
  std::optional<std::string> stat;
  try {
    stat = ReadFileIfPresent("/proc/" + std::to_string(id) + "/stat");
  } catch (const Failure&) {
    return std::nullopt;
  }
  if (!stat) return std::nullopt;
  std::size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(name_end + 1);
  bool running = !rest.starts_with(" Z") && !rest.starts_with(" X");
  // `rest` starts at the blank before field 3, hence the search from 1. Each of the 19 passes
  // drops one field, ending at the blank before field 22.
  for (int field = 3; field < 22; ++field) {
    std::size_t blank = rest.find(' ', 1);
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank);
  }
  rest.remove_prefix(rest.find_first_not_of(' '));
  unsigned long long start = 0;
  auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), start);
  if (error != std::errc()) return std::nullopt;
  return ProcessState{running, start};
}

namespace {

std::string ReadBootId() {
  try {
    std::string id = ReadWholeFile("/proc/sys/kernel/random/boot_id");
    // The line feed must go: IsBootId accepts none when an owner's text is read back.
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
      id.pop_back();
    }
    return id.empty() ? "0" : id;
  } catch (const Failure&) {
    return "0";
  }
}

}  // namespace

// The boot cannot change while the process runs: read once.
std::string BootId() {
  static const std::string id = ReadBootId();
  return id;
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

// Fixed-width parts from year to second make names sort by time as plain text.
std::string LocalStamp() { return Format("%Y%m%d-%H%M%S"); }
std::string LocalTimeText() { return Format("%Y-%m-%d %H:%M:%S"); }

}  // namespace echoback::adapter
