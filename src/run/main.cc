/*
 * Answers a request for help or the version first and ends with its status, before the run opens
 * the console or looks for input; otherwise the arguments go on unchanged.
 */
#include "platform/help_and_version.h"
#include "run/driver.h"

namespace {

// The exit statuses told here are kExitSuccess and kExitFailure of run/driver.h: change them
// together.
constexpr const char* kHelp =
    "usage: echoback [/ BASE]\n"
    "       echoback --help | --version\n"
    "Answers every message of BASE.IN (or BASE) in the current folder with a\n"
    "verification reply appended to BASE.OUT, writes the run report\n"
    "ECHOBACK.LOG and records failures in ERROR.LOG; without \"/ BASE\" the\n"
    "base name is ECHOBACK. The board's callsign is the HQ_SIGN= line of\n"
    "PARMS.HQ or ECHOBACK.CFG. SAMAPI names the callbook's multiplex id\n"
    "(99h), ECHOBACK_MUX_DIR the folder of its socket (/run/echoback).\n"
    "Exit status 0 when the input was answered and deleted or there was\n"
    "none, 1 when it is still there. See echoback(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto status =
          echoback::AnswerHelpOrVersion(argc, argv, "echoback", kHelp)) {
    return *status;
  }
  return echoback::RunEchoback(argc, argv);
}
