/*
 * Drives MuxReplyReader over a real socket pair: the test plays the resident by writing frames
 * made with EncodeMuxReply, closes that end where a case asks for it, and checks what Next()
 * reports. The first test gives a fresh pair and reader to each way a single reply can arrive or
 * fail. The second takes three replies from one reader, asked for in the order they were sent, and
 * then reads the socket itself to see what was left.
 */
#include "platform/mux_reply_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix_fd.h"

namespace echoback {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// A connected pair of non-blocking stream sockets: the reader's end and
// the resident's.
struct SocketPair {
  SocketPair() {
    int ends[2];
    // Non-blocking ends matter: recv() on an empty socket then returns EAGAIN and the reader waits
    // in poll() up to its deadline. A blocking end would hang the cases where nothing more comes.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0,
                         ends),
              0);
    reader = UniqueFd(ends[0]);
    resident = UniqueFd(ends[1]);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(resident.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  UniqueFd reader;
  UniqueFd resident;
};

std::string Reply(std::uint16_t number, std::string answer) {
  MuxReply reply;
  reply.registers.ax = 0x9901;
  reply.number = number;
  reply.kept_open = true;
  reply.answer_buffer = std::move(answer);
  return EncodeMuxReply(reply);
}

// What the resident sends in the place of the reply to call 2, whose answer
// is 3 bytes, and whether it then closes.
TEST(MuxReplyReaderTest, OnlyAWholeReplyOfTheAwaitedCallCounts) {
  const std::string whole = Reply(2, "abc");
  // A whole frame here is 32 header bytes and 3 of answer, 35 in all. Cut at 20, the header is
  // incomplete but bytes have come, so the close counts as kFailed and not kClosedUnanswered. Cut
  // at 34, the header passes and the wait for the last byte runs out.
  const struct {
    const char* name;
    std::string bytes;
    bool close;
    ReplyOutcome outcome;
  } kCases[] = {
      {"numbered for the call", whole, false, ReplyOutcome::kAnswered},
      {"not numbered", Reply(0, "abc"), false, ReplyOutcome::kAnswered},
      {"numbered for another call", Reply(1, "abc"), false,
       ReplyOutcome::kBroken},
      {"another answer length", Reply(2, "abcd"), false, ReplyOutcome::kBroken},
      {"no reply frame", std::string(whole.size(), 'x'), false,
       ReplyOutcome::kBroken},
      {"closed before a byte", "", true, ReplyOutcome::kClosedUnanswered},
      {"closed within the frame", whole.substr(0, 20), true,
       ReplyOutcome::kFailed},
      {"half a frame, then nothing", whole.substr(0, 34), false,
       ReplyOutcome::kFailed},
      {"nothing", "", false, ReplyOutcome::kFailed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    if (!c.bytes.empty()) pair.Send(c.bytes);
    if (c.close) pair.resident.Close();
    MuxReplyReader replies(pair.reader.get(), whole.size());
    std::optional<MuxReply> reply;
    EXPECT_EQ(
        replies.Next(3, 2, Clock::now() + std::chrono::milliseconds(20), reply),
        c.outcome);
    EXPECT_EQ(reply.has_value(), c.outcome == ReplyOutcome::kAnswered);
    if (reply) {
      EXPECT_EQ(reply->answer_buffer, "abc");
    }
  }
}

// Replies that came together are handed out in turn, and whatever the
// resident sent behind them stays unread for the caller to see.
TEST(MuxReplyReaderTest, ReadsNoFurtherThanTheAwaitedReplies) {
  SocketPair pair;
  pair.Send(Reply(1, "") + Reply(2, "first") + Reply(3, "second") + "extra");
  // Three headers of 32 bytes and answers of 0, 5 and 6 bytes make 107, so "extra" lies just past
  // what the reader may receive.
  const std::size_t expected = 3 * kMuxReplyHeaderSize + 11;
  MuxReplyReader replies(pair.reader.get(), expected);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::vector<std::string> answers;
  for (std::uint16_t number = 1; number <= 3; ++number) {
    std::optional<MuxReply> reply;
    const std::size_t size = number == 1 ? 0 : number == 2 ? 5 : 6;
    ASSERT_EQ(replies.Next(size, number, deadline, reply),
              ReplyOutcome::kAnswered);
    answers.push_back(reply->answer_buffer);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"", "first", "second"}));
  char rest[16];
  EXPECT_EQ(read(pair.reader.get(), rest, sizeof rest), 5);
  EXPECT_EQ(std::string(rest, 5), "extra");
}

}  // namespace
}  // namespace echoback
