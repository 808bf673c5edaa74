// Names of the run's files that lead to something other than a regular
// file: a FIFO, with or without a process at its other end, or a device.
// The run never waits for one, reads nothing from it and writes nothing to
// it; it ends on the route of the file's phase with the input kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/host_run.h"
#include "tests/support/mailbox_texts.h"
#include "tests/support/temp_dir.h"

namespace echoback::testing {
namespace {

namespace fs = std::filesystem;

const std::string kTrapScreen = "Execution Error # 75  Path/File access error";
const std::string kTrapRecord =
    "*** Echoback *** Execution error # 75\r\n\r\n\r\n"
    "Last file opened ECHOBACK.LOG\r\n" +
    std::string(66, '-') + "\r\n";

// Everything waiting in the FIFO open on `fd` (without blocking).
std::string Drain(int fd) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(NonRegularFilesTest, NeverReadNorWrittenNorWaitedFor) {
  const struct {
    const char* name;
    std::string path;     // the run's file that is not a regular file
    std::string device;   // a link to it; none: a FIFO
    bool other_end;       // a process holds the FIFO open at both ends
    std::string waiting;  // what that process has written into it
    int messages;         // in the input
    std::string console;  // what the run shows; empty: nothing at all
  } cases[] = {
      {"reply file a FIFO nobody reads", "MSG01.OUT", "", false, "", 1,
       kTrapScreen},
      // More replies than a pipe holds had the run wait in write for ever.
      {"reply file a FIFO nobody reads, replies past 64 KiB", "MSG01.OUT", "",
       false, "", 600, kTrapScreen},
      {"reply file a FIFO another reads", "MSG01.OUT", "", true, "", 1,
       kTrapScreen},
      {"reply file the null device", "MSG01.OUT", "/dev/null", false, "", 1,
       kTrapScreen},
      // A FIFO nobody reads had the run wait in its opening for ever.
      {"report a FIFO nobody reads", "ECHOBACK.LOG", "", false, "", 1,
       MissingFileMessage("ECHOBACK.LOG")},
      {"report a FIFO another reads", "ECHOBACK.LOG", "", true, "", 1,
       MissingFileMessage("ECHOBACK.LOG")},
      {"configuration the endless device", "ECHOBACK.CFG", "/dev/zero", false,
       "", 1, MissingFileMessage("ECHOBACK.CFG")},
      {"parameters file a FIFO another writes", "PARMS.HQ", "", true,
       "HQ_SIGN=Q8FIFO\r\n", 1, MissingFileMessage("PARMS.HQ")},
      // An endless input had the run read for ever.
      {"input the endless device", "MSG01.IN", "/dev/zero", false, "", 0, ""},
      {"input a FIFO another writes", "MSG01.IN", "", true, kMessage, 0, ""},
      {"input by its bare name a FIFO", "MSG01", "", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", kConfig);
    std::string input;
    for (int i = 0; i < c.messages; ++i) input += kMessage;
    if (c.messages > 0) WriteBytes("MSG01.IN", input);
    fs::remove(c.path);
    int other_end = -1;
    if (!c.device.empty()) {
      fs::create_symlink(c.device, c.path);
    } else {
      ASSERT_EQ(mkfifo(c.path.c_str(), 0644), 0);
    }
    if (c.other_end) {
      other_end = open(c.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(other_end, 0);
      ASSERT_EQ(write(other_end, c.waiting.data(), c.waiting.size()),
                static_cast<ssize_t>(c.waiting.size()));
    }
    HostResult run = RunHost({"/", "MSG01"});
    EXPECT_EQ(run.exit_status, 1) << run.console;
    if (c.console.empty()) {
      EXPECT_EQ(run.console, "");
    } else {
      EXPECT_NE(run.console.find(c.console), std::string::npos) << run.console;
    }
    if (c.messages > 0) {
      EXPECT_EQ(ReadBytes("MSG01.IN"), input);
    }
    if (c.console == kTrapScreen) {
      EXPECT_EQ(ReadBytes("ERROR.LOG"), kTrapRecord);
    } else {
      EXPECT_FALSE(Exists("ERROR.LOG"));
    }
    if (c.path != "MSG01.OUT") {
      EXPECT_FALSE(Exists("MSG01.OUT"));
    }
    if (other_end >= 0) {
      EXPECT_EQ(Drain(other_end), c.waiting) << "the run used the FIFO";
      close(other_end);
    }
  }
}

// The error log that is not a regular file takes no record; the run still
// ends, in the error trap of the failure it meets, with the input kept.
TEST(NonRegularFilesTest, ErrorLogThatIsNoRegularFile) {
  for (bool other_end : {false, true}) {
    SCOPED_TRACE(other_end ? "another reads it" : "nobody reads it");
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", kConfig);
    WriteBytes("MSG01.IN", kMessage);
    fs::create_directory("MSG01.OUT");
    ASSERT_EQ(mkfifo("ERROR.LOG", 0644), 0);
    int reader = -1;
    if (other_end) {
      reader = open("ERROR.LOG", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    HostResult run = RunHost({"/", "MSG01"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.console.find(kTrapScreen), std::string::npos) << run.console;
    EXPECT_EQ(ReadBytes("MSG01.IN"), kMessage);
    if (reader >= 0) {
      EXPECT_EQ(Drain(reader), "");
      close(reader);
    }
  }
}

}  // namespace
}  // namespace echoback::testing
