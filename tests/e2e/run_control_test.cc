// The run as a host sees it: names from the command tail, the quiet, the
// missing-file and the normal end, the report's retention, the memory check
// and the error trap, the run lock and a console that takes nothing, each on
// real files with the real binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mux_wire.h"
#include "tests/support/host_run.h"
#include "tests/support/mailbox_texts.h"
#include "tests/support/socket_server.h"
#include "tests/support/temp_dir.h"
#include "text/version.h"

namespace echoback::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSeparator(66, '-');

TEST(RunControlTest, NamesFromTheCommandTail) {
  const struct {
    std::vector<std::string> arguments;
    std::string input;  // the file the host left
    std::string reply;  // where the reply must go
  } cases[] = {
      {{"/", "MSG01"}, "MSG01.IN", "MSG01.OUT"},
      {{"/ MSG01"}, "MSG01.IN", "MSG01.OUT"},
      {{"/", "msg01"}, "MSG01.IN", "MSG01.OUT"},
      {{"x/-t12"}, "T12.IN", "T12.OUT"},
      {{"/AB"}, "B.IN", "B.OUT"},
      {{"/A"}, ".IN", ".OUT"},
      {{"/"}, ".IN", ".OUT"},
      {{}, "ECHOBACK.IN", "ECHOBACK.OUT"},
      {{"ignored", "words"}, "ECHOBACK.IN", "ECHOBACK.OUT"},
      {{"/ AB  "}, "AB  .IN", "AB  .OUT"},
      {{"/", "MSG02"}, "MSG02", "MSG02.OUT"},  // no MSG02.IN: the bare name
      {{"/", "MSG03"}, "msg03.in", "MSG03.OUT"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", kConfig);
    WriteBytes(c.input, kMessage);
    HostResult run = RunHost(c.arguments);
    std::string label = c.input + " -> " + c.reply;
    EXPECT_EQ(run.exit_status, 0) << label;
    EXPECT_FALSE(Exists(c.input)) << label << ": input not deleted";
    EXPECT_EQ(ReadBytes(c.reply).substr(0, 29),
              "SP Q1SEND @ Q1HUB < Q9BOARD\r\n")
        << label;
  }
}

// "--help" and "--version" alone, as typed, answer and touch nothing, even
// beside a waiting ECHOBACK.IN; any other tail is a run, as a host means it.
TEST(RunControlTest, HelpAndVersionAloneTouchNoFile) {
  const struct {
    std::vector<std::string> arguments;
    std::string console;  // the start of the output; empty: a run
  } cases[] = {
      {{"--help"}, "usage: echoback [/ BASE]\n"},
      {{"--version"}, "echoback " + std::string(kVersion) + "\n"},
      {{"--HELP"}, ""},
      {{"--Version"}, ""},
      {{"--help", "x"}, ""},
      {{"x", "--version"}, ""},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", kConfig);
    WriteBytes("ECHOBACK.IN", kMessage);
    HostResult run = RunHost(c.arguments);
    std::string label = c.arguments[0];
    EXPECT_EQ(run.exit_status, 0) << label;
    if (c.console.empty()) {
      EXPECT_FALSE(Exists("ECHOBACK.IN")) << label << ": not a run";
      EXPECT_TRUE(Exists("ECHOBACK.OUT")) << label;
      continue;
    }
    EXPECT_EQ(run.console.substr(0, c.console.size()), c.console) << label;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ECHOBACK.CFG", "ECHOBACK.IN"}))
        << label;
    EXPECT_EQ(ReadBytes("ECHOBACK.IN"), kMessage) << label;
  }
}

TEST(RunControlTest, FallbackIsNotTriedForAShortName) {
  ScopedTempDir dir;
  WriteBytes("ECHOBACK.CFG", kConfig);
  HostResult run = RunHost({"/A"});  // ".IN" is only three characters
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.console, "");
}

TEST(RunControlTest, QuietEndWithoutInput) {
  ScopedTempDir dir;
  WriteBytes("ECHOBACK.CFG", kConfig);
  fs::create_directory("MSG01.IN");  // a directory is no input file
  HostResult run = RunHost({"/", "MSG01"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.console, "");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(".")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ECHOBACK.CFG", "MSG01.IN"}));
}

// An input that is there but cannot be opened takes the quiet end, and the
// exit status tells the host that it is still there.
TEST(RunControlTest, UnopenableInputIsKeptWithFailure) {
  uid_t uid;
  gid_t gid;
  if (geteuid() != 0 || !NobodyIds(uid, gid)) {
    GTEST_SKIP() << "needs root and a user nobody";
  }
  const struct {
    const char* name;
    fs::perms mode;
    HostOptions options;
    int status;
  } cases[] = {
      {"readable input, run as nobody",
       fs::perms(0644),
       {.arguments = {"/", "MSG01"}, .as_nobody = true},
       0},
      {"mode 000, run as nobody",
       fs::perms::none,
       {.arguments = {"/", "MSG01"}, .as_nobody = true},
       1},
      // One descriptor beyond the standard three: enough for a dynamic
      // loader to start the program, not for the run.
      {"no descriptor free (ulimit -n 4)",
       fs::perms(0644),
       {.arguments = {"/", "MSG01"}, .open_files_limit = 4},
       1},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    WriteBytes("ECHOBACK.CFG", kConfig);
    WriteBytes("MSG01.IN", kMessage);
    fs::permissions("MSG01.IN", c.mode);
    HostResult run = RunHost(c.options);
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    EXPECT_EQ(Exists("MSG01.IN"), c.status == 1) << c.name;
    if (c.status == 1) {
      EXPECT_EQ(run.console, "") << c.name;
      EXPECT_FALSE(Exists("ECHOBACK.LOG")) << c.name;
      EXPECT_FALSE(Exists("MSG01.OUT")) << c.name;
    }
  }
}

// A run waits while another holds the directory, and then does its work.
TEST(RunControlTest, SecondRunWaitsForTheLock) {
  ScopedTempDir dir;
  WriteBytes("ECHOBACK.CFG", kConfig);
  WriteBytes("MSG01.IN", kMessage);
  int held = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  auto run = std::async(std::launch::async, [] {
    return RunHost({"/", "MSG01"});
  });
  // However slow the machine, the run cannot get past the lock meanwhile.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(500)),
            std::future_status::timeout);
  EXPECT_FALSE(Exists("MSG01.OUT"));
  EXPECT_TRUE(Exists("MSG01.IN"));
  close(held);
  HostResult done = run.get();
  EXPECT_EQ(done.exit_status, 0) << done.console;
  EXPECT_FALSE(Exists("MSG01.IN"));
  EXPECT_EQ(ReadBytes("MSG01.OUT").substr(0, 29),
            "SP Q1SEND @ Q1HUB < Q9BOARD\r\n");
}

// The input found at the start is the one deleted, by that name: a file
// whose name differs only in case, appearing while the run is busy (here:
// while it waits for its callbook lookup), stays unanswered and in place,
// also when the file that was read has been moved away meanwhile (the
// deletion then fails and the run ends in the error trap).
TEST(RunControlTest, InputIsResolvedOnce) {
  for (bool read_file_moved_away : {false, true}) {
    SCOPED_TRACE(read_file_moved_away ? "the file read moved away"
                                      : "the file read stays");
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", kConfig);
    WriteBytes("msg01.in", kMessage);
    fs::create_directory("mux");
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    ASSERT_TRUE(UnixSocketAddress(
        MuxSocket(fs::current_path() / "mux", 0x99).string(), address));
    ASSERT_EQ(
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address),
        0);
    ASSERT_EQ(listen(listener, 4), 0);
    auto run = std::async(std::launch::async, [] {
      return RunHost(HostOptions{
          .arguments = {"/", "MSG01"},
          .environment = {
              {"ECHOBACK_MUX_DIR", (fs::current_path() / "mux").string()}}});
    });
    pollfd wait{listener, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 30000), 1) << "the run never asked the callbook";
    int connection = accept(listener, nullptr, nullptr);
    if (read_file_moved_away) fs::rename("msg01.in", "elsewhere");
    WriteBytes("MSG01.IN", "a message that came later\r\n");
    close(connection);  // no answer: the lookup finds nothing
    close(listener);
    HostResult done = run.get();
    EXPECT_EQ(done.exit_status, read_file_moved_away ? 1 : 0) << done.console;
    EXPECT_FALSE(Exists("msg01.in"));
    EXPECT_EQ(ReadBytes("MSG01.IN"), "a message that came later\r\n");
    EXPECT_EQ(ReadBytes("MSG01.OUT").substr(0, 29),
              "SP Q1SEND @ Q1HUB < Q9BOARD\r\n");
  }
}

TEST(RunControlTest, MissingFileEnd) {
  const struct {
    const char* name;
    void (*prepare)();
    std::string named;
    std::optional<rlim_t> file_size_limit = {};
  } cases[] = {
      {"no configuration at all", [] {}, "ECHOBACK.CFG"},
      {"configuration is a directory",
       [] { fs::create_directory("ECHOBACK.CFG"); }, "ECHOBACK.CFG"},
      {"parameters file is a directory: ECHOBACK.CFG is the one",
       [] { fs::create_directory("PARMS.HQ"); }, "ECHOBACK.CFG"},
      {"parameters file unreadable: no fallback",
       [] {
         WriteBytes("ECHOBACK.CFG", kConfig);
         fs::create_symlink("/proc/self/mem", "PARMS.HQ");
       },
       "PARMS.HQ"},
      {"configuration line over 32,767 bytes",
       [] { WriteBytes("ECHOBACK.CFG", std::string(40000, 'x') + "\r\n"); },
       "ECHOBACK.CFG"},
      {"report name taken by a directory",
       [] {
         WriteBytes("ECHOBACK.CFG", kConfig);
         fs::create_directory("ECHOBACK.LOG");
       },
       "ECHOBACK.LOG"},
      // The header does not fit below the file-size limit.
      {"report on a full disk", [] { WriteBytes("ECHOBACK.CFG", kConfig); },
       "ECHOBACK.LOG", 32},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    WriteBytes("MSG01.IN", kMessage);
    c.prepare();
    HostResult run = RunHost(HostOptions{.arguments = {"/", "MSG01"},
                                         .file_size_limit = c.file_size_limit});
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_NE(run.console.find(MissingFileMessage(c.named) + "\n\n"),
              std::string::npos)
        << c.name << ":\n"
        << run.console;
    EXPECT_EQ(run.console.find("processing ended"), std::string::npos)
        << c.name;
    EXPECT_EQ(ReadBytes("MSG01.IN"), kMessage) << c.name;
    EXPECT_FALSE(Exists("MSG01.OUT")) << c.name;
    EXPECT_FALSE(Exists("ERROR.LOG")) << c.name;
  }
}

TEST(RunControlTest, NormalEndAndReportRetention) {
  const struct {
    std::string config;
    std::string input;
    bool report_kept;
  } cases[] = {
      {"HQ_SIGN=Q9ABC\r\n", "no messages\r\n", false},  // 58 bytes
      {"HQ_SIGN=Q9ABCD\r\n", "no messages\r\n", true},  // 60 bytes
      {"HQ_SIGN=Q9ABC\r\n", kMessage, true},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", c.config);
    WriteBytes("ECHOBACK.LOG", "a report of an earlier run");
    WriteBytes("ECHOBACK.IN", c.input);
    HostResult run = RunHost(std::vector<std::string>{});
    EXPECT_EQ(run.exit_status, 0) << c.config;
    EXPECT_FALSE(Exists("ECHOBACK.IN")) << c.config;
    EXPECT_EQ(Exists("ECHOBACK.LOG"), c.report_kept) << c.config;
    if (c.report_kept) {
      EXPECT_EQ(ReadBytes("ECHOBACK.LOG").substr(0, 3), "SP ") << c.config;
    }
    EXPECT_NE(
        run.console.find("SRV>:Echoback   V2.13A processing begun, Mem = "),
        std::string::npos)
        << run.console;
    EXPECT_NE(
        run.console.find("SRV>:Echoback   V2.13A processing ended, Mem = "),
        std::string::npos)
        << run.console;
  }
}

TEST(RunControlTest, ErrorTrapInTheMessageLoop) {
  // A reply longer than the file-size limit, below which the report and two
  // records of the error log fit.
  const std::string long_reply =
      "From    : Q1SEND @ Q1HUB\r\nSubject : test\r\n" +
      std::string(1500, 'p') + "\r\nbody\r\n";
  const struct {
    const char* name;
    void (*prepare)();
    std::string screen;
    const std::string& message = kMessage;
    std::optional<rlim_t> file_size_limit = {};
  } cases[] = {
      {"reply on a full disk", [] {}, "Execution Error # 61  Disk full",
       long_reply, 1024},
      {"reply name taken by a directory",
       [] { fs::create_directory("MSG01.OUT"); },
       "Execution Error # 75  Path/File access error"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", kConfig);
    WriteBytes("MSG01.IN", c.message);
    c.prepare();
    HostOptions options{.arguments = {"/", "MSG01"},
                        .file_size_limit = c.file_size_limit};
    HostResult first = RunHost(options);
    HostResult second = RunHost(options);
    EXPECT_EQ(first.exit_status, 1) << c.name;
    EXPECT_NE(first.console.find(c.screen), std::string::npos)
        << c.name << ":\n"
        << first.console;
    EXPECT_EQ(first.console.find("processing ended"), std::string::npos);
    EXPECT_EQ(ReadBytes("MSG01.IN"), c.message) << c.name;
    // The report of a trapped run stays, whatever its length.
    EXPECT_TRUE(Exists("ECHOBACK.LOG")) << c.name;
    std::string record = "*** Echoback *** Execution error #" +
                         c.screen.substr(17, 3) + "\r\n\r\n\r\n" +
                         "Last file opened ECHOBACK.LOG\r\n" + kSeparator +
                         "\r\n";
    EXPECT_EQ(ReadBytes("ERROR.LOG"), record + record) << c.name;
  }
}

TEST(RunControlTest, MemoryShortageTakesTheAbortPath) {
#ifdef ECHOBACK_SANITIZED
  GTEST_SKIP() << "an address-space limit leaves a sanitized binary no room";
#endif
  // The smallest address-space limit under which the program starts at all
  // leaves it less than 10,000 bytes at its memory check.
  auto reaches_begin_line = [](rlim_t limit) {
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", kConfig);
    WriteBytes("MSG01.IN", kMessage);
    HostOptions options{.arguments = {"/", "MSG01"},
                        .address_space_limit = limit};
    return RunHost(options).console.find("processing begun") !=
           std::string::npos;
  };
  rlim_t low = 64 * 1024;
  rlim_t high = 64 * 1024 * 1024;
  ASSERT_FALSE(reaches_begin_line(low));
  ASSERT_TRUE(reaches_begin_line(high));
  while (high - low > 4096) {
    rlim_t middle = (low + high) / 2 / 4096 * 4096;
    (reaches_begin_line(middle) ? high : low) = middle;
  }
  ScopedTempDir dir;
  WriteBytes("ECHOBACK.CFG", kConfig);
  WriteBytes("MSG01.IN", kMessage);
  HostResult run = RunHost(
      HostOptions{.arguments = {"/", "MSG01"}, .address_space_limit = high});
  EXPECT_NE(run.console.find(" Insufficient memory available, aborting"),
            std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("processing ended"), std::string::npos);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadBytes("MSG01.IN"), kMessage) << "the message is kept";
  EXPECT_FALSE(Exists("MSG01.OUT"));
  EXPECT_FALSE(Exists("ERROR.LOG"));
}

// A console pipe that is closed, or full and never read, is a console that
// is absent: the run does its work and ends.
TEST(RunControlTest, UnwritableConsoleDoesNotStopTheRun) {
  const struct {
    const char* name;
    HostOptions options;
  } cases[] = {
      {"closed pipe", {.arguments = {"/", "MSG01"}, .output_closed = true}},
      {"full pipe never read",
       {.arguments = {"/", "MSG01"}, .output_stuck = true}},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", kConfig);
    WriteBytes("MSG01.IN", kMessage);
    HostResult run = RunHost(c.options);
    EXPECT_EQ(run.exit_status, 0) << c.name;
    EXPECT_FALSE(Exists("MSG01.IN")) << c.name;
    EXPECT_EQ(ReadBytes("MSG01.OUT").substr(0, 3), "SP ") << c.name;
    EXPECT_TRUE(Exists("ECHOBACK.LOG")) << c.name;
  }
}

}  // namespace
}  // namespace echoback::testing
