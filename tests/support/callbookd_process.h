// A callbookd process started by a test or the benchmark, its standard
// error going to a log; waited for within the harness's bound, and killed if
// it still runs when the object goes.
#ifndef ECHOBACK_TESTS_SUPPORT_CALLBOOKD_PROCESS_H_
#define ECHOBACK_TESTS_SUPPORT_CALLBOOKD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace echoback::callbook {

class DaemonProcess {
 public:
  // Starts `binary` with `args`, ECHOBACK_MUX_DIR set to `mux_dir` and
  // `environment` set. Aborts with a message when fork fails or the log
  // cannot be opened.
  DaemonProcess(
      const std::string& binary, const std::vector<std::string>& args,
      const std::string& mux_dir, const std::string& log_path,
      std::vector<std::pair<std::string, std::string>> environment = {});

  pid_t pid() const { return child_.pid(); }
  void Signal(int signal_number) const { child_.Signal(signal_number); }
  // Waits until a connection to `socket_path` succeeds; false when the
  // process ends or kHarnessWait passes first.
  bool WaitUntilServing(const std::string& socket_path);
  // Waits for the process to end and returns its exit status, or -1 when it
  // was killed by a signal or is still running after kHarnessWait.
  int WaitForExit();
  bool Running() { return child_.Running(); }

 private:
  int log_;  // open only while the child starts
  testing::ChildProcess child_;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_TESTS_SUPPORT_CALLBOOKD_PROCESS_H_
