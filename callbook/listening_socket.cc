#include "callbook/listening_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "callbook/diagnostics.h"
#include "platform/file_lock.h"
#include "platform/mux_wire.h"
#include "platform/posix_fd.h"
#include "platform/system_error.h"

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
  UniqueFd probe(
      socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.valid()) throw SystemError(errno, "socket");
  int result = RetryOnEintr([&] {
    return connect(probe.get(), reinterpret_cast<const sockaddr*>(&address),
                   sizeof address);
  });
  int error = result == 0 ? 0 : errno;
  if (error == 0 || error == EAGAIN) return true;
  if (error == ECONNREFUSED || error == ENOENT) return false;
  throw SystemError(error, "cannot probe " + path);
}

// The socket folder, held with an exclusive lock while a socket is claimed,
// so that two instances starting together cannot both take a stale socket
// for theirs; the lock goes with the descriptor. The folder is created only
// once the folders above it have passed FindMuxFolderFault, and locked once
// it has passed too.
UniqueFd LockFolder(const std::string& folder) {
  std::optional<MuxFolderFault> fault = FindMuxFolderFault(folder);
  if (fault && fault->socket_folder &&
      fault->kind == MuxFolderFault::Kind::kUnexamined &&
      fault->error == ENOENT) {
    // Created 0755 whatever the umask: echoback of every user must reach it.
    mode_t umask_before = umask(022);
    int made = mkdir(folder.c_str(), 0755);
    int error = errno;
    umask(umask_before);
    if (made != 0 && error != EEXIST) {
      throw SystemError(error, "cannot create " + folder);
    }
    fault = FindMuxFolderFault(folder);
  }
  if (fault) {
    throw SetupError("refusing the socket folder " + folder + ": " +
                     FolderFaultText(*fault));
  }
  UniqueFd fd = OpenFd(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd.valid()) throw SystemError(errno, "cannot open " + folder);
  if (int error = LockExclusive(fd.get(), LockWait::kBlock)) {
    throw SystemError(error, "cannot lock " + folder);
  }
  return fd;
}

// Binds `fd` to `path`, replacing a stale socket there.
void BindReplacingStale(int fd, const std::string& path) {
  sockaddr_un address = AddressOf(path);
  if (Bind(fd, address)) return;
  if (errno != EADDRINUSE) throw SystemError(errno, "cannot bind " + path);
  struct stat status;
  if (lstat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
    throw std::runtime_error(path + " exists and is not a socket");
  }
  if (Served(address, path)) {
    throw std::runtime_error(path + " is already served by a running process");
  }
  LogLine("replacing the stale socket " + path, Priority::kWarning);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw SystemError(errno, "cannot remove " + path);
  }
  if (!Bind(fd, address)) throw SystemError(errno, "cannot bind " + path);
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

// Another user could swap a name on the path for something else (the
// socket's name for a link to any file, a folder for a link to one of that
// user's choosing), or the folder cannot be examined.
std::string FolderFaultText(const MuxFolderFault& fault) {
  using Kind = MuxFolderFault::Kind;
  std::string which = fault.socket_folder
                          ? std::string("it")
                          : "the folder " + fault.path + " above it";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", fault.mode);
  switch (fault.kind) {
    case Kind::kUnexamined:
      return which + " cannot be examined (" + ErrorText(fault.error) + ")";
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

ListeningSocket ListeningSocket::Claim(const std::string& path) {
  UniqueFd folder = LockFolder(path.substr(0, path.rfind('/')));
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw SystemError(errno, "socket");
  // The mode comes from the umask at bind(): setting it afterwards by name
  // would follow whatever has been put at the name meanwhile. No other
  // thread runs yet, so the process-wide umask is ours for the moment.
  mode_t umask_before = umask(0111);
  try {
    BindReplacingStale(fd.get(), path);
  } catch (...) {
    umask(umask_before);
    throw;
  }
  umask(umask_before);
  // From here the file is ours, and the destructor removes it on failure.
  ListeningSocket claimed(std::move(fd), path);
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    throw SystemError(errno, "lstat " + path);
  }
  claimed.device_ = status.st_dev;
  claimed.inode_ = status.st_ino;
  if (listen(claimed.fd(), SOMAXCONN) != 0) {
    throw SystemError(errno, "listen on " + path);
  }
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
  // Blocking, for the threads that wait in accept(); the service manager,
  // which shares the flag, only polls the socket.
  int flags = fcntl(kFirstPassedFd, F_GETFL);
  if (flags < 0 || fcntl(kFirstPassedFd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC) != 0) {
    throw SystemError(errno, "fcntl on descriptor 3");
  }
  return ListeningSocket(UniqueFd(kFirstPassedFd), "");
}

ListeningSocket::~ListeningSocket() {
  if (!fd_.valid()) return;
  // Removed here, before fd_ closes, so that a starting instance never finds
  // a dead socket of ours; a file that is no longer ours stays.
  struct stat status;
  if (!path_.empty() && lstat(path_.c_str(), &status) == 0 &&
      status.st_dev == device_ && status.st_ino == inode_ &&
      unlink(path_.c_str()) != 0) {
    LogLine(SystemError(errno, "cannot remove " + path_).what(),
            Priority::kError);
  }
}

}  // namespace echoback::callbook
