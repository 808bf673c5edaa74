// What the adapter asks of its process: the stop signals held off for the
// whole run, writes past a file-size limit failing instead of killing it,
// short pauses, and the local time for names and records.
#ifndef ECHOBACK_FBB_PROCESS_H_
#define ECHOBACK_FBB_PROCESS_H_

#include <chrono>
#include <string>

namespace echoback::fbb {

// Blocks SIGTERM, SIGINT and SIGHUP for the rest of the process. A run is
// short and bounded, so a stop asked for meanwhile waits until the request
// is answered or held and the lock is gone; the run then exits, and the
// signal, still pending, dies with it.
void HoldStopSignals();

// A write past RLIMIT_FSIZE fails with EFBIG rather than ending the process
// with SIGXFSZ, so that a failed append is cut back and the lock removed.
void IgnoreFileSizeSignal();

void Pause(std::chrono::milliseconds length);

long OwnProcessId();

// False only when no process of that id exists.
bool ProcessExists(long id);

// The local time as "YYYYMMDD-HHMMSS" (for file names) or
// "YYYY-MM-DD HH:MM:SS" (for records).
std::string LocalStamp();
std::string LocalTimeText();

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_PROCESS_H_
