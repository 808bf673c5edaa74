// How callbookd reports: every line goes to standard error, for a service
// manager's journal or the operator's terminal. On a terminal or in a file
// each line begins "callbookd: "; when standard error is the journal's
// stream (JOURNAL_STREAM names it), which names the program itself, a line
// begins with its priority instead ("<3>" an error, "<4>" a warning, "<6>"
// information). A failed system call becomes the base's SystemError
// (platform/system_error.h); a setup callbookd refuses is a SetupError.
#ifndef ECHOBACK_CALLBOOK_DIAGNOSTICS_H_
#define ECHOBACK_CALLBOOK_DIAGNOSTICS_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace echoback::callbook {

// The syslog priorities of the lines.
enum class Priority { kError = 3, kWarning = 4, kInfo = 6 };

// Writes `line` and a line feed in one write, so that lines of the reload
// thread and of the service loop never mix. A failing standard error is
// ignored: there is nowhere left to report it.
void LogLine(std::string_view line, Priority priority = Priority::kInfo);

// A multiplex id as the log names it: "99h".
std::string HexId(std::uint8_t id);

// A setup callbookd refuses to serve with, as it refuses unusable
// arguments (exit status 2): an unsafe socket folder, a passed descriptor
// that is not a listening Unix stream socket.
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_DIAGNOSTICS_H_
