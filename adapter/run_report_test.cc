/*
 * Checks who receives the run report and that readdressing leaves its text alone. The first test
 * passes settings directly; the second goes through the process environment.
 */
#include "adapter/run_report.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/addressing_host.h"

namespace echoback::adapter {
namespace {

using echoback::testing::AddressingHost;

TEST(RunReportTest, GoesToTheSysopUnlessTheBoardIsAskedFor) {
  AddressingHost host;
  const struct {
    const char* setting;
    const char* recipient;
  } cases[] = {{"", "Q9OP"},
               {"sysop", "Q9OP"},
               {"board", "Q9BRD"},
               {"Board", "Q9OP"},  // as typed, or the sysop
               {"Q9LOG", "Q9OP"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ReportRecipient(host, c.setting), c.recipient) << c.setting;
  }
}

TEST(RunReportTest, OnlyTheSpLineChanges) {
  AddressingHost host;
  const std::string entries =
      "\r\nEchoback report >12-23-2026 17:13:35\r\n\r\n"
      "From   Q1SEND @ Q1HUB >  ECHO @ Q9BRD\r\n\r\n";
  // An inherited value would otherwise decide the recipient.
  ASSERT_EQ(unsetenv(kReportVariable), 0);
  EXPECT_EQ(AddressedReport("SP Q9BRD < Q9BRD" + entries, host),
            "SP Q9OP < Q9BRD" + entries);
  ASSERT_EQ(setenv(kReportVariable, "board", 1), 0);
  EXPECT_EQ(AddressedReport("SP Q9BRD < Q9BRD" + entries, host),
            "SP Q9BRD < Q9BRD" + entries);
  ASSERT_EQ(unsetenv(kReportVariable), 0);
  // AnswerKept adds "/EX" only after a report that is not empty, so an "SP" line made here would
  // open a message that nothing ends.
  EXPECT_EQ(AddressedReport("", host), "");
}

}  // namespace
}  // namespace echoback::adapter
