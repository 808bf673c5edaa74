#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/overrides.h"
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

std::string Row(std::string text) {
  text.resize(kScreenColumns, ' ');
  return text;
}

std::string Repeat(char byte, int n) { return std::string(n, byte); }

struct ModelCase {
  const char* name;
  CursorPosition start;
  std::vector<Step> steps;
  CursorPosition cursor;            // ConsoleCursor() afterwards
  std::map<int, std::string> rows;  // every other row is blank
};

void PrintTo(const ModelCase& test, std::ostream* out) { *out << test.name; }

class ConsoleModelTest : public testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    TestOverrides().console_detached = true;
    TestOverrides().start_cursor = GetParam().start;
    ConsoleOpen();
  }
  void TearDown() override {
    ConsoleClose();
    TestOverrides() = PlatformOverrides{};
  }
};

TEST_P(ConsoleModelTest, PutsEveryCharacterWhereTheScreenWould) {
  const ModelCase& test = GetParam();
  EXPECT_EQ(ConsoleCursor(), test.start);
  RunSteps(test.steps);
  CursorPosition cursor = ConsoleCursor();
  EXPECT_EQ(cursor.row, test.cursor.row);
  EXPECT_EQ(cursor.column, test.cursor.column);
  for (int row = 1; row <= kScreenRows; ++row) {
    auto expected = test.rows.find(row);
    EXPECT_EQ(ConsoleRowText(row),
              Row(expected == test.rows.end() ? "" : expected->second))
        << "row " << row;
  }
}

const std::string k80 = Repeat('S', 80);

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleModelTest,
    testing::Values(
        ModelCase{"WrapPastColumn80",
                  {5, 1},
                  {Print(Repeat('x', 85))},
                  {6, 6},
                  {{5, Repeat('x', 80)}, {6, "xxxxx"}}},
        ModelCase{"EightyOnRow24DoNotScroll",
                  {23, 1},
                  {Print("above"), Locate(24, 1), Print(k80)},
                  {24, 1},
                  {{23, "above"}, {24, k80}}},
        ModelCase{"NextCharacterAfterFullRow24Scrolls",
                  {23, 1},
                  {Print("above"), Locate(24, 1), Print(k80), Print("X")},
                  {24, 2},
                  {{22, "above"}, {23, k80}, {24, "X"}}},
        ModelCase{"EightyOnRow25DoNotScroll",
                  {24, 1},
                  {Print("text"), Locate(25, 1), Print(k80)},
                  {24, 1},
                  {{24, "text"}, {25, k80}}},
        ModelCase{"WrapOnRow25ScrollsAndGoesToRow24",
                  {24, 1},
                  {Print("text"), Locate(25, 78), Print("ABC", "DE")},
                  {24, 3},
                  {{23, "text"}, {24, "DE"}, {25, Repeat(' ', 77) + "ABC"}}},
        ModelCase{"PieceThatDoesNotFitStartsOnNextRow",
                  {5, 75},
                  {Print("AB", "CDEFGH")},
                  {6, 7},
                  {{5, Repeat(' ', 74) + "AB"}, {6, "CDEFGH"}}},
        ModelCase{"PieceThatFitsExactlyStays",
                  {5, 75},
                  {Print("ABCDEF")},
                  {6, 1},
                  {{5, Repeat(' ', 74) + "ABCDEF"}}},
        ModelCase{"LongPieceInColumn1Wraps",
                  {5, 1},
                  {Print(Repeat('y', 81))},
                  {6, 2},
                  {{5, Repeat('y', 80)}, {6, "y"}}},
        ModelCase{"PieceOnRow24ScrollsWhenItMoves",
                  {23, 1},
                  {Print("above"), Locate(24, 78), Print("ABCD")},
                  {24, 5},
                  {{22, "above"}, {24, "ABCD"}}},
        ModelCase{"EmptyPieceAtEndOfRowDoesNotMove",
                  {5, 1},
                  {Print(k80, "")},
                  {6, 1},
                  {{5, k80}}},
        ModelCase{"LineEndMovesToNextRow",
                  {5, 3},
                  {PrintLine("ab"), Print("cd")},
                  {6, 3},
                  {{5, "  ab"}, {6, "cd"}}},
        ModelCase{"LineEndAfterFullRowMovesOneRow",
                  {5, 1},
                  {PrintLine(k80), Print("next")},
                  {6, 5},
                  {{5, k80}, {6, "next"}}},
        ModelCase{"LineEndFromRow24Scrolls",
                  {1, 1},
                  {Print("first"), Locate(2, 1), Print("second"), Locate(24, 1),
                   PrintLine("last"), Locate(25, 1), Print("bottom"),
                   Locate(24, 1), PrintLine()},
                  {24, 1},
                  {{22, "last"}, {25, "bottom"}}},
        ModelCase{"LineEndFromRow25ScrollsAndGoesToRow24",
                  {24, 1},
                  {Print("row 24"), Locate(25, 1), PrintLine("bottom")},
                  {24, 1},
                  {{23, "row 24"}, {25, "bottom"}}},
        ModelCase{"ClearKeepsRow25",
                  {1, 1},
                  {PrintLine("one"), Locate(24, 5), Print("status"),
                   Locate(25, 1), Print("bottom"), Clear()},
                  {1, 1},
                  {{25, "bottom"}}},
        ModelCase{"ErrorScreenAtRow12Column12",
                  {20, 1},
                  {Print("old"), Clear(), Locate(12, 12), Bell(),
                   PrintLine("Execution Error #", " 61 ", " Disk full")},
                  {13, 1},
                  {{12, Repeat(' ', 11) + "Execution Error # 61  Disk full"}}},
        ModelCase{"StatusLinesOnRow24EndOverwritesCredit",
                  {24, 7},
                  {Locate(24, 1), Print(Repeat('b', 53) + Repeat('c', 27)),
                   Locate(24, 1), Print(Repeat('e', 53) + Repeat(' ', 27)),
                   Locate(25, 7)},
                  {25, 7},
                  {{24, Repeat('e', 53)}}}),
    [](const testing::TestParamInfo<ModelCase>& info) {
      return info.param.name;
    });

TEST(ConsoleModel, LocateOutsideTheScreenIsFailure5) {
  TestOverrides().console_detached = true;
  ConsoleOpen();
  const CursorPosition outside[] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-1, -1}};
  for (CursorPosition position : outside) {
    try {
      ConsoleLocate(position.row, position.column);
      ADD_FAILURE() << position.row << "," << position.column;
    } catch (const RunFailure& failure) {
      EXPECT_EQ(failure.number(), kIllegalFunctionCall);
    }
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

class ConsolePlainTest : public testing::TestWithParam<PlainCase> {};

TEST_P(ConsolePlainTest, WritesTextsAsPlainLines) {
  std::string path = testing::TempDir() + "console_plain_XXXXXX";
  int file = mkostemp(path.data(), O_CLOEXEC);
  ASSERT_GE(file, 0);
  unlink(path.c_str());
  {
    StandardOutputSwap swap(file);
    TestOverrides().start_cursor = CursorPosition{5, 1};
    ConsoleOpen();
    RunSteps(GetParam().steps);
    ConsoleClose();
    TestOverrides() = PlatformOverrides{};
  }
  std::string bytes(4096, '\0');
  ssize_t n = pread(file, bytes.data(), bytes.size(), 0);
  close(file);
  ASSERT_GE(n, 0);
  bytes.resize(n);
  EXPECT_EQ(bytes, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsolePlainTest,
    testing::Values(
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
    [](const testing::TestParamInfo<PlainCase>& info) {
      return info.param.name;
    });

TEST(ConsolePlain, ControlBytesStayInTheModel) {
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  StandardOutputSwap swap(devnull);
  close(devnull);
  TestOverrides().start_cursor = CursorPosition{5, 1};
  ConsoleOpen();
  ConsolePrint({std::string("a\x1b\xe9")}, false);
  EXPECT_EQ(ConsoleRowText(5), Row(std::string("a\x1b\xe9")));
  ConsoleClose();
  TestOverrides() = PlatformOverrides{};
}

// A reader that has gone away: every write fails with EPIPE (SIGPIPE is
// ignored by ConsoleOpen), and the console carries on as absent.
TEST(ConsolePlain, ClosedPipeIsSwallowed) {
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  close(pipe_ends[0]);
  {
    StandardOutputSwap swap(pipe_ends[1]);
    TestOverrides().start_cursor = CursorPosition{5, 1};
    ConsoleOpen();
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
  EXPECT_EQ(ConsoleRowText(24), Row("still kept in the model"));
}

}  // namespace
}  // namespace echoback
