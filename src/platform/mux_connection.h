// The caller's end of a connection to a resident: reaching its socket and
// checking whom it reaches, then sending requests and looking for what
// waits. Each never waits past its deadline and never raises a run failure.
// Internal to src/platform/; the session rules are in platform/mux_wire.h.
#ifndef ECHOBACK_PLATFORM_MUX_CONNECTION_H_
#define ECHOBACK_PLATFORM_MUX_CONNECTION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "platform/posix_fd.h"

namespace echoback {

// A new non-blocking connection to the socket at `path` whose listener runs
// as root or as the program's own effective user; not valid when there is
// none to be had by `deadline`. A full queue of pending connections is
// tried again every 10 ms.
UniqueFd ConnectToResident(const std::string& path,
                           std::chrono::steady_clock::time_point deadline);

// Sends `bytes` whole on `fd` by `deadline`, never raising SIGPIPE; false
// when that fails, with `closed` telling whether the resident had closed
// the connection.
bool SendWhole(int fd, std::string_view bytes,
               std::chrono::steady_clock::time_point deadline, bool& closed);

// Whether anything waits to be read on `fd`, its close included.
bool AnythingWaits(int fd);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_MUX_CONNECTION_H_
