/*
 * Starts the daemon with its standard error appended to a log, then polls for its socket or its
 * end. Construction opens the log, hands it to the child and closes the parent's copy. Callers
 * then wait for serving before making requests, and for exit after signalling.
 */
#include "tests/support/callbookd_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/mux_wire.h"
#include "tests/support/callbookd_harness.h"

namespace echoback::callbook {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollStep{10};

// The daemon's options: its standard error appended to `log`.
testing::ChildOptions DaemonOptions(
    const std::string& binary, const std::vector<std::string>& args,
    const std::string& mux_dir, int log,
    std::vector<std::pair<std::string, std::string>> environment) {
  environment.emplace_back(kMuxDirVariable, mux_dir);
  testing::ChildOptions options{.argv = {binary},
                                .environment = std::move(environment),
                                .stderr_fd = log};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}

// Opens the log for a daemon: a test without one cannot go on.
int OpenLog(const std::string& log_path) {
  // Append mode keeps what an earlier daemon wrote to the same log, so a restart adds to it.
  int fd =
      open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(log_path.c_str());
    std::abort();
  }
  return fd;
}

}  // namespace

DaemonProcess::DaemonProcess(
    const std::string& binary, const std::vector<std::string>& args,
    const std::string& mux_dir, const std::string& log_path,
    std::vector<std::pair<std::string, std::string>> environment)
    : log_(OpenLog(log_path)),
      child_(
          DaemonOptions(binary, args, mux_dir, log_, std::move(environment))) {
  // The child got its own copy at the fork. Initialising log_ before child_ relies on their
  // declaration order in the class.
  close(log_);
}

bool DaemonProcess::WaitUntilServing(const std::string& socket_path) {
  for (auto end = Clock::now() + kHarnessWait; Clock::now() < end;) {
    int fd = ConnectClient(socket_path);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    // Checked after a failed connection, so a daemon that dies at startup ends the wait at once
    // instead of after 30 seconds.
    if (!Running()) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

int DaemonProcess::WaitForExit() {
  // Exit statuses run from 0 to 255, so -1 cannot be mistaken for one.
  return child_.Wait(kHarnessWait).value_or(-1);
}

}  // namespace echoback::callbook
