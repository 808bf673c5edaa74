#include <csignal>

#include "platform/process.h"

namespace echoback {

void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace echoback
