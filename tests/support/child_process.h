// A program started by a test: forked and executed with its arguments, its
// standard descriptors and environment as the test sets them, optionally as
// user `nobody`; waited for within a bound, and killed and reaped if it is
// still running when the object goes.
#ifndef ECHOBACK_TESTS_SUPPORT_CHILD_PROCESS_H_
#define ECHOBACK_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace echoback::testing {

// The bound of every wait for a child: generous, for a loaded machine.
inline constexpr std::chrono::seconds kChildWait{30};

struct ChildOptions {
  // argv[0] is the program's path.
  std::vector<std::string> argv = {};
  // Variables removed, then variables set, on top of the inherited ones.
  std::vector<std::string> unset_environment = {};
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Descriptors that become standard input, output and error; -1 keeps the
  // test's own.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Resource limits (soft and hard), as `ulimit` sets them.
  std::vector<std::pair<int, rlim_t>> limits = {};
  // Only the standard three descriptors reach the program, as from a host;
  // otherwise whatever the test inherited (a make jobserver's pipe, say)
  // reaches it too.
  bool standard_descriptors_only = true;
  // Runs as this user (the test must be root), with the user's group, or
  // the group of the same number when the user has no entry; when it is
  // another user than the test's, from a copy of the program that the user
  // can reach. (uid_t)-1 stands for a user that could not be found: the
  // child exits with 126.
  std::optional<uid_t> user = {};
};

class ChildProcess {
 public:
  // Aborts with a message when fork fails. A child that cannot switch user
  // exits with 126, one that cannot execute the program with 127.
  explicit ChildProcess(ChildOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  void Signal(int signal_number) const;
  // Waits up to `limit` for the child to end: its exit status, or nullopt
  // when it was ended by a signal or is still running.
  std::optional<int> Wait(std::chrono::milliseconds limit = kChildWait);
  // The raw wait status, once the child has ended.
  std::optional<int> status() const { return status_; }

 private:
  // The copy of the program for another user, removed after the child.
  std::unique_ptr<TempDir> copy_folder_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The user and group ids of `nobody`; false when the machine has none.
bool NobodyIds(uid_t& uid, gid_t& gid);

// A copy of the program `binary` in `folder`, which is created and made
// mode 0755: for running it as another user, who may not reach the build
// tree (a checkout in a home folder only its owner can enter). Returns the
// copy's path.
std::string CopyForOtherUsers(const std::string& binary,
                              const std::filesystem::path& folder);

}  // namespace echoback::testing

#endif  // ECHOBACK_TESTS_SUPPORT_CHILD_PROCESS_H_
