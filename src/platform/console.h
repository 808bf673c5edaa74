// The operator's console: a text screen of 80 columns and 25 rows, counted
// from 1. Rows 1 to 24 scroll; row 25 stays put. A model of the screen
// decides where every character goes; when standard output is a terminal the
// same operations drive it with VT100/ANSI sequences, otherwise the texts come
// out as plain lines. The console never makes a run fail for being
// unwritable: a closed pipe or a hung-up terminal is treated as absent.
#ifndef ECHOBACK_PLATFORM_CONSOLE_H_
#define ECHOBACK_PLATFORM_CONSOLE_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace echoback {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

struct CursorPosition {
  int row = 1;
  int column = 1;
  bool operator==(const CursorPosition&) const = default;
};

// Takes over the console: finds where the terminal's cursor stands (with a
// short time-out) and prepares the terminal. Call once, before anything else;
// a new call starts a blank model (tests use it to start afresh). Without an
// answer from the terminal, or without a terminal, the cursor starts at row
// 25, column 1.
void ConsoleOpen();
// Gives the terminal back exactly as it was found. Safe to call twice.
void ConsoleClose();

// Where the next character would be written; a cursor standing past the end
// of a row reads as column 1 of the next row, which is row 24 (after the
// scroll) for rows 24 and 25.
CursorPosition ConsoleCursor();
// Raises run failure 5 for a row or column outside the screen.
void ConsoleLocate(int row, int column);
// One print step: the pieces in order, each starting on the next row when it
// does not fit in what is left of the row (unless the cursor is in column
// 1); then a line end when end_line is set.
void ConsolePrint(std::initializer_list<std::string_view> pieces,
                  bool end_line);
// Clears rows 1 to 24 and puts the cursor at row 1, column 1; row 25 keeps
// what it shows.
void ConsoleClearTextArea();
void ConsoleBell();

// The model's row (1 to 25) as 80 characters, for tests.
std::string ConsoleRowText(int row);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_CONSOLE_H_
