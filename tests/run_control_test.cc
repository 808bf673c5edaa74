// The run as a host sees it: names from the command tail, the quiet, the
// missing-file and the normal end, the report's retention, the memory check
// and the error trap, each on real files with the real binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host_run.h"
#include "tests/temp_dir.h"

namespace echoback::testing {
namespace {

namespace fs = std::filesystem;

const std::string kConfig = "HQ_SIGN=Q9BOARD\r\n";
// The line "path" follows the subject and is echoed; "body" is not.
const std::string kMessage =
    "From    : Q1SEND @ Q1HUB\r\nSubject : test\r\npath\r\nbody\r\n";
// Parentheses matter here: with braces this would be the two characters "B-".
const std::string kSeparator(66, '-');

std::string MissingFileMessage(const std::string& name) {
  return "*** Echoback ERROR *** Can't find " + name + " Program aborting";
}

// The arguments joined by blanks form the tail. The name starts two places after the slash and is
// put in upper case: "x/-t12" skips the "-" and gives T12, "/AB" gives B, and "/A" gives an empty
// name. Without a slash the name is ECHOBACK. The input file is found whatever its case, and under
// the bare name when there is no .IN file.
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
    // 29 is the length of the first reply line, 27 characters and CR LF.
    EXPECT_EQ(ReadBytes(c.reply).substr(0, 29),
              "SP Q1SEND @ Q1HUB < Q9BOARD\r\n")
        << label;
  }
}

// The name is empty here, so cutting off ".IN" would leave nothing to look for. The run must end
// without a word.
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
  // Directory order is unspecified, so the names are sorted before the comparison, which shows
  // that no report, reply or error record was made.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ECHOBACK.CFG", "MSG01.IN"}));
}

// Each row breaks one file the run needs before its message loop and names the file the console
// must blame. This end differs from the error trap in that it writes no ERROR.LOG.
TEST(RunControlTest, MissingFileEnd) {
  const struct {
    const char* name;
    void (*prepare)();
    std::string named;
  } cases[] = {
      {"no configuration at all", [] {}, "ECHOBACK.CFG"},
      {"configuration is a directory",
       [] { fs::create_directory("ECHOBACK.CFG"); }, "ECHOBACK.CFG"},
      {"parameters file is a directory: ECHOBACK.CFG is the one",
       [] { fs::create_directory("PARMS.HQ"); }, "ECHOBACK.CFG"},
      {"parameters file unreadable: no fallback",
       [] {
         // A good configuration lies beside the bad parameters file, so a wrong fallback would
         // succeed and be noticed.
         WriteBytes("ECHOBACK.CFG", kConfig);
         // This opens, but reading it from the start fails, which makes it unreadable even for
         // root.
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
      {"report on a full disk",
       [] {
         WriteBytes("ECHOBACK.CFG", kConfig);
         // Opening /dev/full works and writing to it fails with "no space left".
         fs::create_symlink("/dev/full", "ECHOBACK.LOG");
       },
       "ECHOBACK.LOG"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    WriteBytes("MSG01.IN", kMessage);
    // Runs after the directory is set up, because the relative names must land in it.
    c.prepare();
    HostResult run = RunHost({"/", "MSG01"});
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

// A report holding no more than a short header is deleted. The header contains the sign twice, so
// one more character in the sign takes it from 58 to 60 bytes and over the limit. An entry keeps
// the report even with the shorter sign.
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
    // The old text does not start with "SP ", so the check below shows that a kept report is new.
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

// Failures while the reply is written end in the trap: status 1, input kept, and a record in
// ERROR.LOG.
TEST(RunControlTest, ErrorTrapInTheMessageLoop) {
  const struct {
    const char* name;
    void (*prepare)();
    std::string screen;
  } cases[] = {
      {"reply on a full disk",
       [] { fs::create_symlink("/dev/full", "MSG01.OUT"); },
       "Execution Error # 61  Disk full"},
      {"reply name taken by a directory",
       [] { fs::create_directory("MSG01.OUT"); },
       "Execution Error # 75  Path/File access error"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", kConfig);
    WriteBytes("MSG01.IN", kMessage);
    c.prepare();
    HostResult first = RunHost({"/", "MSG01"});
    // The input is still there, so the same failure occurs again; the second record must be added
    // behind the first.
    HostResult second = RunHost({"/", "MSG01"});
    EXPECT_EQ(first.exit_status, 1) << c.name;
    EXPECT_NE(first.console.find(c.screen), std::string::npos)
        << c.name << ":\n"
        << first.console;
    EXPECT_EQ(first.console.find("processing ended"), std::string::npos);
    EXPECT_EQ(ReadBytes("MSG01.IN"), kMessage) << c.name;
    // The report of a trapped run stays, whatever its length.
    EXPECT_TRUE(Exists("ECHOBACK.LOG")) << c.name;
    // "Execution Error #" is 17 characters long, so the three from there are the blank and the
    // number, " 61" for a full disk.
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
    // Each probe needs its own files, since a run that succeeds deletes its input.
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", kConfig);
    WriteBytes("MSG01.IN", kMessage);
    HostOptions options{{"/", "MSG01"}, {}, limit, false};
    return RunHost(options).console.find("processing begun") !=
           std::string::npos;
  };
  rlim_t low = 64 * 1024;
  rlim_t high = 64 * 1024 * 1024;
  // The search relies on these two facts: low never reaches the begin line and high does. Each
  // step keeps them true.
  ASSERT_FALSE(reaches_begin_line(low));
  ASSERT_TRUE(reaches_begin_line(high));
  while (high - low > 4096) {
    // Rounded down to a multiple of 4096. The first step gives 33,587,200, which is 8200 times
    // 4096. Both bounds are multiples too and lie at least 8192 apart here, so the middle falls
    // strictly between them and the loop ends.
    rlim_t middle = (low + high) / 2 / 4096 * 4096;
    (reaches_begin_line(middle) ? high : low) = middle;
  }
  ScopedTempDir dir;
  WriteBytes("ECHOBACK.CFG", kConfig);
  WriteBytes("MSG01.IN", kMessage);
  HostResult run = RunHost(HostOptions{{"/", "MSG01"}, {}, high, false});
  EXPECT_NE(run.console.find(" Insufficient memory available, aborting"),
            std::string::npos)
      << run.console;
  // Unlike the missing-file end and the error trap, this path still prints the closing line, yet
  // it returns 1.
  EXPECT_NE(run.console.find("processing ended"), std::string::npos);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadBytes("MSG01.IN"), kMessage) << "the message is kept";
  EXPECT_FALSE(Exists("MSG01.OUT"));
  EXPECT_FALSE(Exists("ERROR.LOG"));
}

TEST(RunControlTest, ClosedConsoleDoesNotStopTheRun) {
  ScopedTempDir dir;
  WriteBytes("ECHOBACK.CFG", kConfig);
  WriteBytes("MSG01.IN", kMessage);
  HostResult run = RunHost(HostOptions{{"/", "MSG01"}, {}, {}, true});
  // The status alone would not show that the work was done, so the deleted input, the reply and
  // the report are checked as well.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_FALSE(Exists("MSG01.IN"));
  EXPECT_EQ(ReadBytes("MSG01.OUT").substr(0, 3), "SP ");
  EXPECT_TRUE(Exists("ECHOBACK.LOG"));
}

}  // namespace
}  // namespace echoback::testing
