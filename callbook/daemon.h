// callbookd from its command line (callbook/options.h) to its end:
// `callbookd [--id ID] FILE...` loads the files, claims the socket of
// multiplex id ID (default 99h) in the folder named by ECHOBACK_MUX_DIR
// (default /run/echoback), or takes the one a service manager passes, and
// serves until SIGTERM or SIGINT. It stays in the foreground and writes
// every message to standard error.
#ifndef ECHOBACK_CALLBOOK_DAEMON_H_
#define ECHOBACK_CALLBOOK_DAEMON_H_

#include <string>
#include <vector>

namespace echoback::callbook {

// Runs callbookd with the arguments `args` (the program name left out) and
// returns its exit status: 0 after SIGTERM or SIGINT, and for --help and
// --version; 1 after a failure (reported on standard error), 2 for
// arguments it cannot use.
int RunCallbookd(const std::vector<std::string>& args);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_DAEMON_H_
