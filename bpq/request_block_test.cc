/*
 * Checks ReadRequestBlock against one block that must be read in full and a table of blocks that
 * must be refused, each with a part of the expected reason. Both tests use the same made-up board,
 * whose partner is ECHO.
 */
#include "bpq/request_block.h"

#include <gtest/gtest.h>

#include <string>

#include "adapter/failure.h"
#include "bpq/host_setup.h"

namespace echoback::bpq {
namespace {

HostSetup BoardSetup() {
  HostSetup setup;
  setup.board = "Q9BRD";
  setup.sysop = "Q9OP";
  setup.partner = "ECHO";
  // TEST is a further call of the partner: a message to it is refused, and so is a reply that
  // would route to it.
  setup.partner_calls = {"ECHO", "TEST", "ECHO"};
  return setup;
}

TEST(RequestBlockTest, ReadsThePrivateRequestsToEcho) {
  adapter::Request request = ReadRequestBlock(
      "SP ECHO @ Q9BRD < Q1FAR $2207_Q1HUB\r\ndoes this reach the coast\r\n"
      "R:261231/1405Z 42@Q9BRD.#TEST.XX LinBPQ6.0.25\r\n"
      "R:261231/1207Z @:Q2NODE.#EX.AREA #:4701 [Town1]\r\n"
      "R:261231/1100Z 2207@Q1HUB.#EX.AREA LinBPQ6.0.23\r\n\r\nhi\r\n/EX\r\n",
      BoardSetup());
  EXPECT_EQ(request.sender, "Q1FAR");
  EXPECT_EQ(request.bid, "2207_Q1HUB");
  EXPECT_EQ(request.title, "does this reach the coast");
  // Boards follow the order of the R: lines, each cut to its bare call, so the home board is the
  // last, Q1HUB.
  EXPECT_EQ(request.boards,
            (std::vector<std::string>{"Q9BRD", "Q2NODE", "Q1HUB"}));
}

TEST(RequestBlockTest, HoldsWhatIsNoneOrWouldComeBack) {
  struct Case {
    const char* block;
    const char* reason;  // a part of the reason given
  };
  // The last two cases pass the type and addressee checks and fail on routing: one by its sender,
  // "Echo" matching in mixed case, the other by its last board, TEST, although "@ Q9BRD" is named.
  const Case kCases[] = {
      {"ST ECHO < Q1LOC $5_Q9BRD\r\nnts\r\nR:261231/1402Z 5@Q9BRD.#T\r\n\r\n"
       "x\r\n/EX\r\n",
       "type T"},
      {"SB ECHO @ WW < Q1LOC $6_Q9BRD\r\nnews\r\n/EX\r\n", "type B"},
      {"SP TEST < Q1LOC $7_Q9BRD\r\nt\r\n/EX\r\n", "addressed to TEST"},
      {"not a message at all\r\n/EX\r\n", "first line"},
      {"/EX\r\n", "first line"},
      // The reply would be queued for the partner and exported again.
      {"SP ECHO < Echo $8_Q9BRD\r\nt\r\nR:261231/1402Z 8@Q9BRD.#T\r\n\r\n"
       "/EX\r\n",
       "without end"},
      {"SP ECHO @ Q9BRD < Q1FAR $9_X\r\nt\r\nR:261231/1402Z 9@Q9BRD.#T\r\n"
       "R:261231/1100Z @:TEST.#EX\r\n\r\n/EX\r\n",
       "without end"},
  };
  for (const Case& c : kCases) {
    try {
      ReadRequestBlock(c.block, BoardSetup());
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "taken: " << c.block;
    } catch (const adapter::Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.reason), std::string::npos)
          << c.block << ": " << failure.what();
    }
  }
}

}  // namespace
}  // namespace echoback::bpq
