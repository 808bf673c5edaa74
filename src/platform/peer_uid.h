// Who is at the other end of a local socket: the user the kernel recorded
// for the peer when the connection was made, which the peer cannot forge.
// callbookd counts its clients by it; echoback trusts a resident by it.
#ifndef ECHOBACK_PLATFORM_PEER_UID_H_
#define ECHOBACK_PLATFORM_PEER_UID_H_

#include <sys/types.h>

#include <optional>

namespace echoback {

// The uid of the process at the other end of the Unix-domain socket `fd`;
// nullopt when it cannot be had (`fd` is no such socket).
std::optional<uid_t> PeerUid(int fd);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_PEER_UID_H_
