// The error trap's work: the failure's number and text on the console, and
// a record of it appended to "ERROR.LOG". The run driver enters the trap for
// every failure from the memory check to the end of the run.
#ifndef ECHOBACK_ERRORS_ERROR_TRAP_H_
#define ECHOBACK_ERRORS_ERROR_TRAP_H_

#include <string_view>

namespace echoback {

// The text of failure `number`; empty for a number without one.
std::string_view ErrorText(int number);

// Clears rows 1 to 24 and writes "Execution Error #", the number and its
// text from row 12, column 12, ending the line.
void ShowErrorScreen(int number);

// Appends one record of failure `number` to "ERROR.LOG" in a single write:
// the note the run left on its way to the trap, and the file it opened last
// unless that is empty. Raises the file's run failures.
void AppendErrorLog(int number, std::string_view abort_note,
                    std::string_view last_file_opened);

}  // namespace echoback

#endif  // ECHOBACK_ERRORS_ERROR_TRAP_H_
