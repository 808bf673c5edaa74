/*
 * Pins the texts of the error table, the row layout of the error screen and the exact bytes of the
 * log records. The screen test reads the console's model instead of a real terminal, and the log
 * test works in a temporary directory. The screen test changes shared overrides, so it puts the
 * defaults back at its end.
 */
#include "errors/error_trap.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/overrides.h"
#include "tests/support/temp_dir.h"

namespace echoback {
namespace {

using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

TEST(ErrorTextTest, Table) {
  const struct {
    int number;
    const char* text;
  } cases[] = {
      {1, "NEXT without FOR"},
      {5, "Illegal function call"},
      {35, "Subprogram NOT defined"},
      {38, "Array NOT defined"},
      {53, "File NOT found"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {75, "Path/File access error"},
      {88, "Database needs repair"},
      {0, ""},
      {15, ""},
      {60, ""},
      {66, ""},
      {77, ""},
      {89, ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(c.number), c.text) << c.number;
  }
  int entries = 0;
  // The range reaches past both ends of the table's 1 to 88, so an entry added or dropped without
  // a new count shows up here.
  for (int n = 0; n <= 100; ++n) entries += ErrorText(n).empty() ? 0 : 1;
  EXPECT_EQ(entries, 63);
}

TEST(ErrorScreenTest, NumberAndTextFromRowTwelveColumnTwelve) {
  TestOverrides().console_detached = true;
  TestOverrides().start_cursor = CursorPosition{25, 1};
  ConsoleOpen();
  // Row 25 lies below the cleared rows 1 to 24, so this text must survive each error screen.
  ConsolePrint({"kept on row 25"}, false);
  const struct {
    int number;
    const char* row;
  } cases[] = {
      {53, "Execution Error # 53  File NOT found"},
      {60, "Execution Error # 60  "},
      {5, "Execution Error # 5  Illegal function call"},
  };
  for (const auto& c : cases) {
    ConsoleLocate(3, 1);
    ConsolePrint({"old text"}, false);
    ShowErrorScreen(c.number);
    EXPECT_EQ(ConsoleScreen().RowText(3), std::string(80, ' ')) << c.number;
    // Starting at column 12 leaves 11 blanks in front; the row is then padded to its 80 columns.
    std::string expected = std::string(11, ' ') + c.row;
    expected.resize(80, ' ');
    EXPECT_EQ(ConsoleScreen().RowText(12), expected) << c.number;
    EXPECT_EQ(ConsoleCursor(), (CursorPosition{13, 1})) << c.number;
    EXPECT_EQ(ConsoleScreen().RowText(25).substr(0, 14), "kept on row 25");
  }
  ConsoleClose();
  TestOverrides() = PlatformOverrides();
}

TEST(ErrorLogTest, RecordsAppendBehindEarlierOnes) {
  ScopedTempDir dir;
  const std::string separator(66, '-');
  // The append drops the trailing 0x1a byte, so the first new record starts right behind the
  // earlier line.
  WriteBytes("ERROR.LOG", "earlier\r\n\x1a");
  AppendErrorLog(7, "", "");
  AppendErrorLog(61, "note", "ECHOBACK.LOG");
  SyncRunFiles();
  EXPECT_EQ(ReadBytes("ERROR.LOG"),
            "earlier\r\n"
            "*** Echoback *** Execution error # 7\r\n\r\n\r\n" +
                separator +
                "\r\n"
                "*** Echoback *** Execution error # 61\r\n\r\nnote\r\n"
                "Last file opened ECHOBACK.LOG\r\n" +
                separator + "\r\n");
}

}  // namespace
}  // namespace echoback
