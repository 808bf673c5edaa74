#include "callbook/listening_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "callbook/diagnostics.h"
#include "platform/mux_wire.h"

namespace echoback::callbook {

namespace {

constexpr int kFirstPassedFd = 3;  // SD_LISTEN_FDS_START

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address;
  if (!UnixSocketAddress(path, address)) {
    throw std::runtime_error("socket path too long: " + path);
  }
  return address;
}

bool Bind(int fd, const sockaddr_un& address) {
  return bind(fd, reinterpret_cast<const sockaddr*>(&address),
              sizeof address) == 0;
}

// Whether a process accepts connections on `address`. A full backlog
// (EAGAIN) is a live one too.
bool Served(const sockaddr_un& address, const std::string& path) {
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) throw SystemError("socket");
  int result;
  do {
    result = connect(probe, reinterpret_cast<const sockaddr*>(&address),
                     sizeof address);
  } while (result != 0 && errno == EINTR);
  int error = result == 0 ? 0 : errno;
  CloseLogged(probe, "probe of " + path);
  if (error == 0 || error == EAGAIN) return true;
  if (error == ECONNREFUSED || error == ENOENT) return false;
  errno = error;
  throw SystemError("cannot probe " + path);
}

// What is wrong with the folder of `fault`, for the operator: another user
// could swap a name on the path for something else (the socket's name for a
// link to any file, a folder for a link to one of that user's choosing), or
// the folder cannot be examined.
std::string Wrong(const MuxFolderFault& fault) {
  using Kind = MuxFolderFault::Kind;
  std::string which = fault.socket_folder
                          ? std::string("it")
                          : "the folder " + fault.path + " above it";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", fault.mode);
  switch (fault.kind) {
    case Kind::kUnexamined:
      return which + " cannot be examined (" + std::strerror(fault.error) + ")";
    case Kind::kLink:
      return which + " is a symbolic link";
    case Kind::kNotAFolder:
      return which + " is not a folder";
    case Kind::kForeignOwner:
      return which + " belongs to uid " + std::to_string(fault.owner) +
             ", neither root nor callbookd's user";
    case Kind::kOthersMayWrite:
      break;
  }
  if (fault.socket_folder) {
    return "its group or others may write it (mode " + std::string(mode) + ")";
  }
  return which + " may be written by its group or others and has no sticky " +
         "bit (mode " + mode + ")";
}

// Holds an exclusive lock on the socket folder while a socket is claimed,
// so that two instances starting together cannot both take a stale socket
// for theirs. The folder is created only once the folders above it have
// passed FindMuxFolderFault, and locked once it has passed too.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) : folder_(folder) {
    std::optional<MuxFolderFault> fault = FindMuxFolderFault(folder);
    if (fault && fault->socket_folder &&
        fault->kind == MuxFolderFault::Kind::kUnexamined &&
        fault->error == ENOENT) {
      // Created 0755 whatever the umask: echoback of every user must reach
      // it.
      mode_t umask_before = umask(022);
      int made = mkdir(folder.c_str(), 0755);
      umask(umask_before);
      if (made != 0 && errno != EEXIST) {
        throw SystemError("cannot create " + folder);
      }
      fault = FindMuxFolderFault(folder);
    }
    if (fault) {
      throw SetupError("refusing the socket folder " + folder + ": " +
                       Wrong(*fault));
    }
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) throw SystemError("cannot open " + folder);
    try {
      int result;
      do {
        result = flock(fd_, LOCK_EX);
      } while (result != 0 && errno == EINTR);
      if (result != 0) throw SystemError("cannot lock " + folder);
    } catch (...) {
      CloseLogged(fd_, folder);
      throw;
    }
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { CloseLogged(fd_, folder_); }

 private:
  std::string folder_;
  int fd_ = -1;
};

// Binds `fd` to `path`, replacing a stale socket there.
void BindReplacingStale(int fd, const std::string& path) {
  sockaddr_un address = AddressOf(path);
  if (Bind(fd, address)) return;
  if (errno != EADDRINUSE) throw SystemError("cannot bind " + path);
  struct stat status;
  if (lstat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
    throw std::runtime_error(path + " exists and is not a socket");
  }
  if (Served(address, path)) {
    throw std::runtime_error(path + " is already served by a running process");
  }
  LogLine("replacing the stale socket " + path);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw SystemError("cannot remove " + path);
  }
  if (!Bind(fd, address)) throw SystemError("cannot bind " + path);
}

bool ListeningUnixStream(int fd) {
  int domain = 0;
  int type = 0;
  int accepting = 0;
  for (auto [option, value] :
       {std::pair{SO_DOMAIN, &domain}, std::pair{SO_TYPE, &type},
        std::pair{SO_ACCEPTCONN, &accepting}}) {
    socklen_t size = sizeof *value;
    if (getsockopt(fd, SOL_SOCKET, option, value, &size) != 0) return false;
  }
  return domain == AF_UNIX && type == SOCK_STREAM && accepting != 0;
}

}  // namespace

ListeningSocket ListeningSocket::Claim(const std::string& path) {
  FolderLock lock(path.substr(0, path.rfind('/')));
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw SystemError("socket");
  // The mode comes from the umask at bind(): setting it afterwards by name
  // would follow whatever has been put at the name meanwhile. No other
  // thread runs yet, so the process-wide umask is ours for the moment.
  mode_t umask_before = umask(0111);
  try {
    BindReplacingStale(fd, path);
  } catch (...) {
    umask(umask_before);
    CloseLogged(fd, path);
    throw;
  }
  umask(umask_before);
  // From here the file is ours, and the destructor removes it on failure.
  ListeningSocket claimed(fd, path);
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) throw SystemError("lstat " + path);
  claimed.device_ = status.st_dev;
  claimed.inode_ = status.st_ino;
  if (listen(fd, SOMAXCONN) != 0) throw SystemError("listen on " + path);
  return claimed;
}

std::optional<ListeningSocket> ListeningSocket::Inherited() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (!pid || !fds || std::to_string(getpid()) != pid) return std::nullopt;
  std::string count = fds;
  // Not passed on to anything callbookd might start.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (count != "1") {
    throw SetupError(
        "expected one socket from the service manager, got "
        "LISTEN_FDS=" +
        count);
  }
  if (!ListeningUnixStream(kFirstPassedFd)) {
    throw SetupError(
        "descriptor 3 from the service manager is not a listening Unix "
        "stream socket");
  }
  int flags = fcntl(kFirstPassedFd, F_GETFL);
  if (flags < 0 || fcntl(kFirstPassedFd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC) != 0) {
    throw SystemError("fcntl on descriptor 3");
  }
  return ListeningSocket(kFirstPassedFd, "");
}

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_) {
  other.fd_ = -1;
  other.path_.clear();
}

ListeningSocket::~ListeningSocket() {
  if (fd_ < 0) return;
  // Removing before closing keeps a starting instance from finding a dead
  // socket of ours; a file that is no longer ours stays.
  struct stat status;
  if (!path_.empty() && lstat(path_.c_str(), &status) == 0 &&
      status.st_dev == device_ && status.st_ino == inode_ &&
      unlink(path_.c_str()) != 0) {
    LogLine(SystemError("cannot remove " + path_).what());
  }
  CloseLogged(fd_, path_.empty() ? "the passed socket" : path_);
}

}  // namespace echoback::callbook
