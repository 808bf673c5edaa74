#include <poll.h>
#include <sched.h>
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
#include <string_view>
#include <vector>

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
// Requests that go out in one write add up to no more than this, so that
// the write never waits for room while the resident's replies wait for us.
constexpr std::size_t kMostBytesTogether = 64 * 1024;
// A resident's reply is mostly there within some tens of microseconds,
// while waking a process that sleeps in poll() takes longer than that on a
// virtual machine: a reply is first looked for this long without sleeping.
constexpr auto kReplyWithoutSleep = std::chrono::microseconds(150);

// Whether `fd` turns readable within kReplyWithoutSleep and before
// `deadline`, looked at without sleeping; each turn yields the processor,
// so that a resident sharing it runs meanwhile.
bool ReadableSoon(int fd, Clock::time_point deadline) {
  const Clock::time_point until =
      std::min(Clock::now() + kReplyWithoutSleep, deadline);
  while (Clock::now() < until) {
    sched_yield();
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 0) > 0) return true;
  }
  return false;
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

// Whether anything waits to be read on `fd`, its close included.
bool AnythingWaits(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) != 0;
}

// How an exchange on a connection ended.
enum class Outcome {
  kAnswered,
  // The resident closed before a byte of the reply came: a connection it
  // dropped while idle, or a frame it refused.
  kClosedUnanswered,
  // Something else came in the reply's place: bytes that are no reply
  // frame, or a reply of another length or numbered for another call.
  kBroken,
  // No whole reply came in time, or the connection failed during it.
  kFailed,
};

// Sends `bytes` whole by `deadline`; false when that fails, with `closed`
// telling whether the resident had closed the connection.
bool Send(int fd, std::string_view bytes, Clock::time_point deadline,
          bool& closed) {
  while (!bytes.empty()) {
    ssize_t count = RetryOnEintr(
        [&] { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (count >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (errno == EPIPE || errno == ECONNRESET) {
      closed = true;
      return false;
    } else if (errno != EAGAIN || !WaitFor(fd, POLLOUT, deadline)) {
      return false;
    }
  }
  return true;
}

// The reply frames of the requests sent on a connection, read in turn. It
// never reads past the frames it expects, `expected` bytes in all, and asks
// for all of them at each receive, so that replies that have come whole
// take one receive and no wait.
class ReplyReader {
 public:
  ReplyReader(int fd, std::size_t expected) : fd_(fd), expected_(expected) {}

  // The next reply, which counts only when it carries an answer buffer of
  // `answer_size` bytes and the call's `number`, or no number: a resident
  // of the older forms leaves it 0.
  Outcome Next(std::size_t answer_size, std::uint16_t number,
               Clock::time_point deadline, std::optional<MuxReply>& reply) {
    std::size_t start = taken_;
    std::size_t header_end = start + kMuxReplyHeaderSize;
    if (!FillTo(header_end, deadline)) {
      return closed_ && bytes_.size() == start ? Outcome::kClosedUnanswered
                                               : Outcome::kFailed;
    }
    std::string_view bytes = bytes_;
    std::optional<std::size_t> body =
        MuxReplyBodySize(bytes.substr(start, kMuxReplyHeaderSize));
    if (!body || *body != answer_size) return Outcome::kBroken;
    if (!FillTo(header_end + *body, deadline)) return Outcome::kFailed;
    taken_ = header_end + *body;
    reply =
        DecodeMuxReply(std::string_view(bytes_).substr(start, taken_ - start));
    if (reply && (reply->number == 0 || reply->number == number)) {
      return Outcome::kAnswered;
    }
    reply.reset();
    return Outcome::kBroken;
  }

 private:
  // Receives until `size` bytes (within the expected ones) are in hand;
  // false when the peer closes first, fails or the deadline passes.
  bool FillTo(std::size_t size, Clock::time_point deadline) {
    while (bytes_.size() < size) {
      std::size_t filled = bytes_.size();
      bytes_.resize(expected_);
      ssize_t got = RetryOnEintr([&] {
        return recv(fd_, bytes_.data() + filled, expected_ - filled, 0);
      });
      bytes_.resize(filled +
                    static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got > 0) continue;
      if (got < 0 && errno == EAGAIN &&
          (ReadableSoon(fd_, deadline) || WaitFor(fd_, POLLIN, deadline))) {
        continue;
      }
      closed_ = got == 0 || errno == ECONNRESET;
      return false;
    }
    return true;
  }

  int fd_;
  std::size_t expected_;
  std::string bytes_;
  std::size_t taken_ = 0;  // the replies handed out end here
  bool closed_ = false;    // the peer closed or reset the connection
};

// The connection to the resident that the run's calls share, and what the
// run has learnt about that resident. One per process: a run asks one id.
struct Resident {
  std::string path;
  UniqueFd connection;  // open while the resident keeps it for more calls
  // The number of the last request sent on `connection`.
  std::uint16_t last_number = 0;
  // The folders on the socket's path passed FindMuxFolderFault.
  bool folder_trusted = false;
  // The resident closed on a marked frame without a reply: a resident of
  // the first form that refuses the mark; it is asked without it.
  bool refuses_mark = false;
  // The resident closed on a frame on the condition "only when present"
  // without a reply: a resident that keeps connections but does not know
  // the condition. Requests then wait for the check's answer.
  bool refuses_condition = false;
  // No socket was there: mostly no resident is installed, and a run asks
  // for every message. The run goes on without one rather than look again.
  bool absent = false;
};

Resident& TheResident() {
  static Resident resident;
  return resident;
}

// Whether the run found no socket for multiplex id `id`: its calls then end
// unanswered, and a lookup per message need not even prepare them.
bool KnownAbsent(std::uint8_t id) {
  const Resident& resident = TheResident();
  return resident.absent &&
         resident.path == MuxSocketPath(MuxSocketFolder(), id);
}

// Whether a socket is at `resident.path`, in the socket folder `folder`
// that no other user could change (looked at once a run: what passed
// stays so). Mostly no resident is installed: one lstat then answers what
// a socket, a failed connect and a close would.
bool SocketThere(Resident& resident, std::string_view folder) {
  struct stat st {};
  if (lstat(resident.path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return false;
  }
  if (!resident.folder_trusted) {
    resident.folder_trusted = !FindMuxFolderFault(folder);
  }
  return resident.folder_trusted;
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

// One call on its way: the registers it was issued with, where its answer
// goes, the frame the resident gets and its reply, when one came.
struct Call {
  RegisterSet in;
  bool extended = false;
  std::span<char> answer;
  // request.conditional: the call waits for the answer to the last call
  // before it without the condition; it is made only when that reports the
  // resident present.
  MuxRequest request;
  bool sent_on_condition = false;  // its last frame carried the condition
  std::uint16_t number = 0;        // of its last frame on its connection
  std::optional<MuxReply> reply;
};

using PresenceRule = bool (*)(std::uint16_t ax);

// The size of the request frame of `request`.
std::size_t FrameSize(const MuxRequest& request) {
  return kMuxHeaderSize + request.request_block.size() +
         request.answer_buffer.size();
}

// Settles the calls on the condition that follow `check`, whose answer is
// in: when it reports the resident present they are made as any call, and
// otherwise they end unanswered. Returns the index past them when they end,
// `after` (the index of the first of them) when they go on.
std::size_t Settle(std::span<Call> calls, std::size_t after, const Call& check,
                   PresenceRule present) {
  std::size_t end = after;
  while (end < calls.size() && calls[end].request.conditional) ++end;
  if (end == after) return after;
  if (check.reply && present(check.reply->registers.ax)) {
    for (std::size_t i = after; i < end; ++i) {
      calls[i].request.conditional = false;
    }
    return after;
  }
  return end;
}

// The calls of `calls` to the resident of multiplex id `id`, in turn, each
// within one deadline for every connection and retry it takes, counted from
// the end of the call before it. A call goes on the connection an earlier
// call left open when there is one; a resident that has closed it meanwhile
// (it drops connections idle for a second) is connected anew. On such a kept
// connection the calls go out in one write and their replies are read in
// turn; on a new one the first call goes alone, since its reply tells
// whether the resident keeps the connection, but for the calls on the
// condition behind it, which the resident answers only when its reply to
// the first reports it present by `present`. A request carries the mark
// unless the resident refused it; a resident that closes on the mark without
// a reply is asked once more without it, and one that closes on the
// condition is sent no condition again. A reply without the mark closes the
// connection, and only a clean close lets the reply count, as before the
// mark. The calls sent behind a reply that ended the connection go again on
// a new one; so do those on the condition, without it, when the check
// reported the resident present.
//
// A session is broken when anything but the awaited replies comes: bytes
// that wait on a kept connection before its next call, or, in the place of a
// reply, bytes that are no reply or a reply numbered for another call. A
// call that finds its session broken goes again on a new connection, unless
// that connection was made for it. A resident that does not number its
// replies has its connection closed at the end, so that a late frame of
// these calls cannot meet a later call.
void Exchange(std::uint8_t id, std::span<Call> calls, PresenceRule present) {
  Resident& resident = TheResident();
  const std::string folder = MuxSocketFolder();
  std::string path = MuxSocketPath(folder, id);
  // A new resident takes the place of the last, whose connection closes.
  if (resident.path != path) {
    resident = Resident();
    resident.path = path;
  }
  std::size_t next = 0;  // the first call not yet done
  Clock::time_point deadline = Clock::now() + kExchangeTimeLimit;
  // Call `next` is done; the calls on the condition behind it are settled.
  auto done = [&] {
    next = Settle(calls, next + 1, calls[next], present);
    deadline = Clock::now() + kExchangeTimeLimit;
  };
  bool unnumbered = false;  // a reply came without a number
  while (next < calls.size() && !resident.absent) {
    if (resident.connection.valid() &&
        AnythingWaits(resident.connection.get())) {
      resident.connection.Close();
    }
    bool fresh = !resident.connection.valid();
    if (fresh) {
      if (!SocketThere(resident, folder)) {
        resident.absent = true;
        return;
      }
      resident.connection = ConnectTrusted(path, deadline);
      resident.last_number = 0;
      if (!resident.connection.valid()) {
        done();
        continue;
      }
    }
    auto goes_along = [&](const MuxRequest& request) {
      return request.conditional
                 ? !resident.refuses_condition && !resident.refuses_mark
                 : !fresh;
    };
    std::string frames;
    std::size_t expected = 0;  // bytes of the replies, at most
    const std::size_t first = next;
    std::size_t end = next;
    do {
      calls[end].request.more_calls = !resident.refuses_mark;
      calls[end].sent_on_condition = calls[end].request.conditional;
      calls[end].number = resident.last_number =
          NextMuxCallNumber(resident.last_number);
      frames += EncodeMuxRequest(calls[end].request);
      expected += kMuxReplyHeaderSize + calls[end].request.answer_buffer.size();
      ++end;
    } while (end < calls.size() && goes_along(calls[end].request) &&
             frames.size() + FrameSize(calls[end].request) <=
                 kMostBytesTogether);
    int fd = resident.connection.get();
    bool closed = false;
    bool sent = Send(fd, frames, deadline, closed);
    ReplyReader replies(fd, expected);
    while (next < end) {
      Call& call = calls[next];
      Outcome outcome = closed ? Outcome::kClosedUnanswered : Outcome::kFailed;
      if (sent) {
        outcome = replies.Next(call.request.answer_buffer.size(), call.number,
                               deadline, call.reply);
      }
      if (outcome == Outcome::kAnswered && call.reply->number == 0) {
        unnumbered = true;
      }
      bool marked = call.request.more_calls;
      if (outcome == Outcome::kAnswered && call.reply->kept_open && marked) {
        std::size_t before = next;
        done();
        // The check did not report the resident present: it answers none
        // of the calls sent on the condition behind it.
        if (next > before + 1 && before + 1 < end) {
          resident.connection.Close();
          break;
        }
        continue;
      }
      bool closed_cleanly = resident.connection.Close() == 0;
      if (outcome == Outcome::kAnswered) {
        if (!closed_cleanly) call.reply.reset();
        done();
      } else if (outcome == Outcome::kBroken) {
        if (fresh) done();
      } else if (outcome == Outcome::kFailed) {
        call.reply.reset();
        done();
      } else if (call.sent_on_condition) {
        resident.refuses_condition = true;
      } else if (fresh && next == first) {
        // Closed without a reply on a connection made for this call: a
        // resident that refuses the mark, or one that cannot answer.
        if (!marked) {
          done();
        } else {
          resident.refuses_mark = true;
        }
      }
      break;
    }
  }
  if (unnumbered) resident.connection.Close();
}

Call Prepare(const RegisterSet& in, bool extended) {
  Call call;
  call.in = in;
  call.extended = extended;
  MuxRequest& request = call.request;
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
  call.answer = DataSegmentBytes(request.registers.es, request.registers.di);
  request.request_block.assign(block.begin(), block.end());
  request.answer_buffer.assign(call.answer.begin(), call.answer.end());
  return call;
}

// Copies the answer of `call` into place and returns its registers: those
// it was issued with when no answer came.
RegisterSet Finish(const Call& call) {
  if (!call.reply) return call.in;
  std::copy(call.reply->answer_buffer.begin(), call.reply->answer_buffer.end(),
            call.answer.begin());
  RegisterSet out = call.reply->registers;
  if (!call.extended) {
    out.ds = call.in.ds;
    out.es = call.in.es;
  }
  return out;
}

// Issues `calls`, all of one multiplex id, in turn, unless the interrupt
// number says otherwise.
void Issue(int& interrupt_number, std::span<Call> calls, PresenceRule present) {
  if (interrupt_number < 0 || interrupt_number > 255) {
    interrupt_number = -1;
    return;
  }
  if (interrupt_number != kMultiplexInterrupt) return;
  Exchange(static_cast<std::uint8_t>(calls[0].in.ax >> 8), calls, present);
}

}  // namespace

void CallInterrupt(int& interrupt_number, const RegisterSet& in,
                   RegisterSet& out) {
  Call call = Prepare(in, false);
  Issue(interrupt_number, std::span(&call, 1), nullptr);
  out = Finish(call);
}

void CallInterruptExtended(int& interrupt_number, const RegisterSet& in,
                           RegisterSet& out) {
  Call call = Prepare(in, true);
  Issue(interrupt_number, std::span(&call, 1), nullptr);
  out = Finish(call);
}

void CallInterruptThenInTurn(int& interrupt_number, const RegisterSet& check,
                             RegisterSet& check_out,
                             bool (*present)(std::uint16_t ax),
                             std::span<const RegisterSet> in,
                             std::span<RegisterSet> out) {
  if (interrupt_number == kMultiplexInterrupt &&
      KnownAbsent(static_cast<std::uint8_t>(check.ax >> 8))) {
    check_out = check;
    std::copy(in.begin(), in.end(), out.begin());
    return;
  }
  std::vector<Call> calls;
  calls.push_back(Prepare(check, false));
  for (const RegisterSet& registers : in) {
    calls.push_back(Prepare(registers, true));
    calls.back().request.conditional = true;
  }
  Issue(interrupt_number, calls, present);
  check_out = Finish(calls[0]);
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = Finish(calls[i + 1]);
}

}  // namespace echoback
