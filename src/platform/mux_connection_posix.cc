#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/mux_connection.h"
#include "platform/mux_wire.h"
#include "platform/peer_uid.h"

namespace echoback {

namespace {

using Clock = std::chrono::steady_clock;

// How long to wait before connecting again when the resident's queue of
// pending connections is full.
constexpr auto kBacklogPause = std::chrono::milliseconds(10);

bool Connect(int fd, const std::string& path, Clock::time_point deadline) {
  sockaddr_un address;
  if (!UnixSocketAddress(path, address)) return false;
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0) {
      return true;
    }
    if (errno == EAGAIN) {
      // The pending-connection queue is full; nothing was started, so try
      // again shortly.
      if (Clock::now() + kBacklogPause >= deadline) return false;
      poll(nullptr, 0, static_cast<int>(kBacklogPause.count()));
      continue;
    }
    if (errno != EINPROGRESS && errno != EINTR) return false;
    // An interrupted or pending connect goes on by itself; its outcome is
    // read from SO_ERROR once the socket turns writable.
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
           error == 0;
  }
}

// Only a resident of our own user or of root may answer for the program.
bool PeerTrusted(int fd) {
  std::optional<uid_t> uid = PeerUid(fd);
  return uid && (*uid == 0 || *uid == geteuid());
}

}  // namespace

UniqueFd ConnectToResident(const std::string& path,
                           Clock::time_point deadline) {
  UniqueFd connection(
      socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (connection.valid() && (!Connect(connection.get(), path, deadline) ||
                             !PeerTrusted(connection.get()))) {
    return UniqueFd();
  }
  return connection;
}

bool SendWhole(int fd, std::string_view bytes, Clock::time_point deadline,
               bool& closed) {
  while (!bytes.empty()) {
    ssize_t count = RetryOnEintr(
        [&] { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (count >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (errno == EPIPE || errno == ECONNRESET) {
      closed = true;
      return false;
    } else if (errno != EAGAIN || !WaitFor(fd, POLLOUT, deadline)) {
      return false;
    }
  }
  return true;
}

bool AnythingWaits(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) != 0;
}

}  // namespace echoback
