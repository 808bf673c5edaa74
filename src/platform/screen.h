// The operator's screen as a model: 80 columns by 25 rows of bytes, counted
// from 1, and a cursor. Rows 1 to 24 scroll; row 25 stays put. The model
// alone decides where every character goes, and tells each change to a
// `ScreenChanges` so that a renderer can show the same on a terminal or as
// plain lines.
#ifndef ECHOBACK_PLATFORM_SCREEN_H_
#define ECHOBACK_PLATFORM_SCREEN_H_

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace echoback {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
// Rows 1 to 24 scroll; row 25 stays put.
inline constexpr int kTextRows = kScreenRows - 1;

struct CursorPosition {
  int row = 1;
  int column = 1;
  bool operator==(const CursorPosition&) const = default;
};

// What the screen tells a renderer, in the order the changes happen.
class ScreenChanges {
 public:
  virtual ~ScreenChanges() = default;
  // `byte` now stands at `row`, `column`.
  virtual void CharacterPut(int row, int column, char byte) = 0;
  // The cursor leaves its row for column 1 of the next one, at a line end or
  // because the text wraps; told before the move.
  virtual void RowLeft(bool line_end) = 0;
  // Rows 1 to 24 have moved up one; row 24 is blank.
  virtual void TextAreaScrolled() = 0;
  // Row `row` is blank.
  virtual void RowCleared(int row) = 0;
  // The cursor is to be placed elsewhere than where the next character
  // would go; told before the move.
  virtual void CursorMoved() = 0;
};

class Screen {
 public:
  // Column of a cursor past the end of a row: 80 characters written from
  // column 1 leave the cursor there, and only the next character moves it.
  static constexpr int kPastEnd = kScreenColumns + 1;

  // A blank screen with the cursor at row 25, column 1, the place of a
  // prompt on a screen that has filled up.
  Screen();

  // Who is told the changes; nobody when null.
  void set_changes(ScreenChanges* changes) { changes_ = changes; }

  // Puts the cursor where it stands when the run starts, brought inside the
  // screen; nothing is told.
  void StartAt(CursorPosition position);

  // Where the next character would be written; a cursor standing past the
  // end of a row reads as column 1 of the next row, which is row 24 (after
  // the scroll) for rows 24 and 25.
  CursorPosition Cursor() const;
  // Where the cursor stands now: `column` is kPastEnd behind a full row.
  int row() const { return row_; }
  int column() const { return column_; }

  // Raises run failure 5 for a row or column outside the screen.
  void Locate(int row, int column);
  // One print step: the pieces in order, each starting on the next row when
  // it does not fit in what is left of the row (unless the cursor is in
  // column 1); then a line end when `end_line` is set.
  void Print(std::initializer_list<std::string_view> pieces, bool end_line);
  // Clears rows 1 to 24 and puts the cursor at row 1, column 1; row 25
  // keeps what it shows.
  void ClearTextArea();

  // Row `row` (1 to 25) as 80 bytes; run failure 5 outside the screen.
  const std::string& RowText(int row) const;

 private:
  void NextRow(bool line_end);
  void PutCharacter(char byte);

  std::array<std::string, kScreenRows> cells_;
  int row_;
  int column_;  // 1 to kPastEnd
  ScreenChanges* changes_ = nullptr;
};

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_SCREEN_H_
