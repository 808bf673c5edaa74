// The greeting end to end: the real callbookd on the fixtures of testdata/,
// the real echoback run in a mailbox folder as a host runs it, both meeting
// in a fresh socket folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "callbook/daemon_harness.h"
#include "tests/host_run.h"
#include "tests/temp_dir.h"

namespace echoback::callbook {
namespace {

using echoback::testing::HostOptions;
using echoback::testing::HostResult;
using echoback::testing::ReadBytes;
using echoback::testing::ScopedTempDir;
using echoback::testing::WriteBytes;

// The greeting line of the reply echoback writes for a message from
// `sender`.
std::string GreetingFor(const std::string& sender, const std::string& mux_dir) {
  WriteBytes("ECHOBACK.CFG", "HQ_SIGN=Q9BOARD\r\n");
  WriteBytes("MSG.IN",
             "From    : " + sender + " @ Q1HUB\r\nSubject : test\r\nbody\r\n");
  std::filesystem::remove("MSG.OUT");
  HostOptions options;
  options.arguments = {"/", "MSG"};
  options.environment = {{"ECHOBACK_MUX_DIR", mux_dir}};
  HostResult result = echoback::testing::RunHost(options);
  EXPECT_EQ(result.exit_status, 0) << result.console;
  std::string reply = ReadBytes("MSG.OUT");
  std::size_t start = reply.find("Hello");
  if (start == std::string::npos) return "no greeting in: " + reply;
  return reply.substr(start, reply.find("\r\n", start) - start);
}

TEST(EchobackGreetingTest, GreetsKnownSendersByNameFromEitherFormat) {
  const struct {
    const char* sender;
    const char* greeting;
  } cases[] = {
      {"Q1SEND", "Hello John  your message arrived at Q9BOARD as follows"},
      {"q1send", "Hello John  your message arrived at Q9BOARD as follows"},
      {"Q9NONE", "Hello  your message arrived at Q9BOARD as follows"},
  };
  for (const char* fixture : {"EN.dat", "callbook.csv"}) {
    ScopedTempDir dir;
    std::string mux_dir = (dir.path() / "mux").string();
    std::string log = (dir.path() / "callbookd.log").string();
    std::string data = (dir.path() / fixture).string();
    std::filesystem::copy_file(std::string(CALLBOOK_TESTDATA "/") + fixture,
                               data);
    DaemonProcess daemon(CALLBOOKD_PATH, {data}, mux_dir, log);
    ASSERT_TRUE(daemon.WaitUntilServing(MuxSocketPath(mux_dir, 0x99)))
        << ReadLog(log);
    for (const auto& c : cases) {
      EXPECT_EQ(GreetingFor(c.sender, mux_dir), c.greeting)
          << fixture << ", sender " << c.sender;
    }
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitForExit(), 0);
  }
}

TEST(EchobackGreetingTest, NamesComeCapitalisedAndTheLaterRecordWins) {
  ScopedTempDir dir;
  std::string mux_dir = (dir.path() / "mux").string();
  std::string log = (dir.path() / "callbookd.log").string();
  DaemonProcess daemon(
      CALLBOOKD_PATH,
      {CALLBOOK_TESTDATA "/EN.dat", CALLBOOK_TESTDATA "/callbook.csv"}, mux_dir,
      log);
  ASSERT_TRUE(daemon.WaitUntilServing(MuxSocketPath(mux_dir, 0x99)))
      << ReadLog(log);
  const struct {
    const char* sender;
    const char* greeting;
  } cases[] = {
      {"Q2MARY", "Hello Marianne  your"},  // the later of two EN records
      {"Q4JEAN", "Hello Jean-luc  your"},
      {"Q7LONG", "Hello Maximilianu  your"},  // cut to 11 bytes
      {"Q3CLUB", "Hello  your"},              // a club: no first name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GreetingFor(c.sender, mux_dir).substr(0, std::strlen(c.greeting)),
              c.greeting)
        << c.sender;
  }
}

}  // namespace
}  // namespace echoback::callbook
