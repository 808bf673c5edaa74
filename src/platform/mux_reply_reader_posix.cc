#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/mux_reply_reader.h"
#include "platform/posix_fd.h"

namespace echoback {

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace

ReplyOutcome MuxReplyReader::Next(std::size_t answer_size, std::uint16_t number,
                                  Clock::time_point deadline,
                                  std::optional<MuxReply>& reply) {
  std::size_t start = taken_;
  std::size_t header_end = start + kMuxReplyHeaderSize;
  if (!FillTo(header_end, deadline)) {
    return closed_ && bytes_.size() == start ? ReplyOutcome::kClosedUnanswered
                                             : ReplyOutcome::kFailed;
  }
  std::string_view bytes = bytes_;
  std::optional<std::size_t> body =
      MuxReplyBodySize(bytes.substr(start, kMuxReplyHeaderSize));
  if (!body || *body != answer_size) return ReplyOutcome::kBroken;
  if (!FillTo(header_end + *body, deadline)) return ReplyOutcome::kFailed;
  taken_ = header_end + *body;
  reply =
      DecodeMuxReply(std::string_view(bytes_).substr(start, taken_ - start));
  if (reply && (reply->number == 0 || reply->number == number)) {
    return ReplyOutcome::kAnswered;
  }
  reply.reset();
  return ReplyOutcome::kBroken;
}

// Receives until `size` bytes (within the expected ones) are in hand; false
// when the peer closes first, fails or the deadline passes.
bool MuxReplyReader::FillTo(std::size_t size, Clock::time_point deadline) {
  while (bytes_.size() < size) {
    std::size_t filled = bytes_.size();
    bytes_.resize(expected_);
    ssize_t got = RetryOnEintr([&] {
      return recv(fd_, bytes_.data() + filled, expected_ - filled, 0);
    });
    bytes_.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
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

}  // namespace echoback
