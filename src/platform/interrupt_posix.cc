#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "platform/data_segment.h"
#include "platform/interrupt.h"
#include "platform/mux_wire.h"
#include "platform/posix_fd.h"

namespace echoback {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kUseOwnSegment = 0xFFFF;
// Connecting, sending and receiving together. A lookup makes three calls,
// so a resident that hangs holds a run up for little more than a second.
constexpr auto kExchangeTimeLimit = std::chrono::milliseconds(400);
// How long to wait before connecting again when the resident's queue of
// pending connections is full.
constexpr auto kBacklogPause = std::chrono::milliseconds(10);

// Waits until `fd` is ready for `events` or has failed; false once the
// deadline has passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool Connect(int fd, const std::string& path, Clock::time_point deadline) {
  sockaddr_un address;
  if (!UnixSocketAddress(path, address)) return false;
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0) {
      return true;
    }
    if (errno == EAGAIN) {
      // The pending-connection queue is full; nothing was started, so try
      // again shortly.
      if (Clock::now() + kBacklogPause >= deadline) return false;
      poll(nullptr, 0, static_cast<int>(kBacklogPause.count()));
      continue;
    }
    if (errno != EINPROGRESS && errno != EINTR) return false;
    // An interrupted or pending connect goes on by itself; its outcome is
    // read from SO_ERROR once the socket turns writable.
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
           error == 0;
  }
}

// Only a resident of our own user or of root may answer for the program.
bool PeerTrusted(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return false;
  }
  return peer.uid == 0 || peer.uid == geteuid();
}

bool SendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t sent = RetryOnEintr(
        [&] { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno != EAGAIN || !WaitFor(fd, POLLOUT, deadline)) {
      return false;
    }
  }
  return true;
}

// Appends exactly `count` bytes to `bytes`; false when the peer closes first,
// fails or the deadline passes.
bool ReceiveExactly(int fd, std::size_t count, std::string& bytes,
                    Clock::time_point deadline) {
  std::size_t end = bytes.size() + count;
  bytes.resize(end);
  std::size_t filled = end - count;
  while (filled < end) {
    ssize_t got = RetryOnEintr(
        [&] { return recv(fd, bytes.data() + filled, end - filled, 0); });
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0 || errno != EAGAIN || !WaitFor(fd, POLLIN, deadline)) {
      return false;
    }
  }
  return true;
}

// One exchange with the resident of multiplex id `id`. The reply counts
// only when it carries an answer buffer of the length sent and closing the
// socket succeeds; anything else is no answer. Bytes after the reply frame
// are never read.
std::optional<MuxReply> Exchange(std::uint8_t id, const MuxRequest& request) {
  Clock::time_point deadline = Clock::now() + kExchangeTimeLimit;
  std::string path = MuxSocketPath(MuxSocketFolder(), id);
  // Mostly no resident is installed: one stat then answers what a socket,
  // a failed connect and a close would.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return std::nullopt;
  }
  UniqueFd connection(
      socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!connection.valid()) return std::nullopt;
  int fd = connection.get();
  if (!Connect(fd, path, deadline) || !PeerTrusted(fd) ||
      !SendAll(fd, EncodeMuxRequest(request), deadline)) {
    return std::nullopt;
  }
  std::string frame;
  if (!ReceiveExactly(fd, kMuxReplyHeaderSize, frame, deadline)) {
    return std::nullopt;
  }
  std::optional<std::size_t> body = MuxReplyBodySize(frame);
  if (!body || *body != request.answer_buffer.size() ||
      !ReceiveExactly(fd, *body, frame, deadline)) {
    return std::nullopt;
  }
  std::optional<MuxReply> reply = DecodeMuxReply(frame);
  if (connection.Close() != 0) return std::nullopt;
  return reply;
}

void Issue(int& interrupt_number, const RegisterSet& in, RegisterSet& out,
           bool extended) {
  out = in;
  if (interrupt_number < 0 || interrupt_number > 255) {
    interrupt_number = -1;
    return;
  }
  if (interrupt_number != kMultiplexInterrupt) return;
  MuxRequest request;
  request.extended = extended;
  request.registers = in;
  request.registers.flags &= kFlagsMask;
  if (!extended || in.ds == kUseOwnSegment) {
    request.registers.ds = DataSegment();
  }
  if (!extended || in.es == kUseOwnSegment) {
    request.registers.es = DataSegment();
  }
  std::span<char> block =
      DataSegmentBytes(request.registers.ds, request.registers.si);
  std::span<char> answer =
      DataSegmentBytes(request.registers.es, request.registers.di);
  request.request_block.assign(block.begin(), block.end());
  request.answer_buffer.assign(answer.begin(), answer.end());
  std::optional<MuxReply> reply =
      Exchange(static_cast<std::uint8_t>(in.ax >> 8), request);
  if (!reply) return;
  std::copy(reply->answer_buffer.begin(), reply->answer_buffer.end(),
            answer.begin());
  out = reply->registers;
  if (!extended) {
    out.ds = in.ds;
    out.es = in.es;
  }
}

}  // namespace

void CallInterrupt(int& interrupt_number, const RegisterSet& in,
                   RegisterSet& out) {
  Issue(interrupt_number, in, out, false);
}

void CallInterruptExtended(int& interrupt_number, const RegisterSet& in,
                           RegisterSet& out) {
  Issue(interrupt_number, in, out, true);
}

}  // namespace echoback
