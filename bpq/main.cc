/*
 * Answers --help and --version first and leaves the rest to RunAdapter, whose result becomes the
 * exit status.
 */
#include "bpq/adapter.h"
#include "platform/help_and_version.h"

namespace {

// The exit statuses named here are what a caller relies on, so they have to stay in step with what
// RunAdapter returns.
constexpr const char* kHelp =
    "usage: echoback-bpq [--config LINMAIL] [HELD-FILE]\n"
    "       echoback-bpq --help | --version\n"
    "The verification service of the mailbox host LinBPQ, run by the path\n"
    "unit echoback-bpq@.path, as the host's user, each time the host has\n"
    "written the export file of its forwarding partner ECHO: answers every\n"
    "request there and publishes the replies and the run reports as the\n"
    "host's import file. LINMAIL is the host's linmail.cfg (default:\n"
    "linmail.cfg here). A request it cannot answer is kept in the held\n"
    "folder beside the export file and the sysop told; run it on a held\n"
    "file, as the host's user, to answer it. Exit status 0 done, 1 a\n"
    "request held, 2 wrong arguments or a setup that cannot serve. See\n"
    "echoback-bpq(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto status =
          echoback::AnswerHelpOrVersion(argc, argv, "echoback-bpq", kHelp)) {
    // A status is there only when the command line has been answered; the adapter is then not run.
    return *status;
  }
  return echoback::bpq::RunAdapter(argc, argv);
}
