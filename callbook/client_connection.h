// One client's connection to callbookd: request frames read to their
// announced length, each answered by a reply frame as the session rules of
// platform/mux_wire.h have it (the mark, the condition, the numbers). The
// requests that came together are answered together, their replies in one
// write, and one round of a receive and a write at a time, so that a client
// that never stops sending cannot keep its thread from the others.
#ifndef ECHOBACK_CALLBOOK_CLIENT_CONNECTION_H_
#define ECHOBACK_CALLBOOK_CLIENT_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "callbook/callbook.h"
#include "platform/posix_fd.h"

namespace echoback::callbook {

using Clock = std::chrono::steady_clock;

// For each request: longer than the verification program waits for the
// answer to a call (400 ms), so that a slow but working exchange is never
// cut; short enough that connections left idle on purpose are soon
// dropped. A run that pauses longer between its calls connects anew.
inline constexpr std::chrono::seconds kClientTimeLimit{1};

class Client {
 public:
  // Takes the non-blocking connection `fd`, which closes when the client
  // goes; its first request is due within kClientTimeLimit.
  explicit Client(UniqueFd fd);

  int fd() const { return fd_.get(); }
  // When the request awaited is late and the connection is to be dropped:
  // kClientTimeLimit after the connection or the last reply that went out
  // whole, whatever came since.
  Clock::time_point deadline() const { return deadline_; }
  // Replies are in hand that the peer has not taken yet.
  bool writing() const { return sent_ < reply_.size(); }
  // Bytes of a further request are in hand.
  bool holds_request() const { return !frame_.empty(); }

  enum class Step { kWaiting, kAnswered, kEnded };

  // Moves the exchange on by one round, the requests in hand answered and
  // their replies sent, as far as that goes without waiting: kAnswered when
  // they went out whole and the connection waits for the next request (with
  // a new deadline), kWaiting when it waits for the peer in the middle of
  // one, kEnded once the connection is done, well or not: the peer closed,
  // a frame was malformed, the last request was unmarked, or the socket
  // failed. Requests of multiplex ids other than `id` come back unchanged.
  Step Progress(std::uint8_t id, const Callbook& callbook);

 private:
  std::optional<bool> AnswerInHand(std::uint8_t id, const Callbook& callbook);
  std::optional<bool> Receive(std::uint8_t id, const Callbook& callbook);
  bool Send();

  UniqueFd fd_;
  Clock::time_point deadline_;
  // The bytes received and not yet answered: a frame, or its start, first.
  std::string frame_;
  std::size_t wanted_ = 0;  // length of the frame in hand once its header is
  bool keep_open_ = false;
  // The number of the last request decoded on the connection, answered or
  // not: the one its reply carries.
  std::uint16_t number_ = 0;
  // The reply to the last request without the condition "only when
  // present" reported the resident present.
  bool present_ = false;
  // The replies of the round; reply_[0, sent_) has gone out.
  std::string reply_;
  std::size_t sent_ = 0;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CLIENT_CONNECTION_H_
