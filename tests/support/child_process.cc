/*
 * Forks and executes a program with the descriptors, environment, limits and user that a test asks
 * for, and keeps track of its end. The constructor prepares what the child needs, and Exec applies
 * it between fork and execv. Running() collects the wait status into status_, on which Wait,
 * Signal and the destructor rely, so that a child is reaped once.
 */
#include "tests/support/child_process.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace echoback::testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollStep{10};

// In the child, after fork; it never returns. `gid` is the group of
// options.user.
[[noreturn]] void Exec(const ChildOptions& options, const std::string& program,
                       gid_t gid) {
  const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const int sources[] = {options.stdin_fd, options.stdout_fd,
                         options.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] >= 0 && dup2(sources[i], targets[i]) < 0) _exit(127);
  }
  // Removal comes first, so a name in both lists ends up set.
  for (const std::string& name : options.unset_environment) {
    unsetenv(name.c_str());
  }
  for (const auto& [name, value] : options.environment) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Limits are set before the user changes, while a root test may still raise a hard limit.
  for (const auto& [resource, value] : options.limits) {
    rlimit limit{value, value};
    setrlimit(resource, &limit);
  }
  // The groups go before the user id, because a process that has given up root can no longer
  // change them. An id of -1 is refused first: setresuid takes it as "leave unchanged", and the
  // program would run as root.
  if (const std::optional<uid_t> uid = options.user;
      uid && *uid != geteuid() &&
      (*uid == static_cast<uid_t>(-1) || setgroups(0, nullptr) != 0 ||
       setresgid(gid, gid, gid) != 0 || setresuid(*uid, *uid, *uid) != 0)) {
    _exit(126);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::size_t i = 1; i < options.argv.size(); ++i) {
    argv.push_back(const_cast<char*>(options.argv[i].c_str()));
  }
  argv.push_back(nullptr);
  // This follows the dup2 calls, whose sources may themselves be numbered above 2.
  if (options.standard_descriptors_only) {
    close_range(STDERR_FILENO + 1, ~0U, 0);
  }
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

// The user's entry is looked up and the program copied before the fork, so the child finds both
// ready. A user equal to the test's own needs neither a copy nor a switch.
ChildProcess::ChildProcess(ChildOptions options) {
  std::string program = options.argv.at(0);
  gid_t gid = 0;
  if (options.user && *options.user != geteuid()) {
    const passwd* entry = getpwuid(*options.user);
    gid = entry != nullptr ? entry->pw_gid : static_cast<gid_t>(*options.user);
    copy_folder_ = std::make_unique<TempDir>();
    program = CopyForOtherUsers(program, copy_folder_->path());
  }
  pid_ = fork();
  if (pid_ < 0) {
    std::perror("fork");
    std::abort();
  }
  if (pid_ == 0) Exec(options, program, gid);
}

ChildProcess::~ChildProcess() {
  // Running() also reaps a child that has already ended. The copy's folder, being a member, is
  // removed after this body, when the child is gone.
  if (Running()) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

bool ChildProcess::Running() {
  // A reaped child cannot be waited for again, so the stored status answers from then on.
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return !status_;
}

void ChildProcess::Signal(int signal_number) const {
  // Once the child is reaped, its number may belong to another process, which must not get the
  // signal.
  if (!status_) kill(pid_, signal_number);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  for (auto end = Clock::now() + limit; Running();) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

bool NobodyIds(uid_t& uid, gid_t& gid) {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return false;
  uid = entry->pw_uid;
  gid = entry->pw_gid;
  return true;
}

std::string CopyForOtherUsers(const std::string& binary,
                              const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::perms kReadAndRun = fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec;
  fs::create_directories(folder);
  // Set explicitly, as the umask may have taken bits away when the folder was created.
  fs::permissions(folder, kReadAndRun);
  fs::path copy = folder / fs::path(binary).filename();
  fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, kReadAndRun);
  return copy.string();
}

}  // namespace echoback::testing
