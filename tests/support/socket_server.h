// A server program started for a test: started with its arguments and the
// variables given, waited for until its socket appears, and stopped with
// SIGTERM when the object goes (killed if it does not end within the bound
// of tests/support/child_process.h).
#ifndef ECHOBACK_TESTS_SUPPORT_SOCKET_SERVER_H_
#define ECHOBACK_TESTS_SUPPORT_SOCKET_SERVER_H_

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace echoback::testing {

class SocketServer {
 public:
  SocketServer(std::vector<std::string> argv,
               std::vector<std::pair<std::string, std::string>> environment,
               const std::filesystem::path& socket);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // True when the socket appeared while the server ran, within the bound.
  bool ready() const { return ready_; }

 private:
  ChildProcess server_;
  bool ready_ = false;
};

// The socket of multiplex id `id` in folder `dir`.
std::filesystem::path MuxSocket(const std::filesystem::path& dir, int id);

}  // namespace echoback::testing

#endif  // ECHOBACK_TESTS_SUPPORT_SOCKET_SERVER_H_
