/*
 * Drives a Client by hand over a socket pair, with no daemon and no threads. A test queues encoded
 * request frames on the peer's end, runs single rounds of the client with Progress, and then
 * decodes what came back with Replies. Both ends are nonblocking, so a missing reply shows up as
 * an empty result or a wrong step instead of a hang. The step tells whether the connection goes
 * on, and the reply numbers tell which requests were answered.
 */
#include "callbook/client_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "callbook/callbook_builder.h"
#include "platform/mux_wire.h"
#include "platform/posix_fd.h"
#include "tests/support/callbookd_harness.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {
namespace {

constexpr std::uint8_t kId = 0x99;
using Step = Client::Step;

// The request is taken by value, so the marks set here never reach the caller's copy.
std::string Frame(MuxRequest request, bool more, bool conditional = false) {
  request.more_calls = more;
  request.conditional = conditional;
  return EncodeMuxRequest(request);
}

// A Client on one end of a socket pair; the test is the peer on the other.
class ClientTest : public ::testing::Test {
 protected:
  // The callbook holds one record, so Q1ABC is found and a lookup of Q9NONE is not.
  ClientTest() {
    RecordView john;
    john.callsign = "Q1ABC";
    john.first_name = "John";
    CallbookBuilder builder;
    builder.Add(john);
    callbook_ = builder.Build().callbook;
    Reconnect();
  }

  // A new client on a new connection.
  void Reconnect() {
    int ends[2];
    // SOCK_NONBLOCK applies to both ends: Replies relies on it to stop once the peer's end is
    // drained.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0,
                         ends),
              0);
    client_.emplace(UniqueFd(ends[0]));
    peer_ = UniqueFd(ends[1]);
    // Part of a frame left from the old connection would otherwise be read as the start of the
    // first reply on the new one.
    received_.clear();
  }

  // The bytes must fit into the socket at once, since a short send fails the assertion.
  // MSG_NOSIGNAL turns a closed client into a failed check instead of a SIGPIPE.
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  Step Progress() { return client_->Progress(kId, callbook_); }

  // Everything the client has sent so far, as reply frames; a frame that
  // does not decode ends the test.
  std::vector<MuxReply> Replies() {
    char buffer[65536];
    for (;;) {
      ssize_t got = recv(peer_.get(), buffer, sizeof buffer, 0);
      // An empty socket and a closed connection both end the loop, so tests learn of the end from
      // the step, not from here.
      if (got <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(got));
    }
    std::vector<MuxReply> replies;
    while (received_.size() >= kMuxReplyHeaderSize) {
      std::optional<std::size_t> body = MuxReplyBodySize(
          std::string_view(received_).substr(0, kMuxReplyHeaderSize));
      if (!body) {
        ADD_FAILURE() << "not a reply frame";
        // Without a body size there is no telling where the next frame starts.
        break;
      }
      std::size_t size = kMuxReplyHeaderSize + *body;
      // An incomplete frame stays in received_ and is finished by a later call.
      if (received_.size() < size) break;
      std::optional<MuxReply> reply =
          DecodeMuxReply(std::string_view(received_).substr(0, size));
      if (!reply) ADD_FAILURE() << "malformed reply";
      if (reply) replies.push_back(*reply);
      received_.erase(0, size);
    }
    return replies;
  }

  Callbook callbook_;
  std::optional<Client> client_;
  UniqueFd peer_;
  std::string received_;
};

TEST_F(ClientTest, ARequestInPiecesIsAnsweredWhenWholeWithinItsDeadline) {
  Clock::time_point deadline = client_->deadline();
  EXPECT_LE(deadline, Clock::now() + kClientTimeLimit);
  std::string frame = Frame(LookupRequest(kId, "Q1ABC"), false);
  std::size_t sent = 0;
  // Within the header, then within the body.
  for (std::size_t cut : {std::size_t{10}, kMuxHeaderSize + 100}) {
    // The pieces are bytes 0 to 9, then byte 10 up to 100 bytes into the body; the rest follows
    // after the loop.
    Send(frame.substr(sent, cut - sent));
    sent = cut;
    EXPECT_EQ(Progress(), Step::kWaiting) << cut;
    EXPECT_EQ(client_->deadline(), deadline) << "bytes do not move it";
    EXPECT_TRUE(Replies().empty());
  }
  Send(frame.substr(sent));
  EXPECT_EQ(Progress(), Step::kEnded) << "an unmarked request is the last";
  std::vector<MuxReply> replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].number, 1);
  EXPECT_FALSE(replies[0].kept_open);
  EXPECT_EQ(FoundFirstName(replies[0], "Q1ABC"), "JOHN");
}

TEST_F(ClientTest, RequestsSentTogetherAreAnsweredTogetherAndKeepItOpen) {
  Clock::time_point first_deadline = client_->deadline();
  Send(Frame(InstallationCheck(kId), true) +
       Frame(LookupRequest(kId, "Q1ABC"), true) +
       Frame(LookupRequest(kId, "Q9NONE"), true));
  // One round answers all three frames. As each is marked, the step is kAnswered and not kEnded.
  EXPECT_EQ(Progress(), Step::kAnswered);
  EXPECT_FALSE(client_->holds_request()) << "idle until the next request";
  EXPECT_GE(client_->deadline(), first_deadline) << "renewed by the answer";
  std::vector<MuxReply> replies = Replies();
  ASSERT_EQ(replies.size(), 3u);
  for (std::uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i].number, i + 1);
    EXPECT_TRUE(replies[i].kept_open);
  }
  EXPECT_TRUE(ReportsPresent(replies[0].registers.ax));
  EXPECT_EQ(FoundFirstName(replies[1], "Q1ABC"), "JOHN");
  EXPECT_EQ(FoundFirstName(replies[2], "Q9NONE"), std::nullopt);

  Send(Frame(LookupRequest(kId, "Q1ABC"), false));
  EXPECT_EQ(Progress(), Step::kEnded);
  replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].number, 4) << "counted on across rounds";
}

// A request on the condition "only when present" after a reply that did
// not report presence gets no reply, but keeps its number.
TEST_F(ClientTest, TheConditionAnswersOnlyAfterPresenceWasReported) {
  // Request 1 reports absence, so lookup 2 is skipped; request 3 reports presence, so lookup 4 is
  // answered. The replies are numbered 1, 3 and 4.
  Send(Frame(InstallationCheck(0x98), true) +  // another id: not present
       Frame(LookupRequest(kId, "Q1ABC"), true, true) +
       Frame(InstallationCheck(kId), true) +
       Frame(LookupRequest(kId, "Q1ABC"), true, true));
  EXPECT_EQ(Progress(), Step::kAnswered);
  std::vector<MuxReply> replies = Replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].number, 1);
  EXPECT_FALSE(ReportsPresent(replies[0].registers.ax));
  EXPECT_EQ(replies[1].number, 3);
  EXPECT_EQ(replies[2].number, 4);
  EXPECT_EQ(FoundFirstName(replies[2], "Q1ABC"), "JOHN");

  // Unmarked and unanswered: the client's last, so the connection ends.
  Send(Frame(InstallationCheck(0x98), true) +
       Frame(LookupRequest(kId, "Q1ABC"), false, true));
  Step step = Progress();
  // The reply to the check may take a round of its own before the one that ends the connection;
  // both courses are accepted.
  if (step == Step::kAnswered) step = Progress();
  EXPECT_EQ(step, Step::kEnded);
  replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  // The check is the fifth request on this connection; the unanswered lookup behind it would be
  // the sixth.
  EXPECT_EQ(replies[0].number, 5);
}

TEST_F(ClientTest, AMalformedFrameEndsTheConnectionAfterTheRepliesBeforeIt) {
  std::string header = Frame(InstallationCheck(kId), true);
  struct Case {
    const char* what;
    std::size_t at;
    char byte;
  } cases[] = {
      {"magic", 0, 'X'},   {"version", 4, 2},
      {"form", 5, 2},      {"mark", 6, 2},
      {"condition", 7, 2}, {"request length over the limit", 31, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reconnect();
    // A fresh copy for each case, so that exactly one byte differs from a valid frame.
    std::string bad = header;
    bad[c.at] = c.byte;
    Send(Frame(LookupRequest(kId, "Q1ABC"), true) + bad);
    Step step = Progress();
    if (step == Step::kAnswered) step = Progress();
    EXPECT_EQ(step, Step::kEnded);
    std::vector<MuxReply> replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(FoundFirstName(replies[0], "Q1ABC"), "JOHN");

    // The same bad frame with nothing before it: no reply at all, so the single reply above
    // belongs to the lookup.
    Reconnect();
    Send(bad);
    EXPECT_EQ(Progress(), Step::kEnded);
    EXPECT_TRUE(Replies().empty());
  }
}

TEST_F(ClientTest, WhatFollowsAnUnmarkedRequestAndAPeerThatClosesEndIt) {
  Send(Frame(LookupRequest(kId, "Q1ABC"), false) + "garbage behind it");
  EXPECT_EQ(Progress(), Step::kEnded);
  EXPECT_EQ(Replies().size(), 1u);

  Reconnect();
  EXPECT_EQ(Progress(), Step::kWaiting) << "nothing sent yet";
  Send(Frame(LookupRequest(kId, "Q1ABC"), true).substr(0, 20));
  peer_.Close();
  // The 20 bytes sent before the close are still readable, so the first round takes them and only
  // the second meets the end of the stream.
  EXPECT_EQ(Progress(), Step::kWaiting) << "one receive a round";
  EXPECT_EQ(Progress(), Step::kEnded);
}

// Replies the socket cannot take at once wait in the client, which goes on
// writing them, whole and in order, once the peer reads.
TEST_F(ClientTest, RepliesWaitForRoomInTheSocket) {
  int small = 4096;
  ASSERT_EQ(
      setsockopt(client_->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small),
      0);
  constexpr int kRequests = 64;
  std::string frames;
  for (int i = 0; i < kRequests; ++i) {
    frames += Frame(LookupRequest(kId, "Q1ABC"), true);
  }
  Send(frames);
  int rounds = 0;
  Step step;
  do {
    // Nothing reads the peer's end here, so replies pile up until a round cannot finish writing.
    // The count stops the loop if that never happens.
    step = Progress();
  } while (step == Step::kAnswered && ++rounds < kRequests);
  ASSERT_EQ(step, Step::kWaiting);
  // kWaiting alone could also mean that no request is left to read; writing() shows that replies
  // are held back.
  ASSERT_TRUE(client_->writing()) << "the socket never filled";
  EXPECT_EQ(Progress(), Step::kWaiting) << "no room yet";
  std::vector<MuxReply> replies;
  // The count of rounds carries on from the loop above, so a stalled client fails the size check
  // below instead of looping forever.
  while (replies.size() < kRequests && rounds++ < 4 * kRequests) {
    // Reading comes first, as it makes the room that the next Progress writes into.
    for (MuxReply& reply : Replies()) replies.push_back(reply);
    Progress();
  }
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    // Numbers 1 to 64 without a gap show that no reply was lost, repeated or reordered while the
    // socket was full.
    EXPECT_EQ(replies[i].number, i + 1);
    EXPECT_EQ(FoundFirstName(replies[i], "Q1ABC"), "JOHN");
  }
}

}  // namespace
}  // namespace echoback::callbook
