// The blocking socket callbookd serves on: claimed by callbookd itself at its
// id's path in the socket folder, or passed in by a service manager (LISTEN_PID
// and LISTEN_FDS). A claimed socket has mode 0666, since callbook data is
// public: any local user may ask; it is removed when callbookd ends, unless
// another process has replaced it meanwhile. A passed socket is used as it
// is and left to the service manager.
#ifndef ECHOBACK_CALLBOOK_LISTENING_SOCKET_H_
#define ECHOBACK_CALLBOOK_LISTENING_SOCKET_H_

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/mux_wire.h"
#include "platform/posix_fd.h"

namespace echoback::callbook {

// What is wrong with the folder of `fault` (FindMuxFolderFault), for the
// operator: "it is a symbolic link", "the folder F above it belongs to uid
// N, neither root nor callbookd's user", and the like.
std::string FolderFaultText(const MuxFolderFault& fault);

class ListeningSocket {
 public:
  // Claims the Unix-domain socket `path`, creating its folder (mode 0755)
  // when missing, and replacing a socket that no process serves any more.
  // Throws SetupError when another user could change a name on the folder's
  // path, or it cannot be examined (FindMuxFolderFault); throws
  // std::runtime_error, with a message for the operator, when a live
  // process serves `path`, when something other than a socket is there, or
  // when a system call fails. Call before starting any thread: the umask
  // is changed around bind().
  static ListeningSocket Claim(const std::string& path);
  // The socket passed by a service manager as descriptor 3 (LISTEN_PID this
  // process, LISTEN_FDS=1), made blocking, with the variables removed;
  // nullopt when none is passed to this process. Throws SetupError when
  // another count is passed, or descriptor 3 is not a listening Unix stream
  // socket.
  static std::optional<ListeningSocket> Inherited();

  ListeningSocket(ListeningSocket&& other) noexcept = default;
  ListeningSocket& operator=(ListeningSocket&&) = delete;
  ~ListeningSocket();

  int fd() const { return fd_.get(); }
  // Empty for an inherited socket.
  const std::string& path() const { return path_; }

 private:
  ListeningSocket(UniqueFd fd, std::string path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;  // not valid once moved from: nothing is removed then
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_LISTENING_SOCKET_H_
