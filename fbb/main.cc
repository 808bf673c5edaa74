#include <cstdio>

#include "fbb/adapter.h"
#include "platform/help_and_version.h"

namespace {

constexpr const char* kHelp =
    "usage: echoback-fbb REQUEST-FILE\n"
    "       echoback-fbb --help | --version\n"
    "The verification server of the mailbox host fbb: answers the request\n"
    "in REQUEST-FILE, the temporary file the host hands its server, and\n"
    "appends the reply and the run report to the host's import file. It\n"
    "reads the host's configuration, $FBBCONF or /etc/ax25/fbb/fbb.conf. A\n"
    "request it cannot answer is kept in DATA/echoback/held/ and the sysop\n"
    "told; run it on a held file, as the host's user, to answer it. Exit\n"
    "status 0 answered, 1 held, 2 wrong arguments. See echoback-fbb(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto status =
          echoback::AnswerHelpOrVersion(argc, argv, "echoback-fbb", kHelp)) {
    return *status;
  }
  // The host passes an absolute path: an argument that begins with '-' is
  // an option the adapter does not know, refused before any file is
  // touched (a request file of such a name goes as ./-NAME).
  if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
    std::fprintf(stderr,
                 "echoback-fbb: unknown option %s\nusage: echoback-fbb "
                 "REQUEST-FILE\n",
                 argv[1]);
    return echoback::fbb::kUsage;
  }
  return echoback::fbb::RunAdapter(argc, argv);
}
