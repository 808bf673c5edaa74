#include "callbook/options.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>

#include "callbook/diagnostics.h"
#include "text/number.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {

const char* const kUsage =
    "usage: callbookd [--id ID] [--allow-shrink] FILE...\n"
    "       callbookd [--id ID] --lookup CALLSIGN\n"
    "       callbookd --help | --version\n"
    "Serves the callbook FILEs (EN.dat or CSV) to echoback on multiplex id\n"
    "ID, written as for echoback's SAMAPI (153, &H99, &O231; default 99h).\n"
    "The socket folder is $ECHOBACK_MUX_DIR, or /run/echoback.\n"
    "--allow-shrink lets a reload replace the callbook with one of less than\n"
    "half its callsigns. --lookup asks the running callbookd for CALLSIGN as\n"
    "echoback asks it (the id from --id, else SAMAPI) and prints its record:\n"
    "exit status 0 known, 1 not known, 2 no callbook answers. See\n"
    "callbookd(8).\n";

namespace {

// Above every character, as the options that have no short form.
enum Option { kId = 256, kAllowShrink, kLookup, kHelp, kVersion };

constexpr option kLongOptions[] = {
    {"id", required_argument, nullptr, kId},
    {"allow-shrink", no_argument, nullptr, kAllowShrink},
    {"lookup", required_argument, nullptr, kLookup},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Hexadecimal digits and an 'h', as callbookd's own log writes an id.
bool LooksLikeHexWithSuffix(std::string_view text) {
  if (text.size() < 2 || (text.back() | 0x20) != 'h') return false;
  text.remove_suffix(1);
  return text.find_first_not_of("0123456789abcdefABCDEF") ==
         std::string_view::npos;
}

// Why `text` names no id callbookd may claim, for the log.
std::string IdRefusal(const std::string& text) {
  if (IsWholeNumber(text)) {
    return "--id " + text + " names no multiplex id from 1 to 255";
  }
  std::string reason = "--id " + text +
                       " is not one number as echoback reads SAMAPI (153, "
                       "&H99, &O231, 152.6)";
  if (LooksLikeHexWithSuffix(text)) {
    std::string digits = text.substr(0, text.size() - 1);
    reason += ": echoback reads " + text + " as " +
              std::to_string(static_cast<int>(ReadNumber(text))) +
              "; for the id " + text + " write &H" + digits;
  }
  return reason;
}

// Whether a callbook could hold `callsign`: echoback's lookup takes an
// empty one as held by every answer, and callbookd keeps none with a blank
// or a control byte, or longer than the answer's field.
bool HoldableCallsign(std::string_view callsign) {
  return !callsign.empty() && callsign.size() < kAnswerCallsign.size &&
         std::all_of(callsign.begin(), callsign.end(),
                     [](char c) { return c > ' ' && c < 127; });
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args) {
  std::vector<std::string> words{"callbookd"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  Options options;
  // 0 starts getopt afresh; its own messages are left to LogLine.
  optind = 0;
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv.data(), ":h", kLongOptions,
                                         nullptr)) != -1;) {
    switch (option) {
      case kId:
        if (*optarg == '\0') {
          LogLine("--id needs a value", Priority::kError);
          return std::nullopt;
        }
        options.id = MultiplexIdToClaim(optarg);
        if (!options.id) {
          LogLine(IdRefusal(optarg), Priority::kError);
          return std::nullopt;
        }
        break;
      case kAllowShrink:
        options.allow_shrink = true;
        break;
      case kLookup:
        options.action = Options::Action::kLookup;
        options.callsign = optarg;
        break;
      case 'h':
      case kHelp:
        options.action = Options::Action::kHelp;
        return options;
      case kVersion:
        options.action = Options::Action::kVersion;
        return options;
      case ':':
        LogLine(std::string(argv[optind - 1]) + " needs a value",
                Priority::kError);
        return std::nullopt;
      default: {
        // A short option's letter is in optopt, a long option's code when
        // it was given a value it takes none of; else the word is the last
        // one taken.
        std::string word = argv[optind - 1];
        if (optopt >= kId) {
          LogLine(word.substr(0, word.find('=')) + " takes no value",
                  Priority::kError);
        } else {
          LogLine("unknown option " +
                      (optopt > 0 ? "-" + std::string(1, optopt) : word),
                  Priority::kError);
        }
        return std::nullopt;
      }
    }
  }
  // getopt_long has moved the files behind the options, in their order.
  options.files.assign(argv.begin() + optind, argv.end() - 1);
  if (options.action == Options::Action::kLookup) {
    if (!options.files.empty() || options.allow_shrink) {
      LogLine(
          "--lookup asks the running callbookd: it takes no file and no "
          "--allow-shrink",
          Priority::kError);
      return std::nullopt;
    }
    if (!HoldableCallsign(options.callsign)) {
      LogLine("--lookup " + options.callsign +
                  ": no callsign callbookd holds (1 to " +
                  std::to_string(kAnswerCallsign.size - 1) +
                  " bytes, no blank or control byte)",
              Priority::kError);
      return std::nullopt;
    }
    return options;
  }
  if (options.files.empty()) {
    LogLine("no callbook file given", Priority::kError);
    return std::nullopt;
  }
  return options;
}

}  // namespace echoback::callbook
