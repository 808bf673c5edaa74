/*
 * Drives AnswerRequest directly with hand-built registers and buffers, against a small callbook
 * built anew for each test. The tests compare answers byte by byte, blanks and 00h included,
 * because the caller reads fields by position. They also cover what must stay as it was:
 * registers, buffer length, and the whole buffer when a request is refused.
 */
#include "callbook/resident.h"

#include <gtest/gtest.h>

#include <string>

#include "callbook/callbook_builder.h"
#include "text/version.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {
namespace {

constexpr std::uint8_t kId = 0x99;

// An installation check carries no block or buffer; DS gets an arbitrary value so that a test can
// see it come back.
MuxRequest Installation(std::uint16_t ax) {
  MuxRequest request;
  request.registers.ax = ax;
  request.registers.ds = 0x1234;
  return request;
}

// The lookup request exactly as the verification program builds it.
MuxRequest Lookup(const std::string& callsign) {
  MuxRequest request;
  request.extended = true;
  request.registers.ax = kId << 8 | 0x01;
  request.registers.si = 0x10;
  request.registers.di = 0x300;
  request.request_block = LookupRequestBlock(callsign);
  request.answer_buffer = std::string(kLookupAnswerSize, ' ');
  return request;
}

// Holds three records that differ in what a lookup must do with them: a complete one, one with no
// first name, and one whose callsign is a single letter. The status text counts all three.
class ResidentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CallbookBuilder builder;
    RecordView john;
    john.callsign = "Q1ABC";
    john.first_name = "John";
    john.middle_initial = "Q";
    john.last_name = "Doe";
    john.city = "Springvale";
    john.state = "ZZ";
    builder.Add(john);
    RecordView club;
    club.callsign = "Q1CLUB";
    // The last name contains another record's callsign, so an answer that leaked this record would
    // show Q1ABC as well.
    club.last_name = "RADIO CLUB OF Q1ABC";
    builder.Add(club);
    RecordView a;
    a.callsign = "A";
    a.first_name = "AL";
    builder.Add(a);
    callbook_ = builder.Build().callbook;
  }
  Callbook callbook_;
};

TEST_F(ResidentTest, InstallationCheckReportsPresenceOnItsOwnIdOnly) {
  MuxReply reply = AnswerRequest(Installation(0x9900), kId, callbook_);
  EXPECT_EQ(reply.registers.ax, 0x9901);
  EXPECT_EQ(reply.registers.ds, 0x1234);
  EXPECT_EQ(AnswerRequest(Installation(0xC800), 0xC8, callbook_).registers.ax,
            0xC801);
  // The id in AH is 98h, not 99h, so the whole register set has to come back equal, AX included.
  MuxRequest other = Installation(0x9800);
  EXPECT_EQ(AnswerRequest(other, kId, callbook_).registers, other.registers);
}

TEST_F(ResidentTest, AnswersAKnownCallsignAtTheDocumentedPositions) {
  MuxReply reply = AnswerRequest(Lookup("Q1ABC"), kId, callbook_);
  const std::string& answer = reply.answer_buffer;
  ASSERT_EQ(answer.size(), 600u);
  // The length is given because a literal taken as a C string would stop before its 00h.
  EXPECT_EQ(answer.substr(0, 6), std::string("Q1ABC\0", 6));
  EXPECT_EQ(answer.substr(16, 4), std::string("Doe\0", 4));
  // The record was added as "John" and comes back in capitals, while the last name and the city
  // keep their case.
  EXPECT_EQ(answer.substr(70, 5), std::string("JOHN\0", 5));
  EXPECT_EQ(answer.substr(82, 2), std::string("Q\0", 2));
  EXPECT_EQ(answer.substr(84, 11), std::string("Springvale\0", 11));
  EXPECT_EQ(answer.substr(124, 3), std::string("ZZ\0", 3));
  // The state's 00h is byte 126, so the remaining 600 - 127 = 473 bytes must be blanks.
  EXPECT_EQ(answer.substr(127), std::string(473, ' '));
  EXPECT_EQ(reply.registers.flags & 1, 0);
  EXPECT_EQ(reply.registers.si, 0x10);
  // Lower case in the request still finds it.
  EXPECT_EQ(FirstNameFromAnswer(
                AnswerRequest(Lookup("q1abc"), kId, callbook_).answer_buffer,
                "q1abc"),
            "JOHN");
}

TEST_F(ResidentTest, FirstNameFieldAlwaysEndsWithinItsTwelveBytes) {
  RecordView longest;
  // Fifteen characters and the 00h fill the callsign's 16 bytes exactly, so nothing is cut here.
  longest.callsign = "Q1ABCDEFGHIJKLM";
  // Twelve letters leave no room for the 00h in the 12 bytes from 70, so the last letter is
  // dropped.
  longest.first_name = "MAXIMILIANUS";
  std::string long_name(80, 'L');
  longest.last_name = long_name;
  CallbookBuilder builder;
  builder.Add(longest);
  std::string answer =
      AnswerRequest(Lookup("Q1ABCDEFGHIJKLM"), kId, builder.Build().callbook)
          .answer_buffer;
  EXPECT_EQ(answer.substr(0, 16), "Q1ABCDEFGHIJKLM" + std::string(1, '\0'));
  EXPECT_EQ(answer.substr(70, 12), "MAXIMILIANU" + std::string(1, '\0'));
  // The field runs from 16 to 69, which leaves 53 letters of the 80 before the 00h.
  EXPECT_EQ(answer[69], '\0');  // the last name's end, cut to its field
}

TEST_F(ResidentTest, AnswersHoldNoCallsignForAnUnknownOrNamelessOne) {
  // A one-letter call is known here but must not be found in any other
  // answer; Q1CLUB has a record without a first name.
  for (const char* callsign : {"Q9NONE", "Q1CLUB", "Q1AB", "", "E"}) {
    MuxRequest request = Lookup(callsign);
    // The buffer arrives with 19 + 581 = 600 bytes of the very callsigns asked for, so any byte
    // not blanked would show up in the answer.
    request.answer_buffer = "Q1CLUB Q9NONE Q1AB " + std::string(581, 'E');
    std::string answer = AnswerRequest(request, kId, callbook_).answer_buffer;
    std::string expected(600, ' ');
    // The empty first name is a lone 00h at 70, the only byte that is not a blank.
    expected[70] = '\0';
    EXPECT_EQ(answer, expected) << callsign;
  }
  std::string answer = AnswerRequest(Lookup("A"), kId, callbook_).answer_buffer;
  EXPECT_EQ(FirstNameFromAnswer(answer, "A"), "AL");
}

TEST_F(ResidentTest, StatusRequestWritesAVersionTextInPlace) {
  MuxRequest request;
  request.extended = true;
  request.registers.ax = 0x9901;
  // Carry goes in set, so finding it clear afterwards proves that the answer cleared it.
  request.registers.flags = 1;
  request.request_block = std::string(1, kStatusRequest);
  request.answer_buffer = std::string(100, ' ');
  MuxReply reply = AnswerRequest(request, kId, callbook_);
  ASSERT_EQ(reply.answer_buffer.size(), 100u);
  std::string text =
      reply.answer_buffer.substr(0, reply.answer_buffer.find('\0'));
  EXPECT_EQ(text, "CALLBOOKD " + std::string(kVersion) + " 3 CALLSIGNS");
  EXPECT_EQ(reply.registers.flags & 1, 0);
}

TEST_F(ResidentTest, SetsCarryAndLeavesTheBufferForRequestsItCannotRead) {
  MuxRequest wrong_kind = Lookup("Q1ABC");
  wrong_kind.request_block[0] = 0x05;
  MuxRequest no_mark = Lookup("Q1ABC");
  // Byte 5 is where the '?' belongs, just before the callsign.
  no_mark.request_block[5] = '!';
  MuxRequest short_block = Lookup("Q1ABC");
  // Five bytes keep the request kind but end before the '?'.
  short_block.request_block.resize(5);
  MuxRequest empty_block = Lookup("Q1ABC");
  empty_block.request_block.clear();
  MuxRequest wrong_function = Lookup("Q1ABC");
  wrong_function.registers.ax = 0x9902;
  for (const MuxRequest& request :
       {wrong_kind, no_mark, short_block, empty_block, wrong_function}) {
    MuxReply reply = AnswerRequest(request, kId, callbook_);
    EXPECT_EQ(reply.answer_buffer, request.answer_buffer);
    EXPECT_EQ(reply.registers.flags & 1, 1);
    EXPECT_EQ(reply.registers.ax, request.registers.ax);
  }
}

TEST_F(ResidentTest, ShortAnswerBufferGetsWhatFitsAtItsLength) {
  // The sizes end the buffer before the first byte, after one byte, inside "JOHN", just after its
  // 00h, and inside the city, where 90 - 84 = 6 leaves "Spring".
  for (std::size_t size : {0u, 1u, 73u, 75u, 90u}) {
    MuxRequest request = Lookup("Q1ABC");
    request.answer_buffer = std::string(size, ' ');
    std::string answer = AnswerRequest(request, kId, callbook_).answer_buffer;
    // The full text is 95 bytes long, more than the largest size tried, so the state at 124 is
    // never reached.
    std::string expected =
        (std::string("Q1ABC\0", 6) + std::string(10, ' ') +
         std::string("Doe\0", 4) + std::string(50, ' ') +
         std::string("JOHN\0", 5) + std::string(7, ' ') +
         std::string("Q\0", 2) + std::string("Springvale\0", 11))
            .substr(0, size);
    EXPECT_EQ(answer, expected) << size;
  }
}

}  // namespace
}  // namespace echoback::callbook
