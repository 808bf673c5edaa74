// Where the terminal on standard output has its cursor, asked with the
// cursor position report before the console draws anything. Internal to
// src/platform/.
#ifndef ECHOBACK_PLATFORM_CONSOLE_CURSOR_REPORT_H_
#define ECHOBACK_PLATFORM_CONSOLE_CURSOR_REPORT_H_

#include <optional>

#include "platform/console_output.h"
#include "platform/screen.h"

namespace echoback {

// Asks through `output` and reads the answer with echo and line editing off
// for at most 250 ms; anything the operator typed ahead of the answer is
// consumed with it. The terminal position, counted from 1; nothing without
// an answer, when the question cannot be written, or when the run is in the
// background of its terminal, which would stop it for changing the modes.
std::optional<CursorPosition> ReadTerminalCursor(ConsoleOutput& output);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_CONSOLE_CURSOR_REPORT_H_
