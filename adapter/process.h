// What the adapter asks of its process beyond platform/process.h: short
// pauses, whether another process still runs, and the local time for names
// and records.
#ifndef ECHOBACK_ADAPTER_PROCESS_H_
#define ECHOBACK_ADAPTER_PROCESS_H_

#include <chrono>
#include <optional>
#include <string>

namespace echoback::adapter {

void Pause(std::chrono::milliseconds length);

long OwnProcessId();

// The user the process acts as (its effective user id).
unsigned long OwnUserId();

// False only when no process of that id exists.
bool ProcessExists(long id);

// What /proc tells of a process: whether it still runs (a zombie has
// ended) and when it started, in clock ticks after boot. Nothing when it
// cannot be told (no such process, no /proc).
struct ProcessState {
  bool running;
  unsigned long long start;
};
std::optional<ProcessState> StateOfProcess(long id);

// The kernel's id of this boot, "0" when it cannot be read.
std::string BootId();

// The local time as "YYYYMMDD-HHMMSS" (for file names) or
// "YYYY-MM-DD HH:MM:SS" (for records).
std::string LocalStamp();
std::string LocalTimeText();

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_PROCESS_H_
