// The floor of callbookd's lookups: the least a resident can do for the
// frames a client sends on a connection. THREADS threads block in accept on
// one listening socket; each reads request frames to the lengths their
// headers announce and answers every whole frame in hand in one send, with a
// reply frame of the size callbookd sends (the registers and the answer
// buffer as they came, the mark and the number of the session rules). It
// reads on while the last frame was marked "more calls may follow", and
// closes at the peer's end or after an unmarked frame.
//
//   floor_server SOCKET [THREADS]      (4 threads by default)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mux_wire.h"

namespace {

int listener;

// Offsets in the frames (docs/multiplex.md).
constexpr std::size_t kPreamble = 5;  // the magic and the version
constexpr std::size_t kMark = 6;
constexpr std::size_t kRegisters = 8;
constexpr std::size_t kRegistersSize = 20;
constexpr std::size_t kAnswerLength = 32;

std::uint32_t Little32(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

// Appends to `replies` the reply to the whole request `frame`, the request
// `number` on its connection; returns the request's mark.
bool Answer(std::string_view frame, std::uint16_t number,
            std::string& replies) {
  std::size_t answer_length = Little32(frame.data() + kAnswerLength);
  replies.append(frame.substr(0, kPreamble));
  replies += frame[kMark];
  replies += static_cast<char>(number & 0xFF);
  replies += static_cast<char>(number >> 8);
  replies.append(frame.substr(kRegisters, kRegistersSize));
  replies.append(frame.substr(kAnswerLength, 4));
  replies.append(frame.substr(frame.size() - answer_length));
  return frame[kMark] == 1;
}

void Serve() {
  std::vector<char> buffer(echoback::kMuxHeaderSize +
                           2 * echoback::kMuxMaxBlock);
  std::string replies;
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::size_t filled = 0;
    std::uint16_t number = 0;
    bool more = true;
    while (more) {
      ssize_t part =
          recv(fd, buffer.data() + filled, buffer.size() - filled, 0);
      if (part <= 0) break;
      filled += static_cast<std::size_t>(part);
      std::size_t at = 0;
      replies.clear();
      while (more && filled - at >= echoback::kMuxHeaderSize) {
        std::optional<std::size_t> body = echoback::MuxRequestBodySize(
            std::string_view(buffer.data() + at, echoback::kMuxHeaderSize));
        if (!body) {
          more = false;
          break;
        }
        std::size_t length = echoback::kMuxHeaderSize + *body;
        if (filled - at < length) break;
        number = echoback::NextMuxCallNumber(number);
        more = Answer(std::string_view(buffer.data() + at, length), number,
                      replies);
        at += length;
      }
      if (!replies.empty() &&
          send(fd, replies.data(), replies.size(), MSG_NOSIGNAL) < 0) {
        break;
      }
      std::memmove(buffer.data(), buffer.data() + at, filled - at);
      filled -= at;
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
