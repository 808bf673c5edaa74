// The caller's reading of the reply frames to the requests it sent on a
// connection to a resident, one reply after another in the order of the
// requests (the session rules are in platform/mux_wire.h). Internal to
// src/platform/.
#ifndef ECHOBACK_PLATFORM_MUX_REPLY_READER_H_
#define ECHOBACK_PLATFORM_MUX_REPLY_READER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/mux_wire.h"

namespace echoback {

// How the wait for one reply ended.
enum class ReplyOutcome {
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

// Reads from `fd` no further than the reply frames it awaits, `expected`
// bytes in all, so that whatever the resident sends behind them stays
// unread and shows that the session is broken. It asks for all of them at
// each receive: replies that have come whole take one receive and no wait.
class MuxReplyReader {
 public:
  MuxReplyReader(int fd, std::size_t expected) : fd_(fd), expected_(expected) {}

  // The next reply, which counts only when it carries an answer buffer of
  // `answer_size` bytes and the call's `number`, or no number (0, from a
  // resident of an older form). `reply` is set only when it counts.
  ReplyOutcome Next(std::size_t answer_size, std::uint16_t number,
                    std::chrono::steady_clock::time_point deadline,
                    std::optional<MuxReply>& reply);

 private:
  bool FillTo(std::size_t size, std::chrono::steady_clock::time_point deadline);

  int fd_;
  std::size_t expected_;
  std::string bytes_;      // received, at most `expected_`
  std::size_t taken_ = 0;  // the replies handed out end here
  bool closed_ = false;    // the peer closed or reset the connection
};

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_MUX_REPLY_READER_H_
