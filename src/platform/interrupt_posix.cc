#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/data_segment.h"
#include "platform/interrupt.h"
#include "platform/mux_connection.h"
#include "platform/mux_reply_reader.h"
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
// Requests that go out in one write add up to no more than this, so that
// the write never waits for room while the resident's replies wait for us.
constexpr std::size_t kMostBytesTogether = 64 * 1024;

// The kinds of resident of the session rules (platform/mux_wire.h), newest
// first. Each is served with less than the one before it, so a run takes a
// resident for the newest until its answers show an older one, and never for
// a newer one again.
enum class ResidentForm {
  // Keeps connections, knows the condition and numbers its replies.
  kNumbering,
  // As kNumbering, but its replies are not numbered: its connection lasts
  // one platform call, so that a late frame cannot meet a later call.
  kUnnumbered,
  // Keeps connections but closes without a reply on the condition: it is
  // sent none again, and its requests wait for the check's reply.
  kWithoutCondition,
  // The first form, which closes without a reply on the mark: one unmarked
  // call per connection.
  kWithoutMark,
  // No socket was there: mostly no resident is installed, and a run asks
  // for every message. The run goes on without one rather than look again.
  kAbsent,
};

// The resident the run's calls go to and what the run has learnt about it;
// one at a time, since a run asks one id, and each run starts with a new
// one (ForgetResidents). `connection` is open only while
// the resident keeps it for more calls, with `last_number` requests sent on
// it; `form` only ever moves to an older kind.
struct Resident {
  std::uint8_t id = 0;
  std::string folder;
  std::string path;
  UniqueFd connection;
  std::uint16_t last_number = 0;
  // The folders on the socket's path passed FindMuxFolderFault.
  bool folder_trusted = false;
  ResidentForm form = ResidentForm::kNumbering;

  // The resident has shown itself of form `shown` or an older one.
  void Learn(ResidentForm shown) { form = std::max(form, shown); }

  // Whether a socket is at `path`, in a socket folder that no other user
  // could change (looked at once a run: what passed stays so). Mostly no
  // resident is installed: one lstat then answers what a socket, a failed
  // connect and a close would.
  bool SocketThere() {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    if (!folder_trusted) folder_trusted = !FindMuxFolderFault(folder);
    return folder_trusted;
  }
};

Resident& TheResident() {
  static Resident resident;
  return resident;
}

// The resident of multiplex id `id` in the socket folder named now. A new
// one takes the place of the last, whose connection closes; the socket's
// path is built only then.
Resident& ResidentFor(std::uint8_t id) {
  Resident& resident = TheResident();
  std::string folder = MuxSocketFolder();
  if (resident.path.empty() || resident.id != id || resident.folder != folder) {
    resident = Resident();
    resident.id = id;
    resident.folder = std::move(folder);
    resident.path = MuxSocketPath(resident.folder, id);
  }
  return resident;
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
std::size_t SettleConditions(std::span<Call> calls, std::size_t after,
                             const Call& check, PresenceRule present) {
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

// The calls of one platform call to the resident, in turn, by the session
// rules of platform/mux_wire.h. Each round chooses the calls that go
// together from the first not yet done, sends them in one write, and reads
// and settles their replies until one ends the session. Each call has one
// deadline for every connection and retry it takes, counted from the end of
// the call before it.
class Exchange {
 public:
  Exchange(Resident& resident, std::span<Call> calls, PresenceRule present)
      : resident_(resident), calls_(calls), present_(present) {}

  void Run() {
    while (next_ < calls_.size() && resident_.form != ResidentForm::kAbsent) {
      if (resident_.connection.valid() &&
          AnythingWaits(resident_.connection.get())) {
        resident_.connection.Close();  // a broken session
      }
      const bool fresh = !resident_.connection.valid();
      if (fresh && !Connect()) continue;
      const std::size_t end = ChooseBatch(fresh);
      ReadAndSettle(end, fresh, SendBatch(end));
    }
    if (resident_.form != ResidentForm::kNumbering) {
      resident_.connection.Close();
    }
  }

 private:
  // A new connection for call `next_`; false when there is none: without a
  // socket the resident is absent, and otherwise the call is done
  // unanswered.
  bool Connect() {
    if (!resident_.SocketThere()) {
      resident_.Learn(ResidentForm::kAbsent);
      return false;
    }
    resident_.connection = ConnectToResident(resident_.path, deadline_);
    resident_.last_number = 0;
    if (!resident_.connection.valid()) {
      Done();
      return false;
    }
    return true;
  }

  // The end of the calls that go in one write from `next_` on: on a kept
  // connection all that follow, on a new one (whose first reply tells
  // whether the resident keeps it) only the calls on the condition behind
  // the first, and none on the condition to a resident that does not know
  // it; together no more than kMostBytesTogether.
  std::size_t ChooseBatch(bool fresh) const {
    std::size_t end = next_;
    std::size_t bytes = 0;
    do {
      bytes += FrameSize(calls_[end].request);
      ++end;
    } while (end < calls_.size() &&
             (calls_[end].request.conditional
                  ? resident_.form < ResidentForm::kWithoutCondition
                  : !fresh) &&
             bytes + FrameSize(calls_[end].request) <= kMostBytesTogether);
    return end;
  }

  // Numbers the calls from `next_` to `end` on the connection, marks them
  // unless the resident refuses the mark, and sends them in one write.
  // Returns nothing when they went out, and otherwise what came of them:
  // kClosedUnanswered when the resident had closed the connection.
  std::optional<ReplyOutcome> SendBatch(std::size_t end) {
    std::string frames;
    for (std::size_t i = next_; i < end; ++i) {
      Call& call = calls_[i];
      call.request.more_calls = resident_.form < ResidentForm::kWithoutMark;
      call.sent_on_condition = call.request.conditional;
      call.number = resident_.last_number =
          NextMuxCallNumber(resident_.last_number);
      frames += EncodeMuxRequest(call.request);
    }
    bool closed = false;
    if (SendWhole(resident_.connection.get(), frames, deadline_, closed)) {
      return std::nullopt;
    }
    return closed ? ReplyOutcome::kClosedUnanswered : ReplyOutcome::kFailed;
  }

  // Reads the replies to the calls from `next_` to `end` in turn, settling
  // each, until the calls are done or a reply (or its absence) ends the
  // session: the connection is then closed, and the calls not done go on a
  // new one. `fresh`: the connection was made for call `next_`; `unsent`:
  // what came of calls that could not be sent.
  void ReadAndSettle(std::size_t end, bool fresh,
                     std::optional<ReplyOutcome> unsent) {
    std::size_t expected = 0;
    for (std::size_t i = next_; i < end; ++i) {
      expected += kMuxReplyHeaderSize + calls_[i].request.answer_buffer.size();
    }
    MuxReplyReader replies(resident_.connection.get(), expected);
    const std::size_t first = next_;
    while (next_ < end) {
      Call& call = calls_[next_];
      const ReplyOutcome outcome =
          unsent ? *unsent
                 : replies.Next(call.request.answer_buffer.size(), call.number,
                                deadline_, call.reply);
      if (outcome == ReplyOutcome::kAnswered && call.reply->number == 0) {
        resident_.Learn(ResidentForm::kUnnumbered);
      }
      if (outcome == ReplyOutcome::kAnswered && call.reply->kept_open &&
          call.request.more_calls) {
        const std::size_t behind = next_ + 1;
        Done();
        // The check did not report the resident present: it answers none
        // of the calls sent on the condition behind it.
        if (next_ > behind && behind < end) {
          resident_.connection.Close();
          return;
        }
        continue;
      }
      const bool closed_cleanly = resident_.connection.Close() == 0;
      SettleEnded(outcome, closed_cleanly, fresh, next_ == first);
      return;
    }
  }

  // Settles call `next_`, whose reply, or its absence, ended the session:
  // it is done, or it goes again on a new connection. `fresh`: the
  // connection was made for the batch, whose first call it is when
  // `first_of_batch`.
  void SettleEnded(ReplyOutcome outcome, bool closed_cleanly, bool fresh,
                   bool first_of_batch) {
    Call& call = calls_[next_];
    switch (outcome) {
      case ReplyOutcome::kAnswered:
        // A reply without the mark counts only with a clean close, as
        // before the mark.
        if (!closed_cleanly) call.reply.reset();
        Done();
        return;
      case ReplyOutcome::kBroken:
        // On a connection made for it the resident cannot answer it.
        if (fresh) Done();
        return;
      case ReplyOutcome::kFailed:
        Done();
        return;
      case ReplyOutcome::kClosedUnanswered:
        if (call.sent_on_condition) {
          resident_.Learn(ResidentForm::kWithoutCondition);
        } else if (fresh && first_of_batch) {
          // A resident that refuses the mark, or one that cannot answer.
          if (call.request.more_calls) {
            resident_.Learn(ResidentForm::kWithoutMark);
          } else {
            Done();
          }
        }
        // Otherwise the resident closed a kept connection meanwhile.
        return;
    }
  }

  // Call `next_` is done; the calls on the condition behind it are settled,
  // and the next call has its own deadline.
  void Done() {
    next_ = SettleConditions(calls_, next_ + 1, calls_[next_], present_);
    deadline_ = Clock::now() + kExchangeTimeLimit;
  }

  Resident& resident_;
  std::span<Call> calls_;
  PresenceRule present_;
  std::size_t next_ = 0;  // the first call not yet done
  Clock::time_point deadline_ = Clock::now() + kExchangeTimeLimit;
};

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
  const auto id = static_cast<std::uint8_t>(calls[0].in.ax >> 8);
  Exchange(ResidentFor(id), calls, present).Run();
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

bool ResidentMayAnswer() { return TheResident().form != ResidentForm::kAbsent; }

void ForgetResidents() { TheResident() = Resident(); }

void CallInterruptThenInTurn(int& interrupt_number, const RegisterSet& check,
                             RegisterSet& check_out,
                             bool (*present)(std::uint16_t ax),
                             std::span<const RegisterSet> in,
                             std::span<RegisterSet> out) {
  // Without a socket for the id a lookup per message need not even prepare
  // its calls: they would end unanswered.
  if (interrupt_number == kMultiplexInterrupt &&
      ResidentFor(static_cast<std::uint8_t>(check.ax >> 8)).form ==
          ResidentForm::kAbsent) {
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
