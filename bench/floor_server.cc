// The floor of callbookd's lookups: the least a resident can do for one
// exchange per connection. THREADS threads block in accept on one listening
// socket; each reads a request frame to the length its header announces and
// sends a reply frame of the same size as callbookd's (the registers and the
// answer buffer as they came, encoded once), then closes.
//
//   floor_server SOCKET [THREADS]      (4 threads by default)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mux_wire.h"
#include "tests/support/callbookd_harness.h"

namespace {

int listener;
std::string reply;

// Reads `size` bytes into `buffer`; false when the peer stops first.
bool ReadExactly(int fd, char* buffer, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    ssize_t part = recv(fd, buffer + got, size - got, 0);
    if (part <= 0) return false;
    got += static_cast<std::size_t>(part);
  }
  return true;
}

void Serve() {
  std::vector<char> frame(echoback::kMuxHeaderSize +
                          2 * echoback::kMuxMaxBlock);
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (ReadExactly(fd, frame.data(), echoback::kMuxHeaderSize)) {
      std::optional<std::size_t> body = echoback::MuxRequestBodySize(
          std::string_view(frame.data(), echoback::kMuxHeaderSize));
      if (body &&
          ReadExactly(fd, frame.data() + echoback::kMuxHeaderSize, *body)) {
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: floor_server SOCKET [THREADS]\n");
    return 2;
  }
  int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  echoback::MuxRequest request =
      echoback::callbook::LookupRequest(0x99, "Q1FLOOR");
  reply = echoback::EncodeMuxReply({request.registers, request.answer_buffer});

  unlink(argv[1]);
  listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      listen(listener, SOMAXCONN) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back(Serve);
  Serve();
}
