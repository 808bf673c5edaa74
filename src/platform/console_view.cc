#include "platform/console_view.h"

#include <algorithm>
#include <cstdio>

namespace echoback {

namespace {

// One byte as it is shown: control bytes and bytes from 128 up would move
// the terminal's cursor or form multi-byte characters, so they show as "?"
// while the model keeps the byte itself.
char Shown(char byte) {
  unsigned char code = static_cast<unsigned char>(byte);
  return code >= 32 && code < 127 ? byte : '?';
}

}  // namespace

void PlainLines::CharacterPut(int, int, char byte) { line_ += Shown(byte); }

void PlainLines::RowLeft(bool line_end) {
  if (line_end || !line_.empty()) EndLine();
}

void PlainLines::CursorMoved() {
  if (!line_.empty()) EndLine();
}

void PlainLines::Finish() {
  if (!line_.empty()) EndLine();
}

void PlainLines::EndLine() {
  line_.erase(line_.find_last_not_of(' ') + 1);
  *out_ += line_;
  *out_ += '\n';
  line_.clear();
}

TerminalView::TerminalView(std::string* out, int rows, int columns,
                           int cursor_row)
    : out_(out),
      columns_(columns),
      row_offset_(rows >= kScreenRows
                      ? std::min(rows - kScreenRows, cursor_row - 1)
                      : rows - kScreenRows) {}

void TerminalView::CharacterPut(int row, int column, char byte) {
  int terminal_row = row + row_offset_;
  if (terminal_row < 1 || column > columns_) return;
  MoveCursor(terminal_row, column);
  *out_ += Shown(byte);
  drawn_ = true;
  if (column < columns_) {
    ++known_column_;
  } else {
    known_row_ = 0;  // the terminal may hold a pending wrap
  }
}

void TerminalView::TextAreaScrolled() {
  int top = std::max(1, 1 + row_offset_);
  int bottom = kTextRows + row_offset_;
  if (bottom == top) {
    EraseRow(top);
    return;
  }
  if (bottom < top) return;
  if (!region_set_) {
    char sequence[32];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dr", top, bottom);
    *out_ += sequence;
    region_set_ = true;
    known_row_ = 0;
  }
  MoveCursor(bottom, 1);
  *out_ += "\033D";  // index: at the bottom margin, scrolls the region
  drawn_ = true;
}

void TerminalView::RowCleared(int row) { EraseRow(row + row_offset_); }

// Until something is drawn the cursor has not moved, and it stays untouched:
// a run that writes nothing (the quiet end) leaves no trace even when the
// cursor position was never learnt.
void TerminalView::PlaceCursor(int row, int column) {
  if (!drawn_) return;
  int terminal_row = row + row_offset_;
  if (terminal_row < 1) return;
  MoveCursor(terminal_row, std::min(column, columns_));
}

void TerminalView::ResetRegion() {
  if (!region_set_) return;
  *out_ += "\x1b[r";
  region_set_ = false;
  known_row_ = 0;
}

void TerminalView::MoveCursor(int row, int column) {
  if (known_row_ == row && known_column_ == column) return;
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row, column);
  *out_ += sequence;
  known_row_ = row;
  known_column_ = column;
}

// Erases model columns 1 to 80 of a terminal row, and no column beyond.
void TerminalView::EraseRow(int terminal_row) {
  if (terminal_row < 1) return;
  MoveCursor(terminal_row, std::min(kScreenColumns, columns_));
  *out_ += "\x1b[1K";
  drawn_ = true;
}

}  // namespace echoback
