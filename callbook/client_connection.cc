#include "callbook/client_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "callbook/resident.h"
#include "platform/mux_wire.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {

namespace {

// Holds the requests a lookup sends together: 03h (36 + 1 + 100 bytes) and
// the lookup request (36 + 507 + n + 600).
constexpr std::size_t kFirstRead = 4096;

}  // namespace

Client::Client(UniqueFd fd)
    : fd_(std::move(fd)), deadline_(Clock::now() + kClientTimeLimit) {}

Client::Step Client::Progress(std::uint8_t id, const Callbook& callbook) {
  if (!writing()) {
    std::optional<bool> received = Receive(id, callbook);
    if (!received) return Step::kEnded;
    if (!*received) return Step::kWaiting;
  }
  if (!Send()) return Step::kEnded;
  if (writing()) return Step::kWaiting;
  if (!keep_open_) return Step::kEnded;
  deadline_ = Clock::now() + kClientTimeLimit;
  reply_.clear();
  sent_ = 0;
  return Step::kAnswered;
}

// Answers the request in hand when it has come whole, appending its reply to
// reply_: true when answered, false when more bytes must come first, nullopt
// when it is malformed. What follows an unmarked frame is never answered,
// since the connection closes after its reply; after a marked one it is the
// start of the next frame.
std::optional<bool> Client::AnswerInHand(std::uint8_t id,
                                         const Callbook& callbook) {
  if (!wanted_ && frame_.size() >= kMuxHeaderSize) {
    std::optional<std::size_t> body =
        MuxRequestBodySize(std::string_view(frame_).substr(0, kMuxHeaderSize));
    if (!body) return std::nullopt;
    wanted_ = kMuxHeaderSize + *body;
  }
  if (!wanted_ || frame_.size() < wanted_) return false;
  std::optional<MuxRequest> request =
      DecodeMuxRequest(std::string_view(frame_).substr(0, wanted_));
  if (!request) return std::nullopt;
  number_ = NextMuxCallNumber(number_);
  if (request->conditional && !present_) {
    // Not answered: nothing goes back for it. An unmarked one was the
    // client's last, so the connection ends; a marked one keeps it, and the
    // frames in hand behind it are read on, also when it came first.
    if (!request->more_calls) return std::nullopt;
    keep_open_ = true;
  } else {
    MuxReply reply = AnswerRequest(*request, id, callbook);
    if (!request->conditional) present_ = ReportsPresent(reply.registers.ax);
    keep_open_ = request->more_calls;
    reply.kept_open = keep_open_;
    reply.number = number_;
    reply_ += EncodeMuxReply(reply);
  }
  frame_.erase(0, wanted_);
  wanted_ = 0;
  return true;
}

// true once requests are answered in reply_, false when more bytes must come
// first, nullopt when the connection is to end. Every marked request in hand
// is answered before the replies go, so that a client that sends several at
// once gets their replies in one write; a malformed one behind them ends the
// connection once they have gone. One receive a round: the bytes that come
// meanwhile wait for the next. The first read asks for more than a header,
// so that the frames of a lookup that have arrived whole take one read.
std::optional<bool> Client::Receive(std::uint8_t id, const Callbook& callbook) {
  bool received = false;
  for (;;) {
    std::optional<bool> answered = AnswerInHand(id, callbook);
    if (answered.value_or(false) && keep_open_) continue;
    if (!reply_.empty()) return true;
    if (!answered) return std::nullopt;
    if (received) return false;
    // Reads only when the bytes in hand hold no whole frame.
    std::size_t filled = frame_.size();
    std::size_t room = std::max(wanted_, filled + kFirstRead) - filled;
    frame_.resize(filled + room);
    ssize_t count = RetryOnEintr(
        [&] { return recv(fd_.get(), frame_.data() + filled, room, 0); });
    int error = errno;
    frame_.resize(filled +
                  static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    if (count == 0) return std::nullopt;
    if (count < 0) {
      if (error == EAGAIN) return false;
      return std::nullopt;
    }
    received = true;
  }
}

// Sends what is left of the replies; false when the connection failed.
bool Client::Send() {
  while (writing()) {
    ssize_t count = RetryOnEintr([&] {
      return send(fd_.get(), reply_.data() + sent_, reply_.size() - sent_,
                  MSG_NOSIGNAL);
    });
    if (count < 0) return errno == EAGAIN;
    sent_ += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace echoback::callbook
