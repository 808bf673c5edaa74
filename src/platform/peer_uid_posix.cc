/*
 * Reads the peer's credentials with SO_PEERCRED and passes on only the uid; a failed getsockopt()
 * becomes nullopt.
 */
#include <sys/socket.h>

#include "platform/peer_uid.h"

namespace echoback {

std::optional<uid_t> PeerUid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace echoback
