/*
 * Starts a server and polls every 10 ms until its socket file exists, the process ends or the
 * bound passes. Construction returns in each case, so callers check ready() before connecting.
 */
#include "tests/support/socket_server.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/mux_wire.h"

namespace echoback::testing {

namespace {

// The socket's folder is made before the server starts.
ChildOptions ServerOptions(
    std::vector<std::string> argv,
    std::vector<std::pair<std::string, std::string>> environment,
    const std::filesystem::path& socket) {
  std::filesystem::create_directories(socket.parent_path());
  return {.argv = std::move(argv), .environment = std::move(environment)};
}

}  // namespace

SocketServer::SocketServer(
    std::vector<std::string> argv,
    std::vector<std::pair<std::string, std::string>> environment,
    const std::filesystem::path& socket)
    : server_(ServerOptions(std::move(argv), std::move(environment), socket)) {
  for (auto end = std::chrono::steady_clock::now() + kChildWait;
       !ready_ && server_.Running() && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    std::error_code ignored;
    // Tests the file only and makes no connection; the error-code form turns a missing path into
    // false instead of an exception.
    ready_ = std::filesystem::is_socket(socket, ignored);
  }
}

SocketServer::~SocketServer() {
  server_.Signal(SIGTERM);
  // Bounded; server_ is destroyed after this body, which kills a server that ignored SIGTERM.
  server_.Wait();
}

std::filesystem::path MuxSocket(const std::filesystem::path& dir, int id) {
  // The cast keeps the low eight bits, so 256 would name the socket of id 0.
  return MuxSocketPath(dir.string(), static_cast<std::uint8_t>(id));
}

}  // namespace echoback::testing
