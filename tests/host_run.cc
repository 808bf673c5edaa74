/*
 * Runs the program under test as a child process and reports its standard output, exit status and
 * running time. RunHost makes a pipe, prepares it for the console condition wanted, forks,
 * collects the output and waits for the end, killing a child that takes too long. The child side
 * sets up descriptors, environment, limits and user before it executes the program, in an order
 * where later steps rely on earlier ones.
 */
#include "tests/host_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace echoback::testing {

namespace {

constexpr int kTimeoutMs = 30000;

[[noreturn]] void StartChild(const HostOptions& options, int output_fd) {
  dup2(output_fd, STDOUT_FILENO);
  int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, STDIN_FILENO);
  unsetenv("SAMAPI");
  // A folder where no resident listens, unless the test names another.
  setenv("ECHOBACK_MUX_DIR",
         (std::filesystem::current_path() / ".no-resident").c_str(), 1);
  // Set after the defaults and with overwriting on, so a test's own value wins.
  for (const auto& [name, value] : options.environment) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  if (options.address_space_limit) {
    rlimit limit{*options.address_space_limit, *options.address_space_limit};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (options.open_files_limit) {
    rlimit limit{*options.open_files_limit, *options.open_files_limit};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  uid_t uid;
  gid_t gid;
  // Groups go first, since after setuid the process may no longer change them.
  if (options.as_nobody &&
      (!NobodyIds(uid, gid) || setgroups(0, nullptr) != 0 ||
       setgid(gid) != 0 || setuid(uid) != 0)) {
    _exit(126);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(ECHOBACK_BINARY));
  for (const std::string& argument : options.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // A host starts the program with the standard three descriptors only;
  // whatever this process inherited (a make jobserver's pipe, say) would
  // otherwise count against the descriptor limits the tests set.
  close_range(STDERR_FILENO + 1, ~0U, 0);
  execv(ECHOBACK_BINARY, argv.data());
  // Reached only when execv fails. _exit keeps the forked copy from running the test program's
  // exit handlers.
  _exit(127);
}

}  // namespace

bool NobodyIds(uid_t& uid, gid_t& gid) {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return false;
  uid = entry->pw_uid;
  gid = entry->pw_gid;
  return true;
}

HostResult RunHost(const HostOptions& options) {
  HostResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  auto start = std::chrono::steady_clock::now();
  if (options.output_closed) close(pipe_fds[0]);
  if (options.output_stuck) {
    // Filled until a write would wait; the reading end stays open, unread.
    fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
    char filler[4096] = {};
    while (write(pipe_fds[1], filler, sizeof filler) > 0) {
    }
    // Blocking again, so the child's write hangs instead of failing; the flag is shared across the
    // fork.
    fcntl(pipe_fds[1], F_SETFL, 0);
  }
  pid_t child = fork();
  if (child == 0) StartChild(options, pipe_fds[1]);
  // While this copy stays open, read would not see the end of the output.
  close(pipe_fds[1]);
  if (!options.output_closed && !options.output_stuck) {
    char buffer[4096];
    pollfd poll_fd{pipe_fds[0], POLLIN, 0};
    // The limit applies to each silence, not to the whole run.
    while (poll(&poll_fd, 1, kTimeoutMs) > 0) {
      ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.console.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; done == 0 && waited < kTimeoutMs; waited += 10) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(10000);
  }
  // Closed only now, as a missing reader would turn the stuck pipe into a closed one.
  if (options.output_stuck) close(pipe_fds[0]);
  if (done != child) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return result;
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  // A child ended by a signal leaves exit_status at its initial value.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace echoback::testing
