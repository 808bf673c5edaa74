/*
 * Checks the run report byte for byte: its timestamps, header, entries and removal at the end of a
 * run. The fixture sets a fixed clock, line end and sign, so the header's bytes are known. The
 * tests then drive the report functions in the order of a run, create, build, append and finish,
 * and read the file back.
 */
#include "run/report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/overrides.h"
#include "tests/support/temp_dir.h"

namespace echoback {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

class ReportTest : public ::testing::Test {
 protected:
  // At 49 hundredths the time just fails to round up, so the header shows 09:05:59.
  ReportTest() {
    TestOverrides().clock = LocalTime{2026, 3, 7, 9, 5, 59, 49};
    state_.LineEnd = "\r\n";
    state_.BoardSign = "Q9BOARD";
  }
  // The body runs before dir_ is destroyed, so the files are closed while the directory still
  // stands. The clock is reset lest later tests see the fixed time.
  ~ReportTest() override {
    TestOverrides().clock.reset();
    CloseAllFiles();
    SyncRunFiles();
  }

  ScopedTempDir dir_;
  RunState state_;
};

// In the midnight case 23:59:59.50 becomes 86400 seconds, which wraps to 0 while the date stays.
TEST(ReportTimestampTest, SecondsRoundAtFiftyHundredths) {
  const struct {
    LocalTime time;
    const char* expected;
  } cases[] = {
      {{2026, 3, 7, 9, 5, 58, 49}, "03-07-2026 09:05:58"},
      {{2026, 3, 7, 9, 5, 58, 50}, "03-07-2026 09:05:59"},
      {{2026, 12, 31, 9, 5, 59, 99}, "12-31-2026 09:06:00"},
      {{2026, 1, 2, 9, 59, 59, 50}, "01-02-2026 10:00:00"},
      {{2026, 1, 2, 23, 59, 59, 50}, "01-02-2026 00:00:00"},
      {{999, 1, 2, 0, 0, 0, 0}, "01-02-0999 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReportTimestamp(c.time), c.expected) << c.expected;
  }
}

TEST_F(ReportTest, HeaderBytes) {
  CreateReport(state_);
  EXPECT_EQ(state_.ReportFile, "ECHOBACK.LOG");
  EXPECT_EQ(state_.LastFileOpened, "ECHOBACK.LOG");
  const std::string header =
      "SP Q9BOARD < Q9BOARD\r\n"
      "Echoback report >03-07-2026 09:05:59\r\n"
      "\r\n";
  EXPECT_EQ(ReadBytes("ECHOBACK.LOG"), header);
  // The fixed text and line ends take 48 bytes, and the sign of 7 characters appears twice: 62 in
  // all.
  EXPECT_EQ(header.size(), 48u + 2 * 7);
}

TEST_F(ReportTest, CreateReplacesAnEarlierReport) {
  WriteBytes("ECHOBACK.LOG", std::string(500, 'x'));
  CreateReport(state_);
  EXPECT_EQ(ReadBytes("ECHOBACK.LOG").size(), 62u);
}

TEST_F(ReportTest, EntriesFromHeaderLines) {
  CreateReport(state_);
  StartReportLine(state_, "From    : Q1SEND @ Q1HUB");
  AddReportRecipient(state_, "To      : Q1ECHO @ Q9BOARD");
  AddReportMessageId(state_, "Msgid   : 1234_Q1HUB");
  AppendReportLine(state_);
  EXPECT_EQ(state_.ReportLine, "");
  // With the message id ahead of the recipient both land on one line. Only the recipient piece
  // carries a line end, so the one AppendReportLine adds then leaves an empty line.
  StartReportLine(state_, "From    : Q2X @ Q2HUB");
  AddReportMessageId(state_, "Msgid   : 77");
  AddReportRecipient(state_, "To      : A");
  AppendReportLine(state_);
  // Without a blank after the colon, position 10 is already the Q, so one blank fewer precedes the
  // sender than in the other entries.
  StartReportLine(state_, "From    :Q3 @ H");
  AppendReportLine(state_);
  SyncRunFiles();
  std::string log = ReadBytes("ECHOBACK.LOG");
  EXPECT_EQ(log.substr(62),
            "From   Q1SEND @ Q1HUB >  Q1ECHO @ Q9BOARD\r\n"
            "       1234_Q1HUB\r\n"
            "From   Q2X @ Q2HUB       77 >  A\r\n"
            "\r\n"
            "From  Q3 @ H\r\n");
}

TEST_F(ReportTest, AppendAfterTheReportWasRemovedStartsAFreshFile) {
  CreateReport(state_);
  std::filesystem::remove("ECHOBACK.LOG");
  StartReportLine(state_, "From    : A @ B");
  AppendReportLine(state_);
  SyncRunFiles();
  EXPECT_EQ(ReadBytes("ECHOBACK.LOG"), "From   A @ B\r\n");
}

TEST_F(ReportTest, RetainedFromSixtyBytes) {
  for (std::size_t size : {0u, 59u, 60u, 61u}) {
    WriteBytes("ECHOBACK.LOG", std::string(size, 'x'));
    state_.ReportFile = "ECHOBACK.LOG";
    FinishReport(state_);
    CloseAllFiles();
    EXPECT_EQ(Exists("ECHOBACK.LOG"), size >= 60) << size;
  }
}

// The header alone is 48 + 2 * 5 = 58 bytes for the shorter sign and is removed; with 6 characters
// it reaches 60 and stays.
TEST_F(ReportTest, SignLengthDecidesAnEmptyReport) {
  for (const char* sign : {"Q9ABC", "Q9ABCD"}) {
    state_.BoardSign = sign;
    CreateReport(state_);
    FinishReport(state_);
    CloseAllFiles();
    EXPECT_EQ(Exists("ECHOBACK.LOG"), std::string(sign).size() >= 6) << sign;
  }
}

}  // namespace
}  // namespace echoback
