/*
 * Models a text screen as rows of cells and a cursor, and reports printing, moves and clearing to
 * changes_ when one is set. Print feeds PutCharacter, and both use NextRow to wrap or scroll.
 * After the last column is filled, column_ rests at kPastEnd and the wrap waits for the next
 * character.
 */
#include "platform/screen.h"

#include <algorithm>

#include "text/run_failure.h"

namespace echoback {

namespace {

bool OnScreen(int row, int column) {
  return row >= 1 && row <= kScreenRows && column >= 1 &&
         column <= kScreenColumns;
}

}  // namespace

Screen::Screen() : row_(kScreenRows), column_(1) {
  for (std::string& row_cells : cells_) row_cells.assign(kScreenColumns, ' ');
}

// Clamps a position off the screen where Locate raises, and reports nothing to changes_.
void Screen::StartAt(CursorPosition position) {
  row_ = std::clamp(position.row, 1, kScreenRows);
  column_ = std::clamp(position.column, 1, kScreenColumns);
}

CursorPosition Screen::Cursor() const {
  if (column_ < kPastEnd) return {row_, column_};
  // The next character goes to column 1 of the next row; from row 24 or 25
  // that row is row 24, after rows 1 to 24 have scrolled.
  return {std::min(row_ + 1, kTextRows), 1};
}

void Screen::Locate(int row, int column) {
  if (!OnScreen(row, column)) throw RunFailure(kIllegalFunctionCall);
  if ((row != row_ || column != column_) && changes_) changes_->CursorMoved();
  row_ = row;
  column_ = column;
}

void Screen::Print(std::initializer_list<std::string_view> pieces,
                   bool end_line) {
  for (std::string_view piece : pieces) {
    // A piece that does not fit in the rest of the row starts on the next one. With kPastEnd 81,
    // column 78 leaves 3 cells, so a piece of 4 moves down whole. At column 1 moving would gain
    // nothing, and PutCharacter breaks a longer piece.
    if (column_ > 1 &&
        piece.size() > static_cast<std::size_t>(kPastEnd - column_)) {
      NextRow(false);
    }
    for (char byte : piece) PutCharacter(byte);
  }
  // After a row filled to its end this moves down once, leaving no blank row, because the wrap was
  // still waiting.
  if (end_line) NextRow(true);
}

void Screen::ClearTextArea() {
  for (int row = 1; row <= kTextRows; ++row) {
    cells_[row - 1].assign(kScreenColumns, ' ');
    if (changes_) changes_->RowCleared(row);
  }
  if (changes_) changes_->CursorMoved();
  row_ = 1;
  column_ = 1;
}

const std::string& Screen::RowText(int row) const {
  if (!OnScreen(row, 1)) throw RunFailure(kIllegalFunctionCall);
  return cells_[row - 1];
}

// Column 1 of the next row; from row 24 or 25, rows 1 to 24 scroll up and
// the cursor is on row 24.
void Screen::NextRow(bool line_end) {
  if (changes_) changes_->RowLeft(line_end);
  column_ = 1;
  if (row_ < kTextRows) {
    ++row_;
    return;
  }
  // Row 1 lands in the last text row and is blanked there; rows below kTextRows are outside the
  // rotation and stay.
  std::rotate(cells_.begin(), cells_.begin() + 1, cells_.begin() + kTextRows);
  cells_[kTextRows - 1].assign(kScreenColumns, ' ');
  row_ = kTextRows;
  if (changes_) changes_->TextAreaScrolled();
}

void Screen::PutCharacter(char byte) {
  if (column_ == kPastEnd) NextRow(false);
  cells_[row_ - 1][column_ - 1] = byte;
  if (changes_) changes_->CharacterPut(row_, column_, byte);
  ++column_;
}

}  // namespace echoback
