/*
 * Drives the screen model with short scripts of locates, prints and clears and checks it from two
 * sides. The parameterized cases compare the final cursor and all 25 rows; the last test compares
 * the sequence of changes told to a recording `ScreenChanges`. Both send their steps through the
 * same runner, and each case gets a fresh screen whose cursor is placed before the first step.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace echoback {
namespace {

// One operation of a case.
struct Step {
  enum Kind { kLocate, kPrint, kPrintLine, kClear } kind;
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

void RunSteps(Screen& screen, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kLocate:
        screen.Locate(step.row, step.column);
        break;
      case Step::kPrint:
      case Step::kPrintLine:
        // Both print kinds share this call and differ just in `end_line`. All three pieces go in
        // each time, because an empty piece neither moves the cursor nor wraps.
        screen.Print({step.a, step.b, step.c}, step.kind == Step::kPrintLine);
        break;
      case Step::kClear:
        screen.ClearTextArea();
        break;
    }
  }
}

// Pads to the 80 bytes that RowText gives, so "bottom" becomes 6 letters and 74 blanks, and "" a
// blank row. A longer text would be cut to 80 without notice, so an expected row must not exceed
// that.
std::string Row(std::string text) {
  text.resize(kScreenColumns, ' ');
  return text;
}

std::string Repeat(char byte, int n) { return std::string(n, byte); }

struct ModelCase {
  // Serves as the test's name suffix too, so it must be unique within the suite and made of
  // letters, digits and underscores alone, as GoogleTest demands.
  const char* name;
  // Has to lie inside the screen: StartAt would move any other position inside, and the check
  // right after it expects the cursor unchanged.
  CursorPosition start;
  std::vector<Step> steps;
  CursorPosition cursor;            // Cursor() afterwards
  std::map<int, std::string> rows;  // every other row is blank
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ModelCase; without it a failing case would be shown as raw bytes.
void PrintTo(const ModelCase& test, std::ostream* out) { *out << test.name; }

class ScreenModelTest : public testing::TestWithParam<ModelCase> {};

TEST_P(ScreenModelTest, PutsEveryCharacterWhereTheScreenWould) {
  const ModelCase& test = GetParam();
  Screen screen;
  screen.StartAt(test.start);
  EXPECT_EQ(screen.Cursor(), test.start);
  RunSteps(screen, test.steps);
  // A cursor behind a full row reads as column 1 of the next row, so 80 characters on row 5 give
  // {6, 1}. Behind a full row 24 or 25 it reads {24, 1} before any scroll; only the rows compared
  // below show whether one has happened.
  CursorPosition cursor = screen.Cursor();
  EXPECT_EQ(cursor.row, test.cursor.row);
  EXPECT_EQ(cursor.column, test.cursor.column);
  for (int row = 1; row <= kScreenRows; ++row) {
    auto expected = test.rows.find(row);
    EXPECT_EQ(screen.RowText(row),
              Row(expected == test.rows.end() ? "" : expected->second))
        << "row " << row;
  }
}

// Exactly one full row: the cursor ends at kPastEnd, and the wrap waits for the next character.
const std::string k80 = Repeat('S', 80);

// Texts placed before a scroll act as markers. In LineEndFromRow24Scrolls the first line end on
// row 24 pushes "first" off the top and moves "last" to row 23; the second drops "second" and
// leaves "last" on row 22, while "bottom" stays on row 25. As for fitting, a cursor at column 75
// has 80 - 75 + 1 = 6 columns left: "ABCDEF" stays, but after "AB" only 4 remain, so "CDEFGH" goes
// whole to row 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenModelTest,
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
                  {Print("old"), Clear(), Locate(12, 12),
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

// Writes down every change the screen tells, one word each.
class ChangeLog final : public ScreenChanges {
 public:
  void CharacterPut(int row, int column, char byte) override {
    Add(std::to_string(row) + "," + std::to_string(column) + ":" + byte);
  }
  void RowLeft(bool line_end) override { Add(line_end ? "end" : "wrap"); }
  void TextAreaScrolled() override { Add("scroll"); }
  void RowCleared(int row) override {
    // A clear blanks rows 1 to 24; noting just the first and the last keeps the expected text
    // short and still shows that both ends are reached, in order.
    if (row == 1 || row == kTextRows) Add("clear" + std::to_string(row));
  }
  void CursorMoved() override { Add("moved"); }

  std::string text;

 private:
  void Add(const std::string& word) {
    text += text.empty() ? word : " " + word;
  }
};

// What a renderer relies on: each character where the model put it, a wrap
// told apart from a line end and before the scroll it causes, a locate to
// where the cursor stands told as no move, the clear's rows before its move.
TEST(ScreenChangesTest, TellsEachChangeInTheOrderItHappens) {
  const struct {
    const char* name;
    CursorPosition start;
    std::vector<Step> steps;
    // In the first case "a" fills column 80 and tells no move; "b" then brings the wrap, the
    // scroll and its own place at 24,1, in that order.
    const char* told;
  } kCases[] = {
      {"wrap on row 24 scrolls",
       {24, 80},
       {Print("a"), Print("b")},
       "24,80:a wrap scroll 24,1:b"},
      {"line end on row 5", {5, 1}, {PrintLine("x")}, "5,1:x end"},
      {"piece that does not fit",
       {5, 80},
       {Print("a", "bc")},
       "5,80:a wrap 6,1:b 6,2:c"},
      {"locate to the cursor and elsewhere",
       {5, 3},
       {Locate(5, 3), Locate(6, 1)},
       "moved"},
      {"clear", {5, 3}, {Clear()}, "clear1 clear24 moved"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ChangeLog log;
    Screen screen;
    screen.StartAt(c.start);
    screen.set_changes(&log);
    RunSteps(screen, c.steps);
    EXPECT_EQ(log.text, c.told);
  }
}

}  // namespace
}  // namespace echoback
