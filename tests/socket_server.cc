/*
 * The constructor blocks until the child's socket file exists or the polling runs out; the
 * destructor blocks until the child is reaped.
 */
#include "tests/socket_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/mux_wire.h"

namespace echoback::testing {

SocketServer::SocketServer(
    std::vector<std::string> argv,
    std::vector<std::pair<std::string, std::string>> environment,
    const std::filesystem::path& socket) {
  std::filesystem::create_directories(socket.parent_path());
  pid_ = fork();
  if (pid_ == 0) {
    for (const auto& [name, value] : environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    // Reached only when execv fails; _exit skips the exit handlers inherited from the test
    // process.
    _exit(127);
  }
  // At most 1000 sleeps of 10 ms, about 10 seconds, before ready_ is left false.
  for (int i = 0; i < 1000 && !ready_; ++i) {
    std::error_code ignored;
    ready_ = std::filesystem::is_socket(socket, ignored);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SocketServer::~SocketServer() {
  // A failed fork leaves -1 here, and kill(-1) would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::filesystem::path MuxSocket(const std::filesystem::path& dir, int id) {
  return MuxSocketPath(dir.string(), static_cast<std::uint8_t>(id));
}

}  // namespace echoback::testing
