// callbookd's service, run by the thread that calls Serve: it starts the
// service threads (callbook/service_threads.h) and takes the signals while
// they serve. SIGHUP reloads the files on a further thread while the old
// callbook goes on answering; SIGTERM and SIGINT end the service, whatever
// the reload is doing.
#ifndef ECHOBACK_CALLBOOK_SERVICE_LOOP_H_
#define ECHOBACK_CALLBOOK_SERVICE_LOOP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "callbook/loader.h"

namespace echoback::callbook {

// Blocks SIGHUP, so that a SIGHUP during the first load waits for the
// service loop. Throws std::runtime_error when the mask cannot be set.
void HoldReloadSignal();
// Blocks SIGTERM, SIGINT and SIGHUP, so that the service loop takes them
// (a signal arriving before it starts waits for it). Call before starting
// any thread. Throws std::runtime_error when the mask cannot be set.
void BlockServiceSignals();

// Serves multiplex id `id` on the listening socket `listen_fd` from
// `loaded`, reloading from `paths` on SIGHUP; a failed reload is logged and
// the old callbook kept, and so is one that would leave less than half of
// its callsigns unless `allow_shrink`. Returns the number of the signal
// that ended it. Throws std::runtime_error when waiting for events or
// signal handling fails, or a service thread has failed.
int Serve(int listen_fd, std::uint8_t id, const std::vector<std::string>& paths,
          LoadResult loaded, bool allow_shrink);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_SERVICE_LOOP_H_
