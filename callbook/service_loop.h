// callbookd's service. kServiceThreads threads share the listening socket,
// each sleeping in epoll until a connection or a request comes: a client
// sends request frames and gets a reply frame for each, the replies to the
// requests that came together in one write, a round of one receive and one
// write at a time for each connection, so that no client holds a thread from
// the others. Each reply carries the number of its request on the
// connection. A request marked "more calls may follow" is answered with the
// mark "kept open" and the connection waits for the next; an unmarked one is
// answered and closed. A client that has not sent a whole request within
// kClientTimeLimit of its connection or of its last reply is dropped; a user
// holding kMostClientsPerUser gives up a waiting one for a new, and a new one
// is closed when none of theirs waits. The calling thread takes the signals:
// SIGHUP reloads the files on a further thread while the old callbook goes on
// answering; SIGTERM and SIGINT end the service, whatever the reload is
// doing.
#ifndef ECHOBACK_CALLBOOK_SERVICE_LOOP_H_
#define ECHOBACK_CALLBOOK_SERVICE_LOOP_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "callbook/loader.h"

namespace echoback::callbook {

// For each request: longer than the verification program waits for the
// answer to a call (400 ms), so that a slow but working exchange is never
// cut; short enough that connections left idle on purpose are soon
// dropped. A run that pauses longer between its calls connects anew.
inline constexpr std::chrono::seconds kClientTimeLimit{1};
// Clients served at once, shared out evenly among the service threads;
// further ones wait in the listen backlog.
inline constexpr std::size_t kMostClients = 256;
// Connections one user (the peer's uid) may hold at once, so that one user
// cannot fill kMostClients: a further one takes the place of the user's
// connection that has waited longest for its next request, and is closed
// at once when every one of them is in the middle of a request.
inline constexpr std::size_t kMostClientsPerUser = 16;
// Threads serving clients: each blocks in epoll when there is nothing to do.
inline constexpr int kServiceThreads = 4;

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
// signal handling fails.
int Serve(int listen_fd, std::uint8_t id, const std::vector<std::string>& paths,
          LoadResult loaded, bool allow_shrink);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_SERVICE_LOOP_H_
