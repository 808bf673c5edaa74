// A server program started for a test: forked with its arguments and the
// variables given, waited for until its socket appears, and stopped with
// SIGTERM when the object goes.
#ifndef ECHOBACK_TESTS_SOCKET_SERVER_H_
#define ECHOBACK_TESTS_SOCKET_SERVER_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace echoback::testing {

class SocketServer {
 public:
  SocketServer(std::vector<std::string> argv,
               std::vector<std::pair<std::string, std::string>> environment,
               const std::filesystem::path& socket);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // True when the socket appeared within a few seconds.
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The socket of multiplex id `id` in folder `dir`.
std::filesystem::path MuxSocket(const std::filesystem::path& dir, int id);

}  // namespace echoback::testing

#endif  // ECHOBACK_TESTS_SOCKET_SERVER_H_
