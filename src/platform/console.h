// The operator's console: the screen model (platform/screen.h) shown on
// standard output. When standard output is a terminal the model's changes
// drive it with VT100/ANSI sequences, otherwise the texts come out as plain
// lines. The console never makes a run fail for being unwritable: a closed
// pipe, a hung-up terminal or an output that has kept the run waiting for
// 100 ms in all is treated as absent.
#ifndef ECHOBACK_PLATFORM_CONSOLE_H_
#define ECHOBACK_PLATFORM_CONSOLE_H_

#include <initializer_list>
#include <string_view>

#include "platform/screen.h"

namespace echoback {

// Takes over the console: finds where the terminal's cursor stands (with a
// short time-out) and prepares the terminal. Call once, before anything else;
// a new call starts a blank model (tests use it to start afresh). Without an
// answer from the terminal, or without a terminal, the cursor starts at row
// 25, column 1.
void ConsoleOpen();
// Gives the terminal back exactly as it was found. Safe to call twice.
void ConsoleClose();

// The operations of the screen model (Screen), shown as they happen.
CursorPosition ConsoleCursor();
// Raises run failure 5 for a row or column outside the screen.
void ConsoleLocate(int row, int column);
void ConsolePrint(std::initializer_list<std::string_view> pieces,
                  bool end_line);
void ConsoleClearTextArea();
void ConsoleBell();

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_CONSOLE_H_
