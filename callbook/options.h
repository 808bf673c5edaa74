// callbookd's command line, read with getopt_long: the files to serve and
// how, a callsign to look up in the running callbookd, or --help or
// --version. Options and files may come in any order; "--" ends the
// options.
#ifndef ECHOBACK_CALLBOOK_OPTIONS_H_
#define ECHOBACK_CALLBOOK_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace echoback::callbook {

struct Options {
  enum class Action { kServe, kLookup, kHelp, kVersion };
  Action action = Action::kServe;
  // --id, as MultiplexIdToClaim (verify/callbook_protocol.h) read it.
  std::optional<std::uint8_t> id;
  bool allow_shrink = false;
  std::vector<std::string> files;  // to serve
  std::string callsign;            // to look up
};

// The usage, for --help and after a refusal.
extern const char* const kUsage;

// The options of `args` (the program name left out); nullopt, with the
// reason logged, for a command line callbookd cannot use (exit status 2):
// an unknown option, --id without a value or with one that names no id
// from 1 to 255 as echoback reads it, no file to serve; --lookup with a
// file or --allow-shrink, or of no callsign callbookd could hold.
std::optional<Options> ParseOptions(const std::vector<std::string>& args);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_OPTIONS_H_
