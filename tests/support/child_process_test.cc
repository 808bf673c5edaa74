// The starter against real programs: what reaches the child (environment,
// descriptors, user), and a program that only root can reach still runs as
// another user, as from a checkout in a home folder of mode 0700.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.h"

namespace echoback::testing {
namespace {

// The exit status of `sh -c script` started with `options`.
std::optional<int> ShellStatus(const std::string& script,
                               ChildOptions options = {}) {
  options.argv = {"/bin/sh", "-c", script};
  ChildProcess child(std::move(options));
  return child.Wait();
}

TEST(ChildProcessTest, WhatReachesTheChild) {
  setenv("ECHOBACK_CHILD_GONE", "x", 1);
  int inherited = open("/dev/null", O_RDONLY);  // without O_CLOEXEC
  ASSERT_GE(inherited, 0);
  const std::string fd_path = "/proc/self/fd/" + std::to_string(inherited);
  // Each script exits 0 when the child saw what the options asked for.
  const struct {
    const char* name;
    std::string script;
    ChildOptions options;
  } cases[] = {
      {"variable set",
       "[ \"$ECHOBACK_CHILD_SET\" = 'a b' ]",
       {.environment = {{"ECHOBACK_CHILD_SET", "a b"}}}},
      {"variable removed",
       "[ -z \"${ECHOBACK_CHILD_GONE+x}\" ]",
       {.unset_environment = {"ECHOBACK_CHILD_GONE"}}},
      {"only the standard descriptors", "[ ! -e " + fd_path + " ]", {}},
      {"inherited descriptors kept",
       "[ -e " + fd_path + " ]",
       {.standard_descriptors_only = false}},
      {"a limit set",
       "[ \"$(ulimit -n)\" = 17 ]",
       {.limits = {{RLIMIT_NOFILE, 17}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellStatus(c.script, c.options), 0) << c.name;
  }
  EXPECT_EQ(ShellStatus("exit 3"), 3);
  close(inherited);
  unsetenv("ECHOBACK_CHILD_GONE");
}

TEST(ChildProcessTest, RunsAsAnotherUserFromAFolderOnlyRootEnters) {
  uid_t uid;
  gid_t gid;
  if (geteuid() != 0 || !NobodyIds(uid, gid)) {
    GTEST_SKIP() << "needs root and a user nobody";
  }
  TempDir home;  // mode 0700, as a home folder
  const std::string shell = CopyForOtherUsers("/bin/sh", home.path());
  std::filesystem::permissions(home.path(), std::filesystem::perms::owner_all);
  ChildProcess child(
      {.argv = {shell, "-c",
                "[ \"$(id -u)\" = " + std::to_string(uid) +
                    " ] && [ \"$(id -g)\" = " + std::to_string(gid) + " ]"},
       .user = uid});
  EXPECT_EQ(child.Wait(), 0);
  // A user that could not be found is not run as root instead.
  ChildProcess lost({.argv = {"/bin/true"}, .user = static_cast<uid_t>(-1)});
  EXPECT_EQ(lost.Wait(), 126);
}

TEST(ChildProcessTest, AChildStillRunningIsKilledAndReaped) {
  pid_t pid;
  {
    ChildProcess child({.argv = {"/bin/sleep", "600"}});
    pid = child.pid();
    EXPECT_EQ(child.Wait(std::chrono::milliseconds(50)), std::nullopt);
    EXPECT_TRUE(child.Running());
  }
  EXPECT_EQ(kill(pid, 0), -1) << "the child is gone, its entry reaped";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace echoback::testing
