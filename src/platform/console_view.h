// The console's renderers: each turns the screen model's changes
// (platform/screen.h) into the bytes that show them, appended to the output
// it was given, and holds what it needs to draw them: the plain line being
// built, or the terminal's geometry and what is known of its cursor. They
// make no system call.
#ifndef ECHOBACK_PLATFORM_CONSOLE_VIEW_H_
#define ECHOBACK_PLATFORM_CONSOLE_VIEW_H_

#include <string>

#include "platform/screen.h"

namespace echoback {

// Plain lines: the text of each row as a line of its own, without its
// trailing blanks; a line end always ends a line, even an empty one, a wrap
// only when text stands in it. `line_` holds the line not yet ended.
class PlainLines final : public ScreenChanges {
 public:
  explicit PlainLines(std::string* out) : out_(out) {}

  void CharacterPut(int row, int column, char byte) override;
  void RowLeft(bool line_end) override;
  void TextAreaScrolled() override {}
  void RowCleared(int) override {}
  // A text placed elsewhere is another plain line.
  void CursorMoved() override;

  // Ends the line being built, when text stands in it.
  void Finish();

 private:
  void EndLine();

  std::string* out_;
  std::string line_;
};

// VT100/ANSI sequences that make a terminal's window show the model. The
// 80 x 25 screen is a window of the terminal: model row r is terminal row
// r + row_offset_ (rows above 1 are not shown), model column c is terminal
// column c (columns past the terminal's width are not shown).
class TerminalView final : public ScreenChanges {
 public:
  // A terminal of `rows` x `columns` whose cursor stands on `cursor_row`. A
  // terminal of 25 rows or more shows the window in its bottom 25 rows, or
  // from the cursor's row down when the cursor stands higher, so the output
  // above the cursor stays where it is. A smaller terminal shows the
  // window's bottom rows: row 25 is its last row.
  TerminalView(std::string* out, int rows, int columns, int cursor_row);

  // The model's place of the terminal position `row`, `column`.
  CursorPosition ModelPosition(int row, int column) const {
    return {row - row_offset_, column};
  }

  void CharacterPut(int row, int column, char byte) override;
  void RowLeft(bool) override {}
  void TextAreaScrolled() override;
  void RowCleared(int row) override;
  void CursorMoved() override {}

  // Puts the terminal's cursor where the model's stands at `row`, `column`
  // (Screen::row(), Screen::column()), so the operator sees it there between
  // operations and the next program finds it there.
  void PlaceCursor(int row, int column);
  // Lets the whole window scroll again when a scroll region was set.
  void ResetRegion();
  bool region_set() const { return region_set_; }

 private:
  void MoveCursor(int row, int column);
  void EraseRow(int terminal_row);

  std::string* out_;
  int columns_;
  int row_offset_;
  bool region_set_ = false;
  bool drawn_ = false;  // anything written, erased or scrolled yet
  // Where the terminal's cursor stands, 0 when unknown (after a scroll
  // region change or a character in the last column).
  int known_row_ = 0;
  int known_column_ = 0;
};

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_CONSOLE_VIEW_H_
