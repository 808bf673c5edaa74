/*
 * Pins which first lines the request parser refuses and which board name is read out of a
 * forwarding route line.
 */
#include "adapter/request.h"

#include <gtest/gtest.h>

#include "adapter/failure.h"

namespace echoback::adapter {
namespace {

TEST(RequestTest, RefusesWhatIsNoSendCommand) {
  for (const char* bytes :
       {"", "\n", "Hello there\n", "SP ECHO\n", "SP ECHO Q1SEND\n",
        "SP ECHO <\n", "SB ALL < Q1SEND\n", "SPX ECHO < Q1SEND\n"}) {
    EXPECT_THROW(ParseRequest(bytes), Failure) << bytes;
  }
}

TEST(RequestTest, BoardOfRouteLine) {
  // The name stops at the first dot, so the area parts after "Q2NODE" are dropped.
  EXPECT_EQ(BoardOfRouteLine("R:261223/1107Z @:Q2NODE.#EX.AREA #:4701"),
            "Q2NODE");
  EXPECT_EQ(BoardOfRouteLine("R:261223/1107Z @:Q2NODE #:4701"), "Q2NODE");
  EXPECT_EQ(BoardOfRouteLine("R:261223/1107Z 4701@Q2NODE"), "Q2NODE");
  EXPECT_EQ(BoardOfRouteLine("R:261223/1107Z no board"), "");
}

}  // namespace
}  // namespace echoback::adapter
