/*
 * Runs the binary once with a pipe as standard output, and returns the text and exit status.
 * Options are first turned into pipe state and child settings; after the start, the parent drains
 * the pipe before waiting, so that a run with much output cannot block on a full pipe.
 */
#include "tests/support/host_run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace echoback::testing {

HostResult RunHost(const HostOptions& options) {
  HostResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  if (options.output_closed) close(pipe_fds[0]);
  // Non-blocking mode makes the filling loop end with an error once the pipe is full.
  if (options.output_stuck) {
    // Filled until a write would wait; the reading end stays open, unread.
    fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
    char filler[4096] = {};
    while (write(pipe_fds[1], filler, sizeof filler) > 0) {
    }
    // The flag belongs to the open pipe, which the child shares; left set, the child's writes
    // would fail instead of waiting.
    fcntl(pipe_fds[1], F_SETFL, 0);
  }
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ChildOptions child_options{
      .argv = {ECHOBACK_BINARY},
      .unset_environment = {"SAMAPI"},
      // A folder where no resident listens, unless the test names another.
      .environment = {{"ECHOBACK_MUX_DIR",
                       std::filesystem::current_path() / ".no-resident"}},
      .stdin_fd = null_fd,
      .stdout_fd = pipe_fds[1],
  };
  if (options.as_nobody) {
    // Stays -1 when there is no such user, which makes the child exit with 126 rather than run as
    // root.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid;
    NobodyIds(uid, gid);
    child_options.user = uid;
  }
  child_options.argv.insert(child_options.argv.end(), options.arguments.begin(),
                            options.arguments.end());
  child_options.environment.insert(child_options.environment.end(),
                                   options.environment.begin(),
                                   options.environment.end());
  if (options.address_space_limit) {
    child_options.limits.emplace_back(RLIMIT_AS, *options.address_space_limit);
  }
  if (options.open_files_limit) {
    child_options.limits.emplace_back(RLIMIT_NOFILE, *options.open_files_limit);
  }
  if (options.file_size_limit) {
    child_options.limits.emplace_back(RLIMIT_FSIZE, *options.file_size_limit);
  }
  ChildProcess child(std::move(child_options));
  close(null_fd);
  // While the parent held a writing end, the read below would never see end of file.
  close(pipe_fds[1]);
  if (!options.output_closed && !options.output_stuck) {
    constexpr int kTimeoutMs = std::chrono::milliseconds(kChildWait).count();
    char buffer[4096];
    pollfd poll_fd{pipe_fds[0], POLLIN, 0};
    // The 30000 ms bound applies to each silence, not to the whole run.
    while (poll(&poll_fd, 1, kTimeoutMs) > 0) {
      ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.console.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
  }
  std::optional<int> status = child.Wait();
  // Closed only after the wait: without a reader, the child's write would fail instead of
  // blocking.
  if (options.output_stuck) close(pipe_fds[0]);
  result.exit_status = status.value_or(-1);
  return result;
}

}  // namespace echoback::testing
