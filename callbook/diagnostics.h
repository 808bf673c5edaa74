// How callbookd reports: every line goes to standard error, prefixed with
// the program's name, for a service manager's journal or the operator's
// terminal; failures of system calls become exceptions that carry the
// system's reason.
#ifndef ECHOBACK_CALLBOOK_DIAGNOSTICS_H_
#define ECHOBACK_CALLBOOK_DIAGNOSTICS_H_

#include <stdexcept>
#include <string_view>

namespace echoback::callbook {

// Writes "callbookd: <line>" and a line feed in one write, so that lines of
// the reload thread and of the service loop never mix. A failing standard
// error is ignored: there is nowhere left to report it.
void LogLine(std::string_view line);

// An exception whose message is `what`, a colon and errno's text.
std::runtime_error SystemError(std::string_view what);

// A setup callbookd refuses to serve with, as it refuses unusable
// arguments (exit status 2): an unsafe socket folder, a passed descriptor
// that is not a listening Unix stream socket.
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Closes `fd`; a failure is logged, naming `what`.
void CloseLogged(int fd, std::string_view what);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_DIAGNOSTICS_H_
