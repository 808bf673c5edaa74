/*
 * Drives the console through its public calls and compares the bytes it wrote, or its screen
 * model, with what is expected. A table of cases replays step lists against a temporary file put
 * in place of standard output; the other tests use a detached console, the null device and a pipe
 * without a reader. The console and the overrides are shared by the whole process, so a test sets
 * its overrides before ConsoleOpen reads them and resets them after ConsoleClose. The swap of
 * standard output must enclose both calls, since opening examines descriptor 1 and closing flushes
 * to it.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/overrides.h"
#include "platform/process.h"
#include "tests/support/failure_matchers.h"
#include "text/run_failure.h"

namespace echoback {
namespace {

// One console operation of a case.
struct Step {
  enum Kind { kLocate, kPrint, kPrintLine, kClear, kBell } kind;
  int row = 0;
  int column = 0;
  std::string a, b, c;  // the pieces of a print step; empty ones do nothing
};

Step Locate(int row, int column) {
  return {Step::kLocate, row, column, "", "", ""};
}
Step Print(std::string a, std::string b = "", std::string c = "") {
  return {Step::kPrint, 0, 0, a, b, c};
}
Step PrintLine(std::string a = "", std::string b = "", std::string c = "") {
  return {Step::kPrintLine, 0, 0, a, b, c};
}
Step Clear() { return {Step::kClear, 0, 0, "", "", ""}; }
Step Bell() { return {Step::kBell, 0, 0, "", "", ""}; }

void RunSteps(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kLocate:
        ConsoleLocate(step.row, step.column);
        break;
      case Step::kPrint:
      case Step::kPrintLine:
        // All three pieces go along even when empty, so PrintLine() prints no text but still ends
        // the line.
        ConsolePrint({step.a, step.b, step.c}, step.kind == Step::kPrintLine);
        break;
      case Step::kClear:
        ConsoleClearTextArea();
        break;
      case Step::kBell:
        ConsoleBell();
        break;
    }
  }
}

// RowText gives the full row width, so the expected text is padded, or cut, to 80 characters.
std::string Row(std::string text) {
  text.resize(kScreenColumns, ' ');
  return text;
}

std::string Repeat(char byte, int n) { return std::string(n, byte); }

const std::string k80 = Repeat('S', 80);

TEST(ConsoleModel, LocateOutsideTheScreenIsFailure5) {
  TestOverrides().console_detached = true;
  ConsoleOpen();
  // One step past each edge of the 25 by 80 screen, then both coordinates negative.
  const CursorPosition outside[] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-1, -1}};
  for (CursorPosition position : outside) {
    EXPECT_FAILURE(kIllegalFunctionCall,
                   ConsoleLocate(position.row, position.column))
        << position.row << "," << position.column;
  }
  ConsoleLocate(25, 80);
  EXPECT_EQ(ConsoleCursor(), (CursorPosition{25, 80}));
  ConsoleClose();
  ConsoleClose();  // a second close does nothing
  TestOverrides() = PlatformOverrides{};
}

// Standard output replaced by a file or a pipe for one test: the console is
// opened on it (not detached), and the bytes it wrote are read back.
class StandardOutputSwap {
 public:
  // The old output is duplicated before the body runs, so it survives dup2. Flushing first sends
  // text still buffered by stdio there, not into the replacement, where it would spoil the
  // compared bytes.
  explicit StandardOutputSwap(int replacement) : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    dup2(replacement, STDOUT_FILENO);
  }
  ~StandardOutputSwap() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

struct PlainCase {
  const char* name;
  std::vector<Step> steps;
  std::string bytes;
};

void PrintTo(const PlainCase& test, std::ostream* out) { *out << test.name; }

class ConsolePlainTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(ConsolePlainTest, WritesTextsAsPlainLines) {
  std::string path = ::testing::TempDir() + "console_plain_XXXXXX";
  int file = mkostemp(path.data(), O_CLOEXEC);
  ASSERT_GE(file, 0);
  // The open descriptor keeps the nameless file alive, and nothing is left behind once it closes.
  unlink(path.c_str());
  {
    StandardOutputSwap swap(file);
    // The cases count on this start: "ab" printed from row 5, column 1 leaves the cursor in column
    // 3, so Locate(5, 3) is no move and the line goes on.
    TestOverrides().start_cursor = CursorPosition{5, 1};
    ConsoleOpen();
    RunSteps(GetParam().steps);
    ConsoleClose();
    TestOverrides() = PlatformOverrides{};
  }
  std::string bytes(4096, '\0');
  // Descriptor 1 shared its file offset with `file`, and the writes have moved it; pread reads
  // from byte 0 regardless.
  ssize_t n = pread(file, bytes.data(), bytes.size(), 0);
  close(file);
  ASSERT_GE(n, 0);
  bytes.resize(n);
  EXPECT_EQ(bytes, GetParam().bytes);
}

// Ten characters and 70 blanks fill a row of 80; the blanks are trimmed when the line ends, and a
// Locate with no text pending adds no empty line. In the control byte case ESC, BEL and E9h each
// become "?", while "[2J" is printable and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsolePlainTest,
    ::testing::Values(
        PlainCase{"StatusLinesAreTwoLinesWithoutTrailingBlanks",
                  {Locate(24, 1), Print("SRV>:begun" + Repeat(' ', 70)),
                   Locate(24, 1), Print("SRV>:ended" + Repeat(' ', 70)),
                   Locate(25, 1)},
                  "SRV>:begun\nSRV>:ended\n"},
        PlainCase{"MissingFileMessageAndEmptyLineBellDropped",
                  {Bell(), PrintLine("*** Can't find ", "ECHOBACK.CFG"),
                   PrintLine(), Locate(5, 1)},
                  "*** Can't find ECHOBACK.CFG\n\n"},
        PlainCase{"PrintStepsWithoutLineEndJoin",
                  {Print("one "), Print("two"), Locate(20, 1), Print("three")},
                  "one two\nthree\n"},
        PlainCase{"LocateToTheCursorContinuesTheLine",
                  {Print("ab"), Locate(5, 3), Print("cd")},
                  "abcd\n"},
        PlainCase{"TextMovedToAnotherRowIsAnotherLine",
                  {Locate(24, 1), Print(k80), PrintLine(" Insufficient ")},
                  k80 + "\n Insufficient\n"},
        PlainCase{"ErrorScreenIsOneLine",
                  {Print("before"), Clear(), Locate(12, 12),
                   PrintLine("Execution Error #", " 61 ", " Disk full"), Bell(),
                   Locate(5, 1)},
                  "before\nExecution Error # 61  Disk full\n"},
        PlainCase{"ControlAndHighBytesShowAsQuestionMarks",
                  {PrintLine(std::string("a\x1b[2Jb\a\xe9"))},
                  "a?[2Jb??\n"}),
    [](const ::testing::TestParamInfo<PlainCase>& info) {
      // gtest takes only letters, digits and underscores here, so case names must keep to these
      // and be unique.
      return info.param.name;
    });

TEST(ConsolePlain, ControlBytesStayInTheModel) {
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  StandardOutputSwap swap(devnull);
  close(devnull);
  TestOverrides().start_cursor = CursorPosition{5, 1};
  ConsoleOpen();
  ConsolePrint({std::string("a\x1b\xe9")}, false);
  EXPECT_EQ(ConsoleScreen().RowText(5), Row(std::string("a\x1b\xe9")));
  ConsoleClose();
  TestOverrides() = PlatformOverrides{};
}

// A reader that has gone away: every write fails with EPIPE (SIGPIPE is
// ignored by PrepareProcess), and the console carries on as absent.
TEST(ConsolePlain, ClosedPipeIsSwallowed) {
  PrepareProcess();
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  close(pipe_ends[0]);
  {
    StandardOutputSwap swap(pipe_ends[1]);
    TestOverrides().start_cursor = CursorPosition{5, 1};
    ConsoleOpen();
    // The first print flushes "lost", the write fails and Flush switches the output to none; the
    // later calls then write nothing.
    EXPECT_NO_THROW({
      ConsolePrint({"lost"}, true);
      ConsoleBell();
      ConsoleLocate(24, 1);
      ConsolePrint({"still kept in the model"}, false);
      ConsoleClose();
    });
    TestOverrides() = PlatformOverrides{};
  }
  close(pipe_ends[1]);
  // Closing leaves the screen model as it was, so it can still be read here; the next ConsoleOpen
  // replaces it.
  EXPECT_EQ(ConsoleScreen().RowText(24), Row("still kept in the model"));
}

}  // namespace
}  // namespace echoback
