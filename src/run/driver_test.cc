#include "run/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/mux_wire.h"
#include "platform/overrides.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "verify/callbook_protocol.h"

namespace echoback {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

// Runs the driver in-process on a fixed clock and memory figure, with the
// console kept to its model.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    TestOverrides().console_detached = true;
    TestOverrides().clock = LocalTime{2026, 12, 22, 18, 4, 0, 0};
    WriteBytes("ECHOBACK.CFG", "HQ_SIGN=Q9BOARD\r\n");
    WriteBytes("MSG.IN", "From    : Q1SEND @ Q1HUB\r\nSubject : s\r\np\r\n");
  }
  ~DriverTest() override { TestOverrides() = PlatformOverrides(); }

  int Run(std::uint32_t free_memory, CursorPosition cursor = {5, 7}) {
    TestOverrides().free_memory = free_memory;
    TestOverrides().start_cursor = cursor;
    const char* argv[] = {"echoback", "/", "msg"};
    return RunEchoback(3, argv);
  }

  // The screen row that starts with `text`, 0 when none does.
  static int RowStartingWith(const std::string& text) {
    for (int row = 1; row <= kScreenRows; ++row) {
      if (ConsoleScreen().RowText(row).compare(0, text.size(), text) == 0)
        return row;
    }
    return 0;
  }

  ScopedTempDir dir_;
};

TEST(DeriveNamesTest, FromTheCommandTail) {
  const struct {
    const char* tail;
    const char* base;
  } cases[] = {
      {"/ MSG01", "MSG01"}, {"X/-T12", "T12"},  {"/AB", "B"},
      {"/A", ""},           {"/", ""},          {"", "ECHOBACK"},
      {"AB", "ECHOBACK"},   {"/ AB  ", "AB  "}, {"A/B/CD", "/CD"},
  };
  for (const auto& c : cases) {
    RunState state;
    state.CommandTail = c.tail;
    DeriveNames(state);
    EXPECT_EQ(state.BaseName, c.base) << c.tail;
    EXPECT_EQ(state.ReplyFile, std::string(c.base) + ".OUT") << c.tail;
    EXPECT_EQ(state.InputFile, std::string(c.base) + ".IN") << c.tail;
  }
}

TEST_F(DriverTest, MemoryOfExactlyTenThousandBytesPasses) {
  EXPECT_EQ(Run(10000), kExitSuccess);
  EXPECT_FALSE(Exists("MSG.IN"));
  EXPECT_TRUE(Exists("MSG.OUT"));
}

TEST_F(DriverTest, OneByteLessTakesTheAbortPath) {
  EXPECT_EQ(Run(9999), kExitFailure);
  EXPECT_TRUE(Exists("MSG.IN"));
  EXPECT_FALSE(Exists("MSG.OUT"));
  // The warning follows the begin status line, which scrolls up for it.
  EXPECT_EQ(RowStartingWith(" Insufficient memory available, aborting "), 23);
  EXPECT_EQ(RowStartingWith("SRV>:Echoback   V2.13A processing begun"), 22);
  EXPECT_EQ(RowStartingWith("SRV>:Echoback   V2.13A processing ended"), 24);
}

TEST_F(DriverTest, StatusLinesFillExactlyEightyColumns) {
  const struct {
    std::uint32_t memory;
    std::string row;
  } cases[] = {
      {123456, "SRV>:Echoback   V2.13A processing ended, Mem = 123456" +
                   std::string(27, ' ')},
      {12345, "SRV>:Echoback   V2.13A processing ended, Mem = 12345" +
                  std::string(28, ' ')},
      {4294967295u,
       "SRV>:Echoback   V2.13A processing ended, Mem = 4294967295" +
           std::string(23, ' ')},
  };
  for (const auto& c : cases) {
    Run(c.memory, {24, 3});
    EXPECT_EQ(ConsoleScreen().RowText(24), c.row.substr(0, 80)) << c.memory;
    EXPECT_EQ(ConsoleCursor(), (CursorPosition{25, 3}))
        << "row 24 comes back as row 25";
    WriteBytes("MSG.IN", "nothing\r\n");
  }
}

TEST_F(DriverTest, BeginStatusLineCreditEndsAtColumnEighty) {
  // A run that cannot create its report stops after the begin line; the
  // message follows it, and an empty line after that.
  std::filesystem::create_directory("ECHOBACK.LOG");
  EXPECT_EQ(Run(123456, {3, 1}), kExitFailure);
  EXPECT_EQ(ConsoleScreen().RowText(21),
            "SRV>:Echoback   V2.13A processing begun, Mem = 123456 -- "
            "verifying your mail -- ");
  EXPECT_EQ(ConsoleScreen().RowText(22).substr(0, 64),
            "*** Echoback ERROR *** Can't find ECHOBACK.LOG Program aborting ");
  EXPECT_EQ(ConsoleScreen().RowText(23), std::string(80, ' '));
  EXPECT_EQ(ConsoleCursor(), (CursorPosition{3, 1}));
}

// A run that cannot have the directory to itself in time keeps its input
// and says why: failure 70, a sharing violation, in the error trap. No file
// has been opened yet, so the record has no "Last file opened" line.
TEST_F(DriverTest, LockHeldTooLongIsASharingViolation) {
  int held = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  TestOverrides().run_lock_wait = std::chrono::milliseconds(50);
  EXPECT_EQ(Run(123456), kExitFailure);
  close(held);
  EXPECT_TRUE(Exists("MSG.IN"));
  EXPECT_FALSE(Exists("MSG.OUT"));
  EXPECT_FALSE(Exists("ECHOBACK.LOG"));
  EXPECT_EQ(ConsoleScreen().RowText(12).substr(0, 50),
            "           Execution Error # 70  Permission denied");
  EXPECT_EQ(ReadBytes("ERROR.LOG"),
            "*** Echoback *** Execution error # 70\r\n\r\n\r\n" +
                std::string(66, '-') + "\r\n");
  // Released with the run: the next one goes ahead.
  EXPECT_EQ(Run(123456), kExitSuccess);
  EXPECT_FALSE(Exists("MSG.IN"));
}

// Each run of a process asks for the resident anew (the host adapter may run
// the responder twice in one process): one that a run found missing may have
// started before the next.
TEST_F(DriverTest, EachRunAsksForTheResidentAnew) {
  const std::string folder = std::filesystem::current_path().string();
  setenv(kMuxDirVariable, folder.c_str(), 1);
  EXPECT_EQ(Run(123456), kExitSuccess);
  testing::ChildProcess resident(
      {.argv = {ECHOBACK_TEST_RESIDENT, "--dir", folder, "--id", "0x99",
                "--log", "calls.log", "Q1SEND=JOHN"}});
  const std::string socket = MuxSocketPath(folder, kDefaultMultiplexId);
  for (auto end = std::chrono::steady_clock::now() + testing::kChildWait;
       !Exists(socket) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  WriteBytes("MSG.IN", "From    : Q1SEND @ Q1HUB\r\nSubject : s\r\np\r\n");
  EXPECT_EQ(Run(123456), kExitSuccess);
  // Killed: a run holds the stop signals to the end of its process, and the
  // resident inherited that.
  resident.Signal(SIGKILL);
  resident.Wait();
  unsetenv(kMuxDirVariable);
  const std::string replies = ReadBytes("MSG.OUT");
  std::size_t first = replies.find("Hello  your message");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(replies.find("Hello John  your message", first), std::string::npos);
}

}  // namespace
}  // namespace echoback
