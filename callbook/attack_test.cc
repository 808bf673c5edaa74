// callbookd attacked the way another local user and an unlucky operator
// would: socket folders others may write, idle connections by the hundred,
// callbook files that block, and a service manager that passes its socket
// to an unprivileged daemon. The real binary over its real socket; the
// other user is `nobody`, so these tests need root.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "callbook/user_places.h"
#include "tests/support/callbookd_fixture.h"
#include "tests/support/host_run.h"

namespace echoback::callbook {
namespace {

namespace fs = std::filesystem;
using echoback::testing::Exists;
using echoback::testing::ReadBytes;
using echoback::testing::WriteBytes;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// A new callbook for a reload: two of the three callsigns of the fixture,
// enough not to be taken for a half-written file.
constexpr const char* kRenamed = "Q6CSV,Patricia\nQ1SEND,John\n";

// Runs `body` in a child process as `nobody`; the child's exit status is
// what `body` returns. Returns the child's pid.
pid_t ForkAsNobody(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgroups(0, nullptr) != 0 ||
      setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
      setresuid(kNobody, kNobody, kNobody) != 0) {
    _exit(126);
  }
  _exit(body());
}

// An attacker: `body` runs as `nobody` in a child process and writes a byte
// to the descriptor it is given once its attack is under way. The child is
// killed when this goes.
class Attacker {
 public:
  explicit Attacker(const std::function<int(int ready)>& body) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = ForkAsNobody([&] {
      close(ready[0]);
      return body(ready[1]);
    });
    close(ready[1]);
    ready_ = ready[0];
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  ~Attacker() {
    if (ready_ >= 0) close(ready_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Whether the attack got under way within the harness's wait.
  bool UnderWay() {
    if (pid_ <= 0) return false;
    pollfd report{ready_, POLLIN, 0};
    char byte = 0;
    return poll(&report, 1, static_cast<int>(kHarnessWait.count() * 1000)) ==
               1 &&
           read(ready_, &byte, 1) == 1;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
};

// The uid a process runs under, from /proc.
uid_t UidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Uid:")) return std::stoul(line.substr(4));
  }
  return static_cast<uid_t>(-1);
}

// The leak checker of a sanitizer build cannot work in a traced process: a
// daemon started while this lives runs without it.
class NoLeakCheck {
 public:
  NoLeakCheck() {
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options) before_ = options;
    setenv("ASAN_OPTIONS",
           ((before_ ? *before_ + ":" : "") + "detect_leaks=0").c_str(), 1);
  }
  ~NoLeakCheck() {
    before_ ? setenv("ASAN_OPTIONS", before_->c_str(), 1)
            : unsetenv("ASAN_OPTIONS");
  }

 private:
  std::optional<std::string> before_;
};

class AttackTest : public DaemonTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    // `nobody` must reach the socket folder and read the callbook.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec |
                                     fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(csv_, fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read);
  }

  // Runs echoback as root on `messages` messages from Q6CSV and returns how
  // many replies greet Pat by name.
  int GreetedByName(int messages) {
    std::string input;
    for (int i = 0; i < messages; ++i) {
      input += "From    : Q6CSV @ Q1HUB\r\nSubject : s" + std::to_string(i) +
               "\r\nbody\r\n";
    }
    WriteBytes("ECHOBACK.CFG", "HQ_SIGN=Q9BOARD\r\n");
    WriteBytes("MSG.IN", input);
    fs::remove("MSG.OUT");
    echoback::testing::HostResult run = echoback::testing::RunHost(
        {{"/", "MSG"}, {{"ECHOBACK_MUX_DIR", mux_dir_}}, {}, false});
    EXPECT_EQ(run.exit_status, 0) << run.console;
    std::string reply = ReadBytes("MSG.OUT");
    int greeted = 0;
    for (std::size_t at = 0;
         (at = reply.find("Hello Pat  your message", at)) != std::string::npos;
         ++at) {
      ++greeted;
    }
    return greeted;
  }
};

// A socket folder that another user may write lets that user swap the
// socket's name for a link to any file while callbookd (as root) sets it
// up; callbookd refuses to serve in one.
TEST_F(AttackTest, RefusesASocketFolderOthersMayWrite) {
  const struct {
    fs::perms mode;
    uid_t owner;
    std::string why;
  } cases[] = {
      {fs::perms::all, 0, "its group or others may write it (mode 0777)"},
      {fs::perms::all | fs::perms::sticky_bit, 0,
       "its group or others may write it (mode 1777)"},
      {fs::perms::all & ~fs::perms::others_write, 0,
       "its group or others may write it (mode 0775)"},
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec,
       kNobody, "it belongs to uid 65534, neither root nor callbookd's user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(mux_dir_);
    fs::create_directory(mux_dir_);
    fs::permissions(mux_dir_, c.mode);
    ASSERT_EQ(chown(mux_dir_.c_str(), c.owner, kNogroup), 0);
    fs::remove(log_);
    auto daemon = Start({csv_});
    EXPECT_EQ(daemon->WaitForExit(), 2);
    EXPECT_NE(ReadLog(log_).find("refusing the socket folder " + mux_dir_ +
                                 ": " + c.why),
              std::string::npos)
        << ReadLog(log_);
    EXPECT_TRUE(fs::is_empty(mux_dir_));
  }
}

// A socket folder named through a link that `nobody` planted in a sticky
// folder all may write, pointing at a folder of root's: callbookd put its
// socket in the folder of that user's choosing, and once the link was
// pointed elsewhere root's lookups found nothing and the socket stayed at
// exit. The folder, and every folder above it, must be one that no other
// user could change: a link, a folder above of another user's, or one
// others may write without the sticky bit is refused, and nothing is made
// there. Inside a sticky folder, a folder of root's is served.
TEST_F(AttackTest, RefusesASocketFolderAnotherUserCouldChange) {
  const fs::path top = dir_.path();
  const fs::path sticky = top / "sticky";
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  const fs::path target = top / "target";
  fs::create_directory(target);
  const fs::path planted = sticky / "mux";
  pid_t pid = ForkAsNobody(
      [&] { return symlink(target.c_str(), planted.c_str()) == 0 ? 0 : 1; });
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const fs::path theirs = top / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNogroup), 0);
  const fs::path open = top / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);

  const struct {
    fs::path folder;
    std::string why;  // empty: served
    fs::path untouched;
  } cases[] = {
      {planted, "it is a symbolic link", target},
      {theirs / "mux",
       "the folder " + theirs.string() +
           " above it belongs to uid 65534, neither root nor callbookd's user",
       theirs},
      {open / "mux",
       "the folder " + open.string() +
           " above it may be written by its group or others and has no "
           "sticky bit (mode 0777)",
       open},
      {sticky / "ours", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove(log_);
    DaemonProcess daemon(CALLBOOKD_PATH, {csv_}, c.folder.string(), log_);
    std::string socket = MuxSocketPath(c.folder.string(), kId);
    if (c.why.empty()) {
      ASSERT_TRUE(daemon.WaitUntilServing(socket)) << ReadLog(log_);
      EXPECT_EQ(Name("Q6CSV", socket), "PAT");
      daemon.Signal(SIGTERM);
      EXPECT_EQ(daemon.WaitForExit(), 0);
      continue;
    }
    EXPECT_EQ(daemon.WaitForExit(), 2);
    EXPECT_NE(ReadLog(log_).find("refusing the socket folder " +
                                 c.folder.string() + ": " + c.why),
              std::string::npos)
        << ReadLog(log_);
    EXPECT_TRUE(fs::is_empty(c.untouched));
  }
}

// The socket's mode comes from the umask at bind(), never from a call by
// name that a link swapped in could redirect; whatever the operator's
// umask, the socket is 0666 and a new folder 0755.
TEST_F(AttackTest, SetsTheSocketModeWithoutACallByName) {
#ifndef STRACE_PATH
  GTEST_SKIP() << "needs strace";
#else
  std::string trace = (dir_.path() / "trace").string();
  mode_t before = umask(077);
  NoLeakCheck traced;
  auto daemon = std::make_unique<DaemonProcess>(
      STRACE_PATH,
      std::vector<std::string>{"-D", "-f", "-q", "-o", trace, "-e",
                               "trace=/chmod", CALLBOOKD_PATH, csv_},
      mux_dir_, log_);
  umask(before);
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  EXPECT_EQ(Name("Q6CSV"), "PAT");
  struct stat status;
  ASSERT_EQ(lstat(socket_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666u);
  ASSERT_EQ(stat(mux_dir_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  // With -D the daemon is the process started, strace a grandchild.
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitForExit(), 0);
  ASSERT_TRUE(WaitForLog(trace, "+++ exited with 0 +++")) << ReadBytes(trace);
  EXPECT_EQ(ReadBytes(trace).find("chmod("), std::string::npos)
      << ReadBytes(trace);
#endif
}

// A FIFO put in place of a callbook file held the reload open for ever,
// and with it every later SIGHUP and the SIGTERM that should end it.
TEST_F(AttackTest, AFifoInPlaceOfACallbookIsRefusedAtReload) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  fs::remove(csv_);
  ASSERT_EQ(mkfifo(csv_.c_str(), 0644), 0);
  for (int round = 0; round < 2; ++round) {
    fs::resize_file(log_, 0);  // the daemon appends
    daemon->Signal(SIGHUP);
    ASSERT_TRUE(WaitForLog(log_, csv_ + " is not a regular file"))
        << ReadLog(log_);
    EXPECT_NE(ReadLog(log_).find("reload failed, keeping "), std::string::npos);
    EXPECT_EQ(Name("Q6CSV"), "PAT");
  }
  fs::remove(csv_);
  WriteBytes(csv_, kRenamed);
  daemon->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog(log_, "loaded 2 callsigns")) << ReadLog(log_);
  EXPECT_EQ(Name("Q6CSV"), "PATRICIA");
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitForExit(), 0);
}

// A reload stuck in open() (a hung network mount, here strace holding the
// call for 1,000 s) must not keep SIGTERM from ending callbookd.
TEST_F(AttackTest, SigtermEndsTheDaemonDuringAStuckReload) {
#ifndef STRACE_PATH
  GTEST_SKIP() << "needs strace";
#else
  std::unique_ptr<DaemonProcess> daemon;
  {
    NoLeakCheck traced;
    daemon = Start({csv_});
  }
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  std::string trace = (dir_.path() / "trace").string();
  DaemonProcess tracer(
      STRACE_PATH,
      {"-f", "-q", "-p", std::to_string(daemon->pid()), "-o", trace, "-P", csv_,
       "-e", "trace=openat", "-e", "inject=openat:delay_enter=1000s"},
      mux_dir_, (dir_.path() / "strace.log").string());
  std::string status = "/proc/" + std::to_string(daemon->pid()) + "/status";
  for (auto end = std::chrono::steady_clock::now() + kHarnessWait;
       ReadBytes(status).find("TracerPid:\t0\n") != std::string::npos;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "strace did not attach";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  daemon->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog(trace, "openat(")) << ReadBytes(trace);
  EXPECT_EQ(Name("Q6CSV"), "PAT") << "the old data answers meanwhile";
  daemon->Signal(SIGTERM);
  ASSERT_TRUE(WaitForLog(log_, "stopping on SIGTERM")) << ReadLog(log_);
  for (auto end = std::chrono::steady_clock::now() + kHarnessWait;
       Exists(socket_);) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "socket left";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The process is gone but for the thread strace holds, which strace
  // keeps from its exit; a real hung mount lets SIGKILL end it.
  tracer.Signal(SIGKILL);
  EXPECT_EQ(daemon->WaitForExit(), 0) << ReadLog(log_);
#endif
}

// One user holding hundreds of idle connections filled every place the
// daemon serves, and the lookups of everyone else missed echoback's 400 ms.
// Now that user holds at most 16 at once (the rest are closed at once, and
// idle ones dropped after a second), and echoback's lookups are answered.
TEST_F(AttackTest, OneUserHoldingManyConnectionsCannotStarveOthers) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  // Holds 300 connections, opening a new one for each the daemon closes;
  // reports once the daemon has closed all but 16.
  Attacker attacker([&](int ready) {
    constexpr int kHeld = 300;
    std::vector<pollfd> held;
    for (int i = 0; i < kHeld; ++i) {
      int fd = ConnectClient(socket_);
      if (fd < 0) return 1;
      held.push_back({fd, POLLIN, 0});
    }
    int closed = 0;
    while (true) {
      if (poll(held.data(), held.size(), 1000) < 0) return 1;
      for (pollfd& connection : held) {
        if (connection.revents == 0) continue;
        close(connection.fd);
        connection.fd = ConnectClient(socket_);
        if (connection.fd < 0) return 1;
        if (++closed == kHeld - static_cast<int>(kMostClientsPerUser)) {
          if (write(ready, "r", 1) != 1) return 1;
        }
      }
    }
  });
  ASSERT_TRUE(attacker.UnderWay()) << "the attacker failed";

  EXPECT_EQ(GreetedByName(50), 50);
  EXPECT_TRUE(daemon->Running());
}

// A user sending requests together as fast as callbookd takes them, on
// every connection the user may hold, kept the service threads busy with
// that user alone, and the lookups of others missed echoback's 400 ms:
// checks answered as fast as they came, and requests on the condition "only
// when present" with no check before them, read on without a reply. A
// connection now gets one receive and one write a round.
TEST_F(AttackTest, OneUserFloodingRequestsCannotStarveOthers) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  for (bool conditional : {false, true}) {
    SCOPED_TRACE(conditional ? "unanswered requests" : "answered checks");
    // Every connection sends 1,000 requests a write, and reads the replies;
    // one the daemon drops is opened anew.
    Attacker attacker([&](int ready) {
      MuxRequest request = InstallationCheck(kId);
      request.more_calls = true;
      request.conditional = conditional;
      std::string batch;
      for (int i = 0; i < 1000; ++i) batch += EncodeMuxRequest(request);
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < kMostClientsPerUser; ++i) {
        threads.emplace_back([&] {
          for (;;) {
            int fd = ConnectClient(socket_);
            if (fd < 0) continue;
            std::thread reader([fd] {
              char replies[1 << 16];
              while (recv(fd, replies, sizeof replies, 0) > 0) {
              }
            });
            while (send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) > 0) {
            }
            shutdown(fd, SHUT_RDWR);
            reader.join();
            close(fd);
          }
        });
      }
      if (write(ready, "r", 1) != 1) return 1;
      for (std::thread& thread : threads) thread.join();
      return 0;
    });
    ASSERT_TRUE(attacker.UnderWay()) << "the attacker failed";

    EXPECT_EQ(GreetedByName(100), 100);
    EXPECT_TRUE(daemon->Running());
  }
}

// Every run of echoback holds a connection for as long as it runs, and the
// mailbox host's runs are all one user's: of 64 runs at once, those beyond
// the user's 16 places had their connections closed unanswered and went
// without many of their greetings. A new connection of a user who holds
// every place now takes the place of one that waits between requests.
TEST_F(AttackTest, SixtyFourRunsOfOneUserAtOnceAreAllGreeted) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  constexpr int kRuns = 64;
  constexpr int kMessages = 200;
  std::vector<pid_t> runs;
  for (int i = 0; i < kRuns; ++i) {
    fs::path folder = dir_.path() / ("run" + std::to_string(i));
    fs::create_directory(folder);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      _exit(GreetedByName(kMessages) == kMessages ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    runs.push_back(pid);
  }
  int greeted_all = 0;
  for (pid_t pid : runs) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++greeted_all;
  }
  EXPECT_EQ(greeted_all, kRuns);
  EXPECT_TRUE(daemon->Running());
}

// Started by a service manager, callbookd runs unprivileged on the socket
// that the manager (root) created and passed: echoback trusts it, since the
// socket's credentials are those of the process that called listen().
TEST_F(AttackTest, ServesAPassedSocketAsAnUnprivilegedUser) {
  std::string binary =
      echoback::testing::CopyForOtherUsers(CALLBOOKD_PATH, dir_.path() / "bin");
  fs::create_directory(mux_dir_);
  auto daemon = StartPassed(socket_, {csv_}, {"--user", "nobody"}, binary);
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  // The socket listens before the starter gives up root: only an answer
  // shows that callbookd itself runs, and as whom.
  EXPECT_EQ(GreetedByName(3), 3);
  EXPECT_EQ(UidOf(daemon->pid()), kNobody);
  int fd = ConnectClient(socket_);
  ASSERT_GE(fd, 0);
  ucred peer{};
  socklen_t size = sizeof peer;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
  close(fd);
  EXPECT_EQ(peer.uid, 0u);

  WriteBytes(csv_, kRenamed);
  daemon->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog(log_, "loaded 2 callsigns")) << ReadLog(log_);
  EXPECT_EQ(Name("Q6CSV"), "PATRICIA");
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitForExit(), 0);
  EXPECT_TRUE(Exists(socket_));
}

}  // namespace
}  // namespace echoback::callbook
