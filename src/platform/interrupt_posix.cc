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
// Connecting, sending and receiving together, with any retry. A lookup
// makes three calls, so a resident that hangs holds a run up for little
// more than a second.
constexpr auto kExchangeTimeLimit = std::chrono::milliseconds(400);
// How long to wait before connecting again when the resident's queue of
// pending connections is full.
constexpr auto kBacklogPause = std::chrono::milliseconds(10);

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

// How an exchange on a connection ended.
enum class Outcome {
  kAnswered,
  // The resident closed before a byte of the reply came: a connection it
  // dropped while idle, or a frame it refused.
  kClosedUnanswered,
  kFailed,
};

// Appends exactly `count` bytes to `bytes`; false when the peer closes first,
// fails or the deadline passes. `closed_first` tells whether the peer closed
// (or reset) the connection before any byte came.
bool ReceiveExactly(int fd, std::size_t count, std::string& bytes,
                    Clock::time_point deadline, bool& closed_first) {
  std::size_t end = bytes.size() + count;
  std::size_t begin = end - count;
  bytes.resize(end);
  std::size_t filled = begin;
  while (filled < end) {
    ssize_t got = RetryOnEintr(
        [&] { return recv(fd, bytes.data() + filled, end - filled, 0); });
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EAGAIN && WaitFor(fd, POLLIN, deadline)) continue;
    closed_first = filled == begin && (got == 0 || errno == ECONNRESET);
    return false;
  }
  return true;
}

// One request frame and its reply on `fd`. The reply counts only when it
// carries an answer buffer of the length sent. Bytes after the reply frame
// are never read.
Outcome Ask(int fd, const MuxRequest& request, Clock::time_point deadline,
            std::optional<MuxReply>& reply) {
  std::string sent = EncodeMuxRequest(request);
  std::string_view bytes = sent;
  while (!bytes.empty()) {
    ssize_t count = RetryOnEintr(
        [&] { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (count >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (errno == EPIPE || errno == ECONNRESET) {
      return Outcome::kClosedUnanswered;
    } else if (errno != EAGAIN || !WaitFor(fd, POLLOUT, deadline)) {
      return Outcome::kFailed;
    }
  }
  std::string frame;
  bool closed_first = false;
  if (!ReceiveExactly(fd, kMuxReplyHeaderSize, frame, deadline, closed_first)) {
    return closed_first ? Outcome::kClosedUnanswered : Outcome::kFailed;
  }
  std::optional<std::size_t> body = MuxReplyBodySize(frame);
  if (!body || *body != request.answer_buffer.size() ||
      !ReceiveExactly(fd, *body, frame, deadline, closed_first)) {
    return Outcome::kFailed;
  }
  reply = DecodeMuxReply(frame);
  return reply ? Outcome::kAnswered : Outcome::kFailed;
}

// The connection to the resident that the run's calls share, and what the
// run has learnt about that resident. One per process: a run asks one id.
struct Resident {
  std::string path;
  UniqueFd connection;  // open while the resident keeps it for more calls
  // The resident closed on a marked frame without a reply: a resident of
  // the first form that refuses the mark; it is asked without it.
  bool refuses_mark = false;
  // No socket was there: mostly no resident is installed, and a run asks
  // for every message. The run goes on without one rather than look again.
  bool absent = false;
};

Resident& TheResident() {
  static Resident resident;
  return resident;
}

// A new connection to `path`, checked for whom it reaches; not valid when
// there is none to be had by the deadline.
UniqueFd ConnectTrusted(const std::string& path, Clock::time_point deadline) {
  UniqueFd connection(
      socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (connection.valid() && (!Connect(connection.get(), path, deadline) ||
                             !PeerTrusted(connection.get()))) {
    return UniqueFd();
  }
  return connection;
}

// One call to the resident of multiplex id `id`, within one deadline for
// every connection and retry it takes. The call goes on the connection an
// earlier call left open when there is one; a resident that has closed it
// meanwhile (it drops connections idle for a second) is connected anew. A
// request carries the mark unless the resident refused it; a resident that
// closes on the mark without a reply is asked once more without it. A reply
// without the mark closes the connection, and only a clean close lets the
// reply count, as before the mark.
std::optional<MuxReply> Exchange(std::uint8_t id, MuxRequest request) {
  Clock::time_point deadline = Clock::now() + kExchangeTimeLimit;
  Resident& resident = TheResident();
  std::string path = MuxSocketPath(MuxSocketFolder(), id);
  // A new resident takes the place of the last, whose connection closes.
  if (resident.path != path) {
    resident = Resident{path, UniqueFd(), false, false};
  }
  if (resident.absent) return std::nullopt;
  bool fresh = !resident.connection.valid();
  for (;;) {
    if (fresh) {
      // Mostly no resident is installed: one stat then answers what a
      // socket, a failed connect and a close would.
      struct stat st {};
      if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        resident.absent = true;
        return std::nullopt;
      }
      resident.connection = ConnectTrusted(path, deadline);
      if (!resident.connection.valid()) return std::nullopt;
    }
    request.more_calls = !resident.refuses_mark;
    std::optional<MuxReply> reply;
    Outcome outcome = Ask(resident.connection.get(), request, deadline, reply);
    if (outcome == Outcome::kAnswered && reply->kept_open &&
        request.more_calls) {
      return reply;
    }
    bool closed_cleanly = resident.connection.Close() == 0;
    if (outcome == Outcome::kAnswered) {
      return closed_cleanly ? reply : std::nullopt;
    }
    if (outcome == Outcome::kFailed) return std::nullopt;
    if (fresh) {
      if (!request.more_calls) return std::nullopt;
      resident.refuses_mark = true;
    }
    fresh = true;
  }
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
