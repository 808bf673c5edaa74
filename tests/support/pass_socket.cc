// pass_socket: starts a program the way a service manager starts a
// socket-activated service, for the tests of callbookd.
//
//   pass_socket [--user NAME] [--kind KIND] [--fds N] SOCKET PROGRAM [ARG...]
//
// Creates a listening Unix stream socket at SOCKET (mode 0666), becomes
// user NAME when given, puts the socket at descriptor 3, sets LISTEN_FDS=N
// (default 1) and LISTEN_PID to its own pid, and execs PROGRAM, which keeps
// that pid. listen() is called before the user changes, so the socket's
// credentials stay those of the caller, as with a service manager. KIND
// passes something else as descriptor 3, for the refusals: "unlistened" (a
// bound Unix stream socket that does not listen), "datagram" (a bound Unix
// datagram socket) or "tcp" (a TCP socket listening on the loopback).
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/mux_wire.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::perror(("pass_socket: " + what).c_str());
  std::exit(127);
}

int MakeSocket(const std::string& kind, const std::string& path) {
  if (kind == "tcp") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
      Fail("tcp socket");
    }
    return fd;
  }
  int fd = socket(AF_UNIX, kind == "datagram" ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_un address;
  if (fd < 0 || !echoback::UnixSocketAddress(path, address)) {
    Fail("socket " + path);
  }
  umask(0111);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Fail("bind " + path);
  }
  umask(022);
  if (kind == "listening" && listen(fd, SOMAXCONN) != 0) Fail("listen");
  return fd;
}

void BecomeUser(const std::string& name) {
  passwd* user = getpwnam(name.c_str());
  if (!user) Fail("no user " + name);
  if (setgroups(0, nullptr) != 0 ||
      setresgid(user->pw_gid, user->pw_gid, user->pw_gid) != 0 ||
      setresuid(user->pw_uid, user->pw_uid, user->pw_uid) != 0) {
    Fail("becoming " + name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string user;
  std::string kind = "listening";
  std::string fds = "1";
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    std::string option = argv[i];
    if (option == "--user") {
      user = argv[i + 1];
    } else if (option == "--kind") {
      kind = argv[i + 1];
    } else if (option == "--fds") {
      fds = argv[i + 1];
    } else {
      break;
    }
  }
  if (argc - i < 2) {
    std::fputs(
        "usage: pass_socket [--user NAME] [--kind KIND] [--fds N] SOCKET "
        "PROGRAM [ARG...]\n",
        stderr);
    return 127;
  }
  int fd = MakeSocket(kind, argv[i]);
  if (!user.empty()) BecomeUser(user);
  if (fd != 3 && (dup2(fd, 3) < 0 || close(fd) != 0)) Fail("dup2");
  setenv("LISTEN_FDS", fds.c_str(), 1);
  setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
  execv(argv[i + 1], argv + i + 1);
  Fail(std::string("exec ") + argv[i + 1]);
}
