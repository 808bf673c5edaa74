// The two options every program of the package answers: --help and
// --version, each alone on the command line and written as here, in lower
// case. A mailbox host starts echoback and its adapters with a command tail
// of its own, so any other command line goes to the run as before.
#ifndef ECHOBACK_PLATFORM_HELP_AND_VERSION_H_
#define ECHOBACK_PLATFORM_HELP_AND_VERSION_H_

#include <optional>
#include <string_view>

namespace echoback {

// When the command line is exactly `program --help` or `program --version`,
// writes `usage`, or the package's version line for `program`
// (text/version.h), to standard output and returns the exit status: 0, or
// 1 when standard output cannot take it. nullopt for any other command
// line, `--HELP` and `--help x` included. Touches no file.
std::optional<int> AnswerHelpOrVersion(int argc, const char* const* argv,
                                       std::string_view program,
                                       std::string_view usage);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_HELP_AND_VERSION_H_
